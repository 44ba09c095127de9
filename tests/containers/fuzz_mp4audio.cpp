// The MP4 audio values over arbitrary bytes: whatever they take, the
// numbers stay within what a track can hold.
#include "containers/Mp4AudioValues.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QBuffer file;
  file.setData(reinterpret_cast<const char*>(data), qsizetype(size));
  file.open(QIODevice::ReadOnly);
  TMp4AudioValues v;
  if (!ReadMp4AudioValues(file, v)) return 0;
  if (v.Channels < 1 || v.Channels > 8 || v.SampleRate <= 0 ||
      v.DurationMs < 1 || v.StreamSize < 1 || v.BitRate < 1)
    __builtin_trap();
  return 0;
}
