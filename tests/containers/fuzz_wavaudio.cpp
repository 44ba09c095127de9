// The WAV/RF64 audio numbers over arbitrary bytes, and the sync-word scan
// against a plain byte-by-byte search.
#include "containers/WavAudioNumbers.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool NaiveSyncWord(const uint8_t* p, size_t size) {
  static const uint8_t syncs[][4] = {{0x7F, 0xFE, 0x80, 0x01}, {0xFE, 0x7F, 0x01, 0x80}, {0x1F, 0xFF, 0xE8, 0x00},
                                     {0xFF, 0x1F, 0x00, 0xE8}, {0x64, 0x58, 0x20, 0x25}, {0x72, 0xF8, 0x1F, 0x4E},
                                     {0xF8, 0x72, 0x4E, 0x1F}, {0x72, 0xF8, 0x96, 0x1F}, {0x96, 0xF8, 0x72, 0xA5}};
  // Written as i + 4 <= size because size - 4 would wrap round for inputs shorter than four bytes.
  for (size_t i = 0; i + 4 <= size; ++i)
    for (const auto& s : syncs)
      if (std::memcmp(p + i, s, 4) == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Traps on a difference either way, a sync word missed or one reported that is not there.
  if (MayHoldSyncWord(data, int64_t(size)) != NaiveSyncWord(data, size)) __builtin_trap();
  QBuffer file;
  file.setData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  file.open(QIODevice::ReadOnly);
  TWavAudioNumbers n;
  // A refused input is fine; only accepted numbers are checked. The byte rate must follow from the
  // others: 44100 Hz, 2 channels and 16 bits give 176400. The division comes last, since 12 / 8
  // taken first would lose the half byte.
  if (ReadWavAudioNumbers(file, n) &&
      (n.Channels < 1 || n.SampleRate < 1 || n.DataSize < 1024 || n.DataSize > int64_t(size) ||
       n.BytesPerSecond != n.SampleRate * n.Channels * n.BitsPerSample / 8))
    __builtin_trap();
  return 0;
}
