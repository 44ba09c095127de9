#!/usr/bin/python3
"""Fixture helper for the MP4 tests, independent of the code under test.

  rebuild IN OUT [--co64] [--strip-udta] [--pad N]
      rewrites "moov" (stco tables widened to co64, udta removed, a "free"
      atom of N bytes put after moov) and shifts the chunk offsets of the
      media data that follows it.
  mutagen-tag FILE
      adds a set of items with mutagen (two-valued title, a freeform item,
      one-byte "stik", "cpil", "tmpo") and mutagen's own padding.
  mutagen-pad FILE N ITEMS_JSON
      sets the items of ITEMS_JSON with mutagen, with N bytes of padding.
  dump FILE...
      prints one JSON object per file: item name -> list of values.
"""
import json
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def atoms(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, name = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        if size < header or pos + size > end:
            raise ValueError("bad atom %r at %d" % (name, pos))
        yield name, pos, header, size
        pos += size


def box(name, body):
    return struct.pack(">I4s", len(body) + 8, name) + body


def rebuild_container(data, start, header, size, co64, strip_udta):
    out = b""
    for name, pos, h, s in atoms(data, start + header, start + size):
        if name == b"udta" and strip_udta:
            continue
        if name in CONTAINERS:
            out += rebuild_container(data, pos, h, s, co64, strip_udta)
        elif name == b"stco" and co64:
            count = struct.unpack(">I", data[pos + h + 4:pos + h + 8])[0]
            entries = struct.unpack(">%dI" % count, data[pos + h + 8:pos + h + 8 + 4 * count])
            out += box(b"co64", data[pos + h:pos + h + 8] + struct.pack(">%dQ" % count, *entries))
        else:
            out += data[pos:pos + s]
    name = data[start + 4:start + 8]
    return box(name, out)


def shift_offsets(moov, moved_from, delta):
    moov = bytearray(moov)

    def walk(start, end):
        for name, pos, h, s in atoms(moov, start, end):
            if name in CONTAINERS:
                walk(pos + h, pos + s)
            elif name in (b"stco", b"co64"):
                width = 4 if name == b"stco" else 8
                fmt = ">I" if width == 4 else ">Q"
                count = struct.unpack(">I", moov[pos + h + 4:pos + h + 8])[0]
                for k in range(count):
                    at = pos + h + 8 + width * k
                    value = struct.unpack(fmt, moov[at:at + width])[0]
                    if value >= moved_from:
                        moov[at:at + width] = struct.pack(fmt, value + delta)

    walk(8, len(moov))
    return bytes(moov)


def rebuild(src, dst, co64, strip_udta, pad):
    data = open(src, "rb").read()
    for name, pos, h, s in atoms(data, 0, len(data)):
        if name == b"moov":
            break
    else:
        raise ValueError("no moov")
    moov = rebuild_container(data, pos, h, s, co64, strip_udta)
    run = len(moov) + (pad if pad else 0)
    moov = shift_offsets(moov, pos + s, run - s)
    tail = box(b"free", b"\0" * (pad - 8)) if pad else b""
    open(dst, "wb").write(data[:pos] + moov + tail + data[pos + s:])


def mutagen_tag(path):
    from mutagen.mp4 import MP4, MP4FreeForm
    f = MP4(path)
    f["\xa9nam"] = ["One", "Two"]
    f["\xa9ART"] = ["Artist"]
    f["----:com.apple.iTunes:MOOD"] = [MP4FreeForm(b"calm")]
    f["stik"] = [1]
    f["cpil"] = True
    f["tmpo"] = [120]
    f.save()


def mutagen_pad(path, padding, items):
    from mutagen.mp4 import MP4
    f = MP4(path)
    if f.tags is None:
        f.add_tags()
    for key, values in items.items():
        f[key] = values
    f.save(padding=lambda info: padding)


def value(v):
    from mutagen.mp4 import MP4Cover, MP4FreeForm
    if isinstance(v, MP4Cover):
        return {"cover": len(v)}
    if isinstance(v, MP4FreeForm):
        return bytes(v).decode("utf-8")
    if isinstance(v, tuple):
        return list(v)
    if isinstance(v, bool):
        return int(v)
    return v


def dump(paths):
    from mutagen.mp4 import MP4
    for path in paths:
        tags = MP4(path).tags or {}
        out = {}
        for key, values in tags.items():
            values = values if isinstance(values, list) else [values]
            out[key] = [value(v) for v in values]
        print(json.dumps(out, sort_keys=True))


def main(argv):
    cmd = argv[1]
    if cmd == "rebuild":
        pad = int(argv[argv.index("--pad") + 1]) if "--pad" in argv else 0
        rebuild(argv[2], argv[3], "--co64" in argv, "--strip-udta" in argv, pad)
    elif cmd == "mutagen-tag":
        mutagen_tag(argv[2])
    elif cmd == "mutagen-pad":
        mutagen_pad(argv[2], int(argv[3]), json.loads(argv[4]))
    elif cmd == "dump":
        dump(argv[2:])
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
