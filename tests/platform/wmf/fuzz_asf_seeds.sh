#!/usr/bin/env bash
# Seeds for the ASF fuzz targets: ffmpeg WMA files, one with mutagen's
# attributes of every type, a picture and a per-stream record.
set -e
out=$1
ffmpeg -v error -y -f lavfi -i sine=duration=0.05 -c:a wmav2 -b:a 32k -metadata title=t -metadata artist=a "$out/plain.wma"
cp "$out/plain.wma" "$out/tagged.wma"
/usr/bin/python3 - "$out/tagged.wma" <<'PY'
import sys, struct
from mutagen.asf import (ASF, ASFBoolAttribute, ASFByteArrayAttribute, ASFDWordAttribute, ASFGUIDAttribute,
                         ASFQWordAttribute, ASFUnicodeAttribute, ASFWordAttribute)
f = ASF(sys.argv[1])
t = f.tags
t["WM/TrackNumber"] = [ASFDWordAttribute(7)]
t["IsVBR"] = [ASFBoolAttribute(True)]
t["WM/Q"] = [ASFQWordAttribute(5)]
t["WM/W"] = [ASFWordAttribute(5)]
t["WM/G"] = [ASFGUIDAttribute(bytes(16))]
t["WM/L"] = [ASFUnicodeAttribute("x", language=1)]
t["WM/S"] = [ASFUnicodeAttribute("y", stream=1)]
pic = struct.pack("<BI", 3, 4) + "image/png".encode("utf-16-le") + b"\0\0" + b"\0\0" + b"\x89PNG"
t["WM/Picture"] = [ASFByteArrayAttribute(pic)]
f.save()
PY
