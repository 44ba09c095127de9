// The MPEG audio values over arbitrary bytes, read from the start and from
// past a first byte's worth of prefix.
#include "metadata/MpegAudioValues.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QBuffer file;
  file.setData(reinterpret_cast<const char*>(data), qsizetype(size));
  file.open(QIODevice::ReadOnly);
  for (const int64_t start : {int64_t(0), size > 0 ? int64_t(data[0] % 16) : int64_t(0)}) {
    TMpegAudioValues v;
    if (MpegTrailingTagsSize(file, start) > int64_t(size)) __builtin_trap();
    if (!ReadMpegAudioValues(file, start, v)) continue;
    if ((v.Channels != 1 && v.Channels != 2) || v.SampleRate < 8000 || v.Layer != 3 || v.BitRate < 0 ||
        v.DurationMs == 0 || v.DurationMs < -1)
      __builtin_trap();
  }
  return 0;
}
