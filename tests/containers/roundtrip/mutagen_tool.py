# Fixtures made with mutagen, and what mutagen reads from a file: one
# "key=value" line each in mutagen's order, binary values by size and MD5.
import hashlib
import struct
import sys

import mutagen
import mutagen.asf
from mutagen.flac import FLAC
from mutagen.id3 import APIC, COMM, ID3, TALB, TIT2, TPE1, TXXX
from mutagen.oggvorbis import OggVorbis


def value(v):
    v = getattr(v, "value", v)
    if isinstance(v, (bytes, bytearray)):
        return "bytes:%d:%s" % (len(v), hashlib.md5(v).hexdigest())
    return str(v)


def dump(path):
    f = mutagen.File(path)
    tags = f.tags if f is not None else None
    if isinstance(tags, ID3):
        print("id3.version=%d.%d" % tags.version[:2])
        for frame in tags.values():
            if isinstance(frame, APIC):
                print("APIC=%d/%s/%s/%s" % (frame.type, frame.mime, frame.desc, value(frame.data)))
            else:
                print(frame.pprint())
    elif tags is not None:
        # Vorbis comment names are case-insensitive; an empty value (an empty
        # ASF Content Description field) is no value.
        vorbis = not isinstance(f, mutagen.asf.ASF)
        for key, v in tags.items() if isinstance(tags, dict) else tags:
            for one in v if isinstance(v, list) else [v]:
                if value(one) != "":
                    print("%s=%s" % (key.upper() if vorbis else key, value(one)))
    for p in getattr(f, "pictures", []):
        print("picture=%d/%s/%s" % (p.type, p.mime, value(p.data)))


def unsync(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        nxt = data[i + 1] if i + 1 < len(data) else 0
        if b == 0xFF and (nxt == 0 or nxt >= 0xE0 or i + 1 == len(data)):
            out.append(0)
    return bytes(out)


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsyncsafe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]


def make_id3v24_dli(path):
    picture = bytes((i * 37) & 0xFF for i in range(3000)) + b"\xff\xe0\xff\x00\xff"
    tags = ID3()
    tags.add(TIT2(encoding=3, text="Short"))
    tags.add(TPE1(encoding=3, text="Artist \u00e4"))
    tags.add(TALB(encoding=3, text="Album"))
    tags.add(COMM(encoding=3, lang="eng", desc="", text="A comment"))
    tags.add(TXXX(encoding=3, desc="MOOD", text="calm"))
    tags.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="front", data=picture))
    tags.save(path, v2_version=4, padding=lambda info: 256)
    # Every frame gets a data length indicator; the picture and the artist
    # are unsynchronised as well.
    data = open(path, "rb").read()
    size = unsyncsafe(data[6:10])
    body, rest = data[10:10 + size], data[10 + size:]
    frames, pos = b"", 0
    while pos + 10 <= len(body) and body[pos:pos + 4] != b"\0\0\0\0":
        fid, fsize = body[pos:pos + 4], unsyncsafe(body[pos + 4:pos + 8])
        content = body[pos + 10:pos + 10 + fsize]
        flags = 0x0001
        stored = content
        if fid in (b"APIC", b"TPE1"):
            flags |= 0x0002
            stored = unsync(content)
        payload = syncsafe(len(content)) + stored
        frames += fid + syncsafe(len(payload)) + struct.pack(">H", flags) + payload
        pos += 10 + fsize
    padding = b"\0" * 256
    header = b"ID3\x04\x00\x00" + syncsafe(len(frames) + len(padding))
    open(path, "wb").write(header + frames + padding + rest)


def two_artists(path):
    f = mutagen.File(path)
    f["TITLE"] = "Old title"
    f["ARTIST"] = ["First artist", "Second artist"]
    f["ALBUM"] = "Album"
    f["GENRE"] = "Jazz"
    f.save()


if __name__ == "__main__":
    {"dump": dump, "make-id3v24-dli": make_id3v24_dli, "two-artists": two_artists}[sys.argv[1]](sys.argv[2])
