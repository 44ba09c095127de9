/*
 * Builds the audio, noise and picture files the tests read, and gives two views of a saved file
 * that do not go through the library under test. MakeWmaFixtures runs the tools in order, each
 * step using files of earlier ones, and WmaFixtures keeps the one result for the process. A failed
 * step only clears Ok, so callers check that flag before using a path. MutagenAttributes lists the
 * attributes, while AsfObjects cuts the raw header into its objects.
 */
#pragma once
// WMA fixtures made once per test program: ffmpeg encodes, mutagen adds
// attributes of every type, pictures (one small, one over 64 KB so that it
// goes to the Metadata Library), a language and a per-stream attribute.
// mutagen also reads our output back, as a neutral list of attributes.

#include "test_wavwma_tools.h"

#include <QJsonArray>
#include <memory>

namespace wavwma {

struct TWmaFixtures {
  // Owns the directory all paths below point into; it is deleted with the struct, so the paths are
  // good only as long as that lives.
  QTemporaryDir Dir;
  QString Plain;  // ffmpeg only: Content Description and Extended Content Description
  QString Full;   // Plain plus mutagen's attributes and pictures
  QString Wav, Mp3, Random, Truncated;
  QByteArray SmallPicture, BigPicture;
  bool Ok = false;
};

// Attributes as mutagen sees them: name, mutagen type, language, stream and
// value (text, number, hex bytes; pictures split into their parts).
inline const char* kMutagenDump = R"PY(
import sys, json, struct
from mutagen.asf import ASF
f = ASF(sys.argv[1])
out = []
def text(b, p):
    e = p
    while b[e:e + 2] != b"\0\0":
        e += 2
    return b[p:e].decode("utf-16-le"), e + 2
for name, v in f.tags:
    t = type(v).__name__
    d = {"name": name, "type": t, "lang": v.language or 0, "stream": v.stream or 0}
    val = v.value
    if name == "WM/Picture" and isinstance(val, bytes):
        ptype, n = struct.unpack_from("<BI", val, 0)
        mime, p = text(val, 5)
        desc, p = text(val, p)
        d["value"] = {"ptype": ptype, "mime": mime, "desc": desc, "data": val[p:p + n].hex()}
    elif isinstance(val, bytes):
        d["value"] = val.hex()
    elif isinstance(val, bool):
        d["value"] = int(val)
    else:
        d["value"] = val
    out.append(d)
print(json.dumps(out))
)PY";

// Arguments are source, target, small and big picture. Assigning a list replaces the values under
// that name, so the "Wma Artist" ffmpeg wrote gives way to the two Author values. A picture value
// is a type byte, a 32-bit little-endian data length, MIME type and description as zero-terminated
// UTF-16, then the data.
inline const char* kMutagenTag = R"PY(
import sys, struct, shutil
from mutagen.asf import (ASF, ASFDWordAttribute, ASFBoolAttribute, ASFQWordAttribute, ASFWordAttribute,
                         ASFGUIDAttribute, ASFByteArrayAttribute, ASFUnicodeAttribute)
src, dst, small, big = sys.argv[1:5]
shutil.copy(src, dst)
f = ASF(dst)
t = f.tags
def pic(ptype, mime, desc, data):
    return (struct.pack("<BI", ptype, len(data)) + mime.encode("utf-16-le") + b"\0\0" +
            desc.encode("utf-16-le") + b"\0\0" + data)
t["WM/TrackNumber"] = [ASFDWordAttribute(7)]
t["IsVBR"] = [ASFBoolAttribute(True)]
t["WM/Counter"] = [ASFQWordAttribute(2 ** 40 + 5)]
t["WM/Small"] = [ASFWordAttribute(513)]
t["WM/MediaClassPrimaryID"] = [ASFGUIDAttribute(bytes(range(16)))]
t["WM/Blob"] = [ASFByteArrayAttribute(b"\x00\x01\x02\xff")]
t["WM/Lyrics"] = [ASFUnicodeAttribute("Paroles", language=1)]
t["WM/PerStream"] = [ASFUnicodeAttribute("stream one", stream=1)]
t["Author"] = [ASFUnicodeAttribute("Main Author"), ASFUnicodeAttribute("Second Author")]
t["WM/Picture"] = [ASFByteArrayAttribute(pic(3, "image/png", "front", open(small, "rb").read())),
                   ASFByteArrayAttribute(pic(4, "image/jpeg", "back cover", open(big, "rb").read()))]
f.save()
)PY";

inline QJsonArray MutagenAttributes(const QString& path) {
  // If the script fails and prints no JSON, the result is an empty array, not an error.
  return QJsonDocument::fromJson(Python(kMutagenDump, {path}).Out).array();
}

inline std::unique_ptr<TWmaFixtures> MakeWmaFixtures() {
  auto f = std::make_unique<TWmaFixtures>();
  const QString d = f->Dir.path();
  f->Plain = d + "/plain.wma";
  f->Full = d + "/full.wma";
  f->Wav = d + "/probe.wav";
  f->Mp3 = d + "/probe.mp3";
  f->Random = d + "/random.wma";
  f->Truncated = d + "/truncated.wma";
  const QStringList sine{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  bool ok = Ffmpeg(sine + QStringList{"-ac", "2", "-c:a", "wmav2", "-b:a", "64k", "-metadata", "title=Wma Title",
                                      "-metadata", "artist=Wma Artist", "-metadata", "album=Wma Album", "-metadata",
                                      "genre=Ambient", "-metadata", "comment=Notes", f->Plain});
  ok = ok && Ffmpeg(sine + QStringList{"-c:a", "pcm_s16le", "-metadata", "title=wav", f->Wav});
  ok = ok && Ffmpeg(sine + QStringList{"-c:a", "libmp3lame", f->Mp3});
  ok = ok && Ffmpeg({"-f", "lavfi", "-i", "color=red:s=8x8", "-frames:v", "1", d + "/small.png"});
  // Random pixels compress badly, which with the high quality setting pushes the JPEG past 64 KB.
  ok = ok && Ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=400x300,geq=random(1)*255:random(2)*255:128", "-frames:v", "1",
                     "-q:v", "1", d + "/big.jpg"});
  ok = ok && Python(kMutagenTag, {f->Plain, f->Full, d + "/small.png", d + "/big.jpg"}).ExitCode == 0;
  f->SmallPicture = ReadAll(d + "/small.png");
  f->BigPicture = ReadAll(d + "/big.jpg");
  QByteArray noise(5000, '\0');
  // A fixed formula gives the same bytes in every run: 13, 151, 38 and so on, repeating after 251.
  for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  // The first 400 bytes keep the ASF signature but end well inside the header, which holds the big
  // picture.
  ok = ok && WriteAll(f->Random, noise) && WriteAll(f->Truncated, ReadAll(f->Full).left(400));
  // Extended Content Description lengths are 16-bit, so a smaller picture would not exercise the
  // Metadata Library.
  f->Ok = ok && f->BigPicture.size() > 65536;
  return f;
}

inline const TWmaFixtures& WmaFixtures() {
  static const std::unique_ptr<TWmaFixtures> fixtures = MakeWmaFixtures();
  return *fixtures;
}

// Top-level objects of an ASF header: GUID bytes and the whole object.
inline std::vector<std::pair<QByteArray, QByteArray>> AsfObjects(const QByteArray& file, qsizetype* headerSize = nullptr) {
  std::vector<std::pair<QByteArray, QByteArray>> out;
  // The header object's own fields take 30 bytes; for a shorter file headerSize stays unset.
  if (file.size() < 30) return out;
  const auto size = static_cast<qsizetype>(LE(file, 16, 8));
  if (headerSize) *headerSize = size;
  // Bounded by the declared header size and by the bytes present, so a cut-off file ends the walk.
  for (qsizetype p = 30; p + 24 <= size && p + 24 <= file.size();) {
    const auto n = static_cast<qsizetype>(LE(file, p + 16, 8));
    // An object's size counts its own 24-byte GUID and size fields; a size of 0 would otherwise
    // loop forever.
    if (n < 24) break;
    out.emplace_back(file.mid(p, 16), file.mid(p, n));
    p += n;
  }
  return out;
}

}  // namespace wavwma
