#include "containers/WavAudioNumbers.h"

#include "metadata/TagBytes.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr qint64 kHeadBytes = 64 * 1024;  // the chunks before the samples
constexpr int kMaxChunks = 64;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;  // RF64: the size is in "ds64"

// The sub-format GUIDs' common tail, after their first two bytes.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The first four bytes of a DTS core (16-bit and 14-bit words, either byte
// order) or HD frame, and of the IEC 61937 / SMPTE ST 337 preamble that
// carries AC-3 and others in 16-bit and 24-bit words, either byte order.
constexpr uint8_t kSyncs[][4] = {
    {0x7F, 0xFE, 0x80, 0x01}, {0xFE, 0x7F, 0x01, 0x80}, {0x1F, 0xFF, 0xE8, 0x00}, {0xFF, 0x1F, 0x00, 0xE8},
    {0x64, 0x58, 0x20, 0x25}, {0x72, 0xF8, 0x1F, 0x4E}, {0xF8, 0x72, 0x4E, 0x1F}, {0x72, 0xF8, 0x96, 0x1F},
    {0x96, 0xF8, 0x72, 0xA5}};
constexpr int kSyncCount = sizeof kSyncs / sizeof kSyncs[0];

bool IsSync(const uint8_t* p) {
  for (const auto& s : kSyncs)
    if (std::memcmp(p, s, 4) == 0) return true;
  return false;
}

bool Is(const uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

// Chunks MediaInfo reads without a bearing on the audio values, or skips.
bool IsPlainChunk(const uint8_t* id) {
  for (const char* name : {"LIST", "bext", "JUNK", "junk", "PAD ", "FLLR", "fact", "PEAK", "cue ", "smpl", "inst", "cart"})
    if (Is(id, name)) return true;
  return false;
}

struct TFormat {
  int Tag = 0;
  bool Extensible = false;
  int Channels = 0;
  uint32_t Rate = 0;
  uint32_t BytesPerSecond = 0;
  int BlockAlign = 0;
  int Bits = 0;
};

// A "fmt " chunk of plain integer or float PCM; an extensible one stands
// for its sub-format.
bool ReadFormat(const uint8_t* p, uint32_t size, TFormat& f) {
  if (size != 16 && size != 18 && size != 40) return false;
  f.Tag = ReadLE16(p);
  f.Channels = ReadLE16(p + 2);
  f.Rate = ReadLE32(p + 4);
  f.BytesPerSecond = ReadLE32(p + 8);
  f.BlockAlign = ReadLE16(p + 12);
  f.Bits = ReadLE16(p + 14);
  const int extra = size > 16 ? ReadLE16(p + 16) : 0;
  if (f.Tag == 0xFFFE) {
    if (size != 40 || extra != 22) return false;
    const int validBits = ReadLE16(p + 18);
    const int sub = ReadLE16(p + 24);
    if (std::memcmp(p + 26, kGuidTail, sizeof kGuidTail) != 0 || (sub != 1 && sub != 3) || validBits != f.Bits)
      return false;
    f.Tag = sub;
    f.Extensible = true;
  } else if ((f.Tag != 1 && f.Tag != 3) || size != 16 + (size > 16 ? 2 + uint32_t(extra) : 0)) {
    return false;
  }
  const bool bitsKnown = f.Tag == 1 ? (f.Bits == 8 || f.Bits == 16 || f.Bits == 24 || f.Bits == 32) : f.Bits == 32;
  return bitsKnown && f.Channels >= 1 && f.Channels <= 64 && f.Rate >= 1 && f.Rate <= 1000000 &&
         f.BlockAlign == f.Channels * f.Bits / 8 && int64_t(f.BytesPerSecond) == int64_t(f.Rate) * f.BlockAlign;
}

}  // namespace

bool MayHoldSyncWord(const uint8_t* p, int64_t size) {
  int64_t i = 0;
#if defined(__SSE2__)
  // Sixteen offsets at a time, by the sync words' first two bytes.
  __m128i first[kSyncCount], second[kSyncCount];
  for (int k = 0; k < kSyncCount; ++k) {
    first[k] = _mm_set1_epi8(char(kSyncs[k][0]));
    second[k] = _mm_set1_epi8(char(kSyncs[k][1]));
  }
  for (; i + 20 <= size; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    __m128i hit = _mm_setzero_si128();
    for (int k = 0; k < kSyncCount; ++k)
      hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(a, first[k]), _mm_cmpeq_epi8(b, second[k])));
    if (_mm_movemask_epi8(hit) == 0) continue;
    for (int64_t j = i; j < i + 16; ++j)
      if (IsSync(p + j)) return true;
  }
#endif
  for (; i + 4 <= size; ++i)
    if (IsSync(p + i)) return true;
  return false;
}

namespace {

// The first `scan` bytes from where the file stands, read whole and holding
// no sync word.  They are read a piece at a time into a buffer each thread
// keeps: a fresh buffer of the whole scan for each file cost more in page
// faults than the scan itself.
bool SamplesArePlain(QIODevice& f, int64_t scan) {
  constexpr int64_t kPiece = 128 * 1024;
  constexpr int64_t kCarry = 3;  // a sync word may start in a piece's last bytes
  thread_local std::vector<uint8_t> buffer(kPiece + kCarry);
  int64_t carried = 0;
  for (int64_t left = scan; left > 0;) {
    const int64_t want = std::min(left, kPiece);
    if (f.read(reinterpret_cast<char*>(buffer.data() + carried), want) != want) return false;
    const int64_t held = carried + want;
    if (MayHoldSyncWord(buffer.data(), held)) return false;
    carried = std::min(kCarry, held);
    std::memmove(buffer.data(), buffer.data() + held - carried, size_t(carried));
    left -= want;
  }
  return true;
}

}  // namespace

bool ReadWavAudioNumbers(const QString& fileName, TWavAudioNumbers& numbers) {
  QFile f(fileName);
  return f.open(QIODevice::ReadOnly) && ReadWavAudioNumbers(f, numbers);
}

bool ReadWavAudioNumbers(QIODevice& f, TWavAudioNumbers& numbers) {
  const int64_t fileSize = f.size();
  const QByteArray head = f.read(kHeadBytes);
  const auto* h = reinterpret_cast<const uint8_t*>(head.constData());
  if (head.size() < 12 || !Is(h + 8, "WAVE")) return false;
  const bool rf64 = Is(h, "RF64");
  if (!rf64 && !Is(h, "RIFF")) return false;
  if (rf64 ? ReadLE32(h + 4) != kUnknownSize : int64_t(ReadLE32(h + 4)) + 8 != fileSize) return false;

  // The chunks up to "data": "ds64" first in RF64, one "fmt ", and only
  // chunks known to leave the audio values alone.
  TFormat format;
  bool haveFormat = false;
  int64_t at = 12;
  int64_t dataSize = -1;
  int64_t ds64DataSize = -1;
  for (int n = 0; n < kMaxChunks && dataSize < 0; ++n) {
    if (at + 8 > head.size()) return false;
    const uint8_t* id = h + at;
    const uint32_t size = ReadLE32(h + at + 4);
    const int64_t body = at + 8;
    if (Is(id, "data")) {
      if (!haveFormat || (rf64 && size != kUnknownSize)) return false;
      dataSize = rf64 ? ds64DataSize : int64_t(size);
      at = body;
      break;
    }
    if (body + size > head.size()) return false;
    if (rf64 && n == 0) {
      if (!Is(id, "ds64") || size < 28 || ReadLE32(h + body + 24) != 0) return false;
      const uint64_t riffSize = ReadLE64(h + body);
      const uint64_t ds64Data = ReadLE64(h + body + 8);
      if (riffSize + 8 != uint64_t(fileSize) || ds64Data >= uint64_t(fileSize)) return false;
      ds64DataSize = int64_t(ds64Data);
    } else if (Is(id, "fmt ")) {
      if (haveFormat || !ReadFormat(h + body, size, format)) return false;
      haveFormat = true;
    } else if (Is(id, "LIST")) {
      if (size < 4 || (!Is(h + body, "INFO") && !Is(h + body, "adtl"))) return false;
    } else if (!IsPlainChunk(id)) {
      return false;
    }
    at = body + size + (size & 1);
  }
  if (dataSize < 0) return false;
  const int64_t dataStart = at;
  // Whole samples that end where the file or its next chunks end; an odd
  // size, a pad byte counted as audio by MediaInfo, is left to it, as are
  // too few samples to have a length.
  if (dataSize % 2 != 0 || dataSize % format.BlockAlign != 0 || dataSize < 1024 || dataStart + dataSize > fileSize)
    return false;
  for (int64_t next = dataStart + dataSize; next < fileSize;) {
    if (!f.seek(next)) return false;
    const QByteArray chunk = f.read(12);
    if (chunk.size() < 8) return false;
    const auto* c = reinterpret_cast<const uint8_t*>(chunk.constData());
    const uint32_t size = ReadLE32(c + 4);
    if (!IsPlainChunk(c) || next + 8 + size > fileSize) return false;
    if (Is(c, "LIST") && (size < 4 || chunk.size() < 12 || (!Is(c + 8, "INFO") && !Is(c + 8, "adtl")))) return false;
    next += 8 + size + (size & 1);
    if (next > fileSize) return false;
  }
  // SMPTE ST 337 is looked for in 48 kHz audio of two channels or more.
  if (format.Rate == 48000 && format.Channels >= 2) return false;
  if (!f.seek(dataStart) || !SamplesArePlain(f, std::min(dataSize, kWavSyncScanBytes))) return false;

  numbers.Float = format.Tag == 3;
  numbers.Extensible = format.Extensible;
  numbers.Channels = format.Channels;
  numbers.SampleRate = format.Rate;
  numbers.BitsPerSample = format.Bits;
  numbers.BytesPerSecond = format.BytesPerSecond;
  numbers.DataSize = dataSize;
  return true;
}
