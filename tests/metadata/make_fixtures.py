#!/usr/bin/python3
"""Makes the tag fixtures with lame, ffmpeg and mutagen into OUTDIR and
writes expected.json: what mutagen reads back from each file.

Tag layouts that no tool writes on request (unsynchronisation, compressed
frames, extended headers, a footer) are assembled from mutagen's own frame
serialiser and unsynchronisation codec.  Usage: make_fixtures.py OUTDIR
"""

import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib

import mutagen.apev2 as ape
import mutagen.aiff
import mutagen.dsf
import mutagen.id3 as id3
import mutagen.wave
from mutagen.id3._tags import ID3SaveConfig, save_frame
from mutagen.id3._util import BitPaddedInt, unsynch

OUT = sys.argv[1]
ENV = dict(os.environ, LC_ALL="C.UTF-8")


def path(name):
    return os.path.join(OUT, name)


def run(*args):
    subprocess.run(args, check=True, env=ENV, stdout=subprocess.DEVNULL)


def ffmpeg(*args):
    run("ffmpeg", "-nostdin", "-v", "error", "-y", *args)


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def copy(src, dst):
    shutil.copy(path(src), path(dst))
    return path(dst)


# ---------------------------------------------------------------- sources

def make_sources():
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.1", "-ac", "2", "-ar", "44100", path("base.wav"))
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", path("cover.jpg"))
    ffmpeg("-f", "lavfi", "-i", "color=c=blue:s=8x8", "-frames:v", "1", path("cover.png"))
    run("lame", "--quiet", "-b", "128", path("base.wav"), path("plain.mp3"))
    ffmpeg("-i", path("base.wav"), "-c:a", "wavpack", path("plain.wv"))


def cover(name):
    with open(path(name), "rb") as f:
        return f.read()


# ---------------------------------------------------------------- tool-written tags

def make_tool_files():
    run("lame", "--quiet", "-b", "128", "--add-id3v2", "--tt", "Lamé Title", "--ta", "Lame Artist", "--tl",
        "Lame Album", "--ty", "2002", "--tc", "lame comment", "--tg", "Rock", "--tn", "3", "--ti",
        path("cover.jpg"), path("base.wav"), path("lame_v23_v1.mp3"))
    run("lame", "--quiet", "-b", "128", "--id3v1-only", "--tt", "Only v1", "--ta", "V1 Artist", "--tl",
        "V1 Album", "--ty", "1999", "--tc", "v1 comment", "--tg", "Jazz", "--tn", "7", path("base.wav"),
        path("lame_v1.mp3"))
    for version, pic in ((3, "cover.png"), (4, "cover.jpg")):
        ffmpeg("-i", path("base.wav"), "-i", path(pic), "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame",
               "-c:v", "copy", "-id3v2_version", str(version), "-write_id3v1", "1",
               "-metadata", "title=FF Títle ♪", "-metadata", "artist=FF Artist", "-metadata", "album=FF Album",
               "-metadata", "genre=Pop", "-metadata:s:v", "title=Album cover",
               "-metadata:s:v", "comment=Cover (front)", path("ffmpeg_v%d.mp3" % version))
    ffmpeg("-i", path("base.wav"), "-write_id3v2", "1", "-id3v2_version", "4", "-metadata", "title=Aiff Títle",
           "-metadata", "artist=Aiff Artist", path("ffmpeg.aiff"))


def make_mutagen_files():
    tags = id3.ID3()
    tags.add(id3.TIT2(encoding=1, text=["Mutagen Títle ♪"]))
    tags.add(id3.TPE1(encoding=0, text=["Artíst"]))
    tags.add(id3.TALB(encoding=1, text=["Album"]))
    tags.add(id3.TCON(encoding=0, text=["(17)Rock"]))
    tags.add(id3.COMM(encoding=1, lang="eng", desc="", text=["A comment"]))
    tags.add(id3.APIC(encoding=1, mime="image/jpeg", type=3, desc="Front", data=cover("cover.jpg")))
    tags.save(copy("plain.mp3", "mutagen_v23.mp3"), v2_version=3, v1=2)

    tags = id3.ID3()
    tags.add(id3.TIT2(encoding=3, text=["UTF-8 títle"]))
    tags.add(id3.TPE1(encoding=3, text=["One", "Two"]))
    tags.add(id3.TALB(encoding=2, text=["Big-endian album"]))
    tags.add(id3.TDRC(encoding=3, text=["2004-03-05"]))
    tags.add(id3.COMM(encoding=3, lang="deu", desc="d", text=["Kommentar"]))
    tags.add(id3.APIC(encoding=3, mime="image/png", type=0, desc="", data=cover("cover.png")))
    tags.save(copy("plain.mp3", "mutagen_v24.mp3"), v2_version=4, v1=0)


# ---------------------------------------------------------------- assembled tags

def frames(version, extra_jpeg=b""):
    cfg = ID3SaveConfig(version, "/")
    plain = [
        id3.TIT2(encoding=1, text=["Ünsynced ÿ title"]),
        id3.TPE1(encoding=0, text=["Assembled Artist"]),
        id3.TALB(encoding=3, text=["Assembled Album"]),
        id3.APIC(encoding=0, mime="image/jpeg", type=3, desc="x", data=cover("cover.jpg") + extra_jpeg),
    ]
    return [(type(f).__name__.encode(), f._writeData(cfg)) for f in plain]


def header(version, flags, body):
    return b"ID3" + bytes([version, 0, flags]) + BitPaddedInt.to_str(len(body), width=4) + body


def frame(version, name, data, flags=0):
    bits = 7 if version == 4 else 8
    return name + BitPaddedInt.to_str(len(data), width=4, bits=bits) + struct.pack(">H", flags) + data


def write_tag(name, tag):
    with open(path("plain.mp3"), "rb") as f:
        audio = f.read()
    with open(path(name), "wb") as f:
        f.write(tag + audio)


def make_assembled_files():
    padding = b"\0" * 64
    body = b"".join(frame(3, n, d) for n, d in frames(3))
    write_tag("unsync_v23.mp3", header(3, 0x80, unsynch.encode(body + padding)))
    body = b"".join(frame(4, n, unsynch.encode(d), 0x0002) for n, d in frames(4))
    write_tag("unsync_v24.mp3", header(4, 0, body + padding))
    body = b"".join(frame(3, n, struct.pack(">I", len(d)) + zlib.compress(d), 0x0080) for n, d in frames(3))
    write_tag("compressed_v23.mp3", header(3, 0, body + padding))
    body = b"".join(frame(4, n, BitPaddedInt.to_str(len(d), width=4) + zlib.compress(d), 0x0009)
                    for n, d in frames(4))
    write_tag("compressed_v24.mp3", header(4, 0, body + padding))
    body = b"".join(frame(4, n, BitPaddedInt.to_str(len(d), width=4) + unsynch.encode(zlib.compress(d)), 0x000B)
                    for n, d in frames(4))
    write_tag("unsync_compressed_v24.mp3", header(4, 0, body + padding))
    # Extended headers: 2.3 with a CRC (size 10, plain), 2.4 with a CRC (size 12, syncsafe).
    ext3 = struct.pack(">IHII", 10, 0x8000, len(padding), 0x12345678)
    body = b"".join(frame(3, n, d) for n, d in frames(3))
    write_tag("exthdr_v23.mp3", header(3, 0x40, ext3 + body + padding))
    ext4 = BitPaddedInt.to_str(12, width=4) + bytes([1, 0x20, 5]) + BitPaddedInt.to_str(0x1234, width=5)
    body = b"".join(frame(4, n, d) for n, d in frames(4))
    write_tag("exthdr_v24.mp3", header(4, 0x40, ext4 + body + padding))
    footer = b"3DI" + bytes([4, 0, 0x10]) + BitPaddedInt.to_str(len(body), width=4)
    write_tag("footer_v24.mp3", header(4, 0x10, body) + footer)


# ---------------------------------------------------------------- APEv2

def make_ape_files():
    items = ape.APEv2()
    items["Title"] = "APE títle"
    items["Artist"] = "APE Artist"
    items["Album"] = "APE Album"
    items["Year"] = "2010"
    items["REPLAYGAIN_TRACK_GAIN"] = "-3.00 dB"
    items["Cover Art (Front)"] = ape.APEValue(b"cover.jpg\0" + cover("cover.jpg"), ape.BINARY)
    items.save(copy("plain.mp3", "ape.mp3"))
    items.save(copy("plain.wv", "ape.wv"))
    # A trailer behind the APEv2 tag: the chain reads the trailer.
    items.save(copy("plain.wv", "ape_v1.wv"))
    with open(path("ape_v1.wv"), "ab") as f:
        f.write(id3.MakeID3v1({"TIT2": id3.TIT2(text=["Trailer title"]), "TPE1": id3.TPE1(text=["Trailer"]),
                               "TCON": id3.TCON(text=["Blues"]), "TRCK": id3.TRCK(text=["2"])}))


# ---------------------------------------------------------------- containers

def container_tags(title):
    return [id3.TIT2(encoding=3, text=[title]), id3.TPE1(encoding=1, text=["Container Artist"]),
            id3.TALB(encoding=0, text=["Container Album"]),
            id3.APIC(encoding=0, mime="image/png", type=3, desc="", data=cover("cover.png"))]


def insert_chunk(name, chunk_id, payload, big_endian, after):
    """Puts an odd-sized chunk (with its pad byte) right after the chunk named after."""
    with open(path(name), "rb") as f:
        data = bytearray(f.read())
    fmt = ">I" if big_endian else "<I"
    at = 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack(fmt, data[at + 4:at + 8])[0]
        at += 8 + size + (size & 1)
        if cid == after:
            break
    chunk = chunk_id + struct.pack(fmt, len(payload)) + payload + (b"\0" if len(payload) & 1 else b"")
    data[at:at] = chunk
    data[4:8] = struct.pack(fmt, struct.unpack(fmt, bytes(data[4:8]))[0] + len(chunk))
    with open(path(name), "wb") as f:
        f.write(data)


def make_container_files():
    copy("base.wav", "id3.wav")
    insert_chunk("id3.wav", b"junk", b"odd", False, b"fmt ")
    wave = mutagen.wave.WAVE(path("id3.wav"))
    wave.add_tags()
    for t in container_tags("Wave títle"):
        wave.tags.add(t)
    wave.save()

    ffmpeg("-i", path("base.wav"), path("plain.aiff"))
    copy("plain.aiff", "id3.aiff")
    insert_chunk("id3.aiff", b"ANNO", b"odd", True, b"COMM")
    aiff = mutagen.aiff.AIFF(path("id3.aiff"))
    aiff.add_tags()
    for t in container_tags("Aiff títle"):
        aiff.tags.add(t)
    aiff.save()

    # DSF: no tool writes one; header, format and data chunks by hand, the tag by mutagen.
    rate, count = 2822400, 2822400 // 100
    data = b"\x69" * (count // 8 * 2)
    fmt = b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 2, 2, rate, 1, count, 4096, 0)
    chunk = b"data" + struct.pack("<Q", 12 + len(data)) + data
    total = 28 + len(fmt) + len(chunk)
    with open(path("id3.dsf"), "wb") as f:
        f.write(b"DSD " + struct.pack("<QQQ", 28, total, 0) + fmt + chunk)
    dsf = mutagen.dsf.DSF(path("id3.dsf"))
    dsf.add_tags()
    for t in container_tags("DSF títle"):
        dsf.tags.add(t)
    dsf.save()


# ---------------------------------------------------------------- mutagen's view

def ansi(text):
    """mutagen reads single-byte text as Latin-1; the program's ANSI code page
    is Windows-1252, which differs in 0x80-0x9F (unassigned bytes stay)."""
    out = []
    for c in text:
        if 0x80 <= ord(c) <= 0x9F:
            try:
                c = bytes([ord(c)]).decode("cp1252")
            except UnicodeDecodeError:
                pass
        out.append(c)
    return "".join(out)


def text_frames(tags):
    out = {}
    for f in tags.values():
        name = f.FrameID
        if name.startswith("T") and name != "TXXX":
            out[name] = [ansi(str(t)) if f.encoding == 0 else str(t) for t in f.text]
    return out


def id3_view(name):
    try:
        if name.endswith(".wav"):
            tags = mutagen.wave.WAVE(path(name)).tags
        elif name.endswith(".aiff"):
            tags = mutagen.aiff.AIFF(path(name)).tags
        elif name.endswith(".dsf"):
            tags = mutagen.dsf.DSF(path(name)).tags
        else:
            tags = id3.ID3(path(name), translate=False, load_v1=False)
    except (id3.ID3NoHeaderError, mutagen.MutagenError):
        return None
    if tags is None:
        return None
    view = {"version": list(tags.version), "text": text_frames(tags), "comm": None, "apic": None}
    comms = tags.getall("COMM")
    if comms:
        view["comm"] = {"text": comms[0].text[0], "desc": comms[0].desc, "lang": comms[0].lang}
    pics = tags.getall("APIC")
    if pics:
        p = pics[0]
        view["apic"] = {"mime": p.mime, "type": int(p.type), "desc": p.desc, "sha1": sha1(p.data), "size": len(p.data)}
    return view


def id3v1_view(name):
    with open(path(name), "rb") as f:
        data = f.read()
    frames = id3.ParseID3v1(data[-128:]) if len(data) >= 128 else None
    if not frames:
        return None

    def text(key):
        return ansi(str(frames[key].text[0])) if key in frames else ""

    genre = frames["TCON"].genres[0] if "TCON" in frames else "Other"
    return {"title": text("TIT2"), "artist": text("TPE1"), "album": text("TALB"), "year": text("TDRC"),
            "comment": text("COMM"), "track": text("TRCK"), "genre": genre}


def ape_view(name):
    try:
        tag = ape.APEv2(path(name))
    except ape.error:
        return None
    items = {}
    for key, value in tag.items():
        if isinstance(value, ape.APETextValue):
            items[key] = {"kind": "text", "value": str(value)}
        elif isinstance(value, ape.APEBinaryValue):
            items[key] = {"kind": "binary", "sha1": sha1(value.value), "size": len(value.value)}
    return {"items": items}


def picture_kind(mime):
    return {"image/jpeg": "jpeg", "image/jpg": "jpeg", "image/png": "png", "image/bmp": "bmp"}.get(mime.lower(), "none")


def reader_view(view):
    """What the tag reader's chain gives: ID3v2 first, then ID3v1, then APEv2."""
    empty = {"title": "", "artist": "", "album": "", "pic": "none", "pic_sha1": None}
    if view["id3"]:
        t = view["id3"]["text"]
        pic = view["id3"]["apic"]
        return {"title": "\r\n".join(t.get("TIT2", [])), "artist": "\r\n".join(t.get("TPE1", [])),
                "album": "\r\n".join(t.get("TALB", [])), "pic": picture_kind(pic["mime"]) if pic else "none",
                "pic_sha1": pic["sha1"] if pic else None}
    if view["id3v1"]:
        v1 = view["id3v1"]
        return dict(empty, title=v1["title"], artist=v1["artist"], album=v1["album"])
    if view["ape"]:
        items = {k.lower(): v for k, v in view["ape"]["items"].items()}

        def text(key):
            item = items.get(key)
            return item["value"] if item and item["kind"] == "text" else ""

        out = dict(empty, title=text("title"), artist=text("artist"), album=text("album"))
        tag = ape.APEv2(path(view["name"]))
        for value in tag.values():
            if isinstance(value, ape.APEBinaryValue) and b"\0" in value.value:
                picture = value.value.split(b"\0", 1)[1]
                if picture.startswith(b"\xff\xd8"):
                    return dict(out, pic="jpeg", pic_sha1=sha1(picture))
        return out
    return empty


def main():
    os.makedirs(OUT, exist_ok=True)
    make_sources()
    make_tool_files()
    make_mutagen_files()
    make_assembled_files()
    make_ape_files()
    make_container_files()
    names = sorted(n for n in os.listdir(OUT) if n.rsplit(".", 1)[-1] in ("mp3", "wv", "wav", "aiff", "dsf"))
    expected = {}
    for name in names:
        view = {"name": name, "id3": id3_view(name), "id3v1": id3v1_view(name), "ape": ape_view(name)}
        view["reader"] = reader_view(view)
        expected[name] = view
    with open(path("expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
