/*
 * Builds a shared set of WAV files in a temporary folder and parses WAV bytes back into chunks
 * without using the library under test. Tests reach the files through one accessor, which runs the
 * tools on first use and keeps the result, so Ok has to be checked before a path is used. The byte
 * builders nest: a chunk body is wrapped with its header, appended to a file, and the RIFF size is
 * patched last. In the other direction, the walker splits a file into chunks and the INFO reader
 * works on that result.
 */
#pragma once
// WAV fixtures made once per test program by ffmpeg and sox, plus the few
// layouts no tool writes (cart, RF64 with INFO after the audio), and an
// independent chunk walker to check what our writer produced.

#include "test_wavwma_tools.h"

#include <memory>
#include <vector>

namespace wavwma {

struct TWavFixtures {
  QTemporaryDir Dir;
  QString Info;      // ffmpeg: INFO with ANSI and Cyrillic texts
  QString Bext;      // ffmpeg: bext + INFO
  QString BextOnly;  // ffmpeg bit-exact: bext, no INFO
  QString RF64;      // ffmpeg -rf64 always: data size 0xFFFFFFFF
  QString Sox;       // sox 24-bit mono: WAVE_FORMAT_EXTENSIBLE, "fact", no INFO
  QString Cart;      // Info plus a hand-made cart chunk (odd size, padded)
  bool Ok = false;
};

// The size field counts the data without the pad byte: 2057 bytes of data store 2057 but take 8 +
// 2057 + 1 = 2066 bytes.
inline QByteArray Chunk(const QByteArray& id, const QByteArray& data) {
  QByteArray out = id + LEBytes(static_cast<uint64_t>(data.size()), 4) + data;
  if (data.size() & 1) out.append('\0');
  return out;
}

// Call this after the last append, on at least 8 bytes: the field counts everything after itself,
// hence the 8 subtracted.
inline QByteArray WithRiffSize(QByteArray file) {
  file.replace(4, 4, LEBytes(static_cast<uint64_t>(file.size() - 8), 4));
  return file;
}

// Gives the 16-byte body only, without ID and size. The defaults yield align 1 * 16 / 8 = 2 and
// 8000 * 2 = 16000 bytes per second.
inline QByteArray PcmFmt(uint16_t channels = 1, uint32_t rate = 8000, uint16_t bits = 16) {
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return LEBytes(1, 2) + LEBytes(channels, 2) + LEBytes(rate, 4) + LEBytes(rate * align, 4) + LEBytes(align, 2) +
         LEBytes(bits, 2);
}

inline QByteArray CartRecord() {
  QByteArray r(2048, '\0');
  // Overwrites as many bytes as it inserts, so the record stays 2048 bytes long and later offsets
  // hold.
  auto put = [&](int at, const QByteArray& b) { r.replace(at, b.size(), b); };
  put(0, "0101");
  put(4, "Cart Title");
  put(68, "Cart Artist");
  put(132, "CUT-7");
  put(452, "2021-03-04");
  put(680, LEBytes(12345, 4));
  put(684, "MRK " + LEBytes(1000, 4));
  put(692, "SEC1" + LEBytes(2000, 4));
  put(1024, "http://example.invalid/cart");
  return r;
}

inline std::unique_ptr<TWavFixtures> MakeWavFixtures() {
  auto f = std::make_unique<TWavFixtures>();
  const QString d = f->Dir.path();
  f->Info = d + "/info.wav";
  f->Bext = d + "/bext.wav";
  f->BextOnly = d + "/bextonly.wav";
  f->RF64 = d + "/rf64.wav";
  f->Sox = d + "/sox.wav";
  f->Cart = d + "/cart.wav";
  const QStringList sine{"-f", "lavfi", "-i", "sine=frequency=440:duration=0.25"};
  bool ok = Ffmpeg(sine + QStringList{"-ac", "2", "-c:a", "pcm_s16le", "-metadata", "title=Tïtle", "-metadata",
                                      "artist=Артист", "-metadata", "album=Album", "-metadata", "comment=odd",
                                      "-metadata", "genre=Jazz", "-metadata", "date=1999", "-metadata", "track=4",
                                      f->Info});
  ok = ok && Ffmpeg(sine + QStringList{"-c:a", "pcm_s16le", "-write_bext", "1", "-metadata", "title=With bext",
                                       "-metadata", "description=A description", "-metadata", "originator=Velvanne",
                                       "-metadata", "originator_reference=REF-42", "-metadata",
                                       "origination_date=2020-01-02", "-metadata", "origination_time=10:11:12",
                                       "-metadata", "time_reference=4800000", "-metadata",
                                       "coding_history=A=PCM,F=44100,W=16,M=mono", f->Bext});
  // Bit-exact mode keeps ffmpeg from adding its encoder tag, which would bring an INFO list with
  // it.
  ok = ok && Ffmpeg(sine + QStringList{"-c:a", "pcm_s16le", "-fflags", "+bitexact", "-flags", "+bitexact",
                                       "-write_bext", "1", "-metadata", "description=Only bext", "-metadata",
                                       "coding_history=A=PCM,F=44100", f->BextOnly});
  ok = ok && Ffmpeg(sine + QStringList{"-ar", "48000", "-c:a", "pcm_s24le", "-rf64", "always", "-metadata",
                                       "title=Big one", "-metadata", "artist=RF", f->RF64});
  ok = ok && Run(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "1", "-b", "24", f->Sox, "synth", "0.2", "sine",
                                         "300"})
                     .ExitCode == 0;
  if (ok) {
    // The explicit 9 keeps the closing NUL; 2048 + 9 is odd, so this also exercises the padding.
    const QByteArray cart = Chunk("cart", CartRecord() + QByteArray("tag text\0", 9));
    ok = WriteAll(f->Cart, WithRiffSize(ReadAll(f->Info) + cart));
  }
  f->Ok = ok;
  return f;
}

// A failed build is kept too and not retried. The files are shared by the whole program, so a test
// that writes should work on a copy.
inline const TWavFixtures& WavFixtures() {
  static const std::unique_ptr<TWavFixtures> fixtures = MakeWavFixtures();
  return *fixtures;
}

// ----------------------------------------------------- independent walker

struct TWalkedChunk {
  QByteArray ID;
  // Position of the ID; the data starts 8 bytes later.
  qsizetype Offset = 0;
  QByteArray Data;
};

struct TWalk {
  bool Ok = false;        // chain well formed, aligned, ending at the file's end
  bool RF64 = false;
  uint64_t RiffSize = 0;  // RF64: riffSize of "ds64"
  std::vector<TWalkedChunk> Chunks;

  // Gives the first match; the pointer lives only as long as this walk and its unchanged Chunks.
  const TWalkedChunk* Find(const QByteArray& id) const {
    for (const auto& c : Chunks)
      if (c.ID == id) return &c;
    return nullptr;
  }
};

// An early return leaves Ok false but keeps the chunks found so far. RiffSize is reported, not
// compared with the file's length.
inline TWalk Walk(const QByteArray& file) {
  TWalk w;
  if (file.size() < 12 || file.mid(8, 4) != "WAVE") return w;
  w.RF64 = file.startsWith("RF64");
  if (!w.RF64 && !file.startsWith("RIFF")) return w;
  w.RiffSize = LE(file, 4, 4);
  uint64_t dataSize64 = 0;
  qsizetype p = 12;
  while (p + 8 <= file.size()) {
    if (p & 1) return w;
    TWalkedChunk c{file.mid(p, 4), p, {}};
    uint64_t size = LE(file, p + 4, 4);
    // Has to precede "data", whose real size is taken from here.
    if (c.ID == "ds64") {
      w.RiffSize = LE(file, p + 8, 8);
      dataSize64 = LE(file, p + 16, 8);
    }
    // Swapped in before the bounds check, which the placeholder size would fail.
    if (w.RF64 && c.ID == "data" && size == 0xFFFFFFFFu) size = dataSize64;
    if (p + 8 + static_cast<qsizetype>(size) > file.size()) return w;
    c.Data = file.mid(p + 8, static_cast<qsizetype>(size));
    w.Chunks.push_back(c);
    p += 8 + static_cast<qsizetype>(size + (size & 1));
  }
  // One to seven stray bytes, or a missing final pad byte, make this false.
  w.Ok = p == file.size();
  return w;
}

// The INFO items of the first LIST/INFO chunk, in order.
inline std::vector<std::pair<QByteArray, QByteArray>> InfoItems(const TWalk& w) {
  std::vector<std::pair<QByteArray, QByteArray>> items;
  for (const auto& c : w.Chunks) {
    if (c.ID != "LIST" || !c.Data.startsWith("INFO")) continue;
    // Skips the "INFO" list type.
    qsizetype p = 4;
    while (p + 8 <= c.Data.size()) {
      const auto size = static_cast<qsizetype>(LE(c.Data, p + 4, 4));
      // Values keep their trailing NULs; one running past the list is cut at its end.
      items.emplace_back(c.Data.mid(p, 4), c.Data.mid(p + 8, size));
      p += 8 + size + (size & 1);
    }
    break;
  }
  return items;
}

}  // namespace wavwma
