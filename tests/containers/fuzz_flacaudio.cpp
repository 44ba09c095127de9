// The FLAC audio values over arbitrary bytes, from the start and past a
// prefix.
#include "containers/FlacAudioValues.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QBuffer file;
  file.setData(reinterpret_cast<const char*>(data), qsizetype(size));
  file.open(QIODevice::ReadOnly);
  for (const int64_t start : {int64_t(0), size > 0 ? int64_t(data[0] % 16) : int64_t(0)}) {
    TFlacAudioValues v;
    if (!ReadFlacAudioValues(file, start, v)) continue;
    if (v.Channels < 1 || v.Channels > 8 || v.SampleRate <= 0 || v.Samples <= 0 || v.AudioBytes < 2 ||
        v.AudioBytes > int64_t(size))
      __builtin_trap();
  }
  return 0;
}
