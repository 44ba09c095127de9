#!/usr/bin/python3
# Tags each base file with mutagen, in place: title, artist, album and a
# front cover (the JPEG given), as a tagger would leave them.
# Usage: make_fixtures.py COVER.jpg BASE.mp3 BASE.flac ...
import base64
import os
import sys

from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, TALB, TIT2, TPE1, ID3
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis
from mutagen.wave import WAVE

TITLE, ARTIST, ALBUM = "Bench Title", "Bench Artist", "Bench Album"


def id3_frames(tags, cover):
    tags.add(TIT2(encoding=1, text=TITLE))
    tags.add(TPE1(encoding=1, text=ARTIST))
    tags.add(TALB(encoding=1, text=ALBUM))
    tags.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=cover))


def tag_mp3(path, cover):
    tags = ID3()
    id3_frames(tags, cover)
    tags.save(path, v2_version=3)


def tag_wav(path, cover):
    f = WAVE(path)
    f.add_tags()
    id3_frames(f.tags, cover)
    f.save(v2_version=3)


def flac_picture(cover):
    p = Picture()
    p.type = 3
    p.mime = "image/jpeg"
    p.width = p.height = 500
    p.depth = 24
    p.data = cover
    return p


def tag_flac(path, cover):
    f = FLAC(path)
    f["TITLE"], f["ARTIST"], f["ALBUM"] = TITLE, ARTIST, ALBUM
    f.add_picture(flac_picture(cover))
    f.save()


def ogg_tagger(cls):
    def tag(path, cover):
        f = cls(path)
        f["TITLE"], f["ARTIST"], f["ALBUM"] = TITLE, ARTIST, ALBUM
        f["METADATA_BLOCK_PICTURE"] = base64.b64encode(flac_picture(cover).write()).decode("ascii")
        f.save()
    return tag


def tag_m4a(path, cover):
    f = MP4(path)
    f["\xa9nam"], f["\xa9ART"], f["\xa9alb"] = TITLE, ARTIST, ALBUM
    f["covr"] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_JPEG)]
    f.save()


TAGGERS = {".mp3": tag_mp3, ".wav": tag_wav, ".flac": tag_flac, ".m4a": tag_m4a,
           ".ogg": ogg_tagger(OggVorbis), ".opus": ogg_tagger(OggOpus)}


def main():
    with open(sys.argv[1], "rb") as f:
        cover = f.read()
    for base in sys.argv[2:]:
        TAGGERS[os.path.splitext(base)[1]](base, cover)


if __name__ == "__main__":
    main()
