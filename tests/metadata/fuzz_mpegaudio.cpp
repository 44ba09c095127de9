// The MPEG audio values over arbitrary bytes, read from the start and from
// past a first byte's worth of prefix, alone and with tags after them.
#include "metadata/MpegAudioValues.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

namespace {

void ReadAll(const QByteArray& bytes, int64_t prefix) {
  QBuffer file;
  file.setData(bytes);
  file.open(QIODevice::ReadOnly);
  for (const int64_t start : {int64_t(0), prefix}) {
    TMpegAudioValues v;
    if (MpegTrailingTagsSize(file, start) > bytes.size()) __builtin_trap();
    if (!ReadMpegAudioValues(file, start, v)) continue;
    if ((v.Channels != 1 && v.Channels != 2) || v.SampleRate < 8000 || v.Layer != 3 || v.BitRate < 0 ||
        v.DurationMs == 0 || v.DurationMs < -1)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  const int64_t prefix = size > 0 ? int64_t(data[0] % 16) : 0;
  ReadAll(bytes, prefix);
  // The same with the end tags MediaInfo measures: an APEv2 footer whose size
  // comes from the input, a Lyrics3 v1 end and an ID3v1 tag.
  QByteArray ape("APETAGEX\xD0\x07\x00\x00", 12);
  for (int i = 0; i < 4; ++i) ape += char(size > size_t(1 + i) ? data[1 + i] : 0);
  ape += QByteArray(16, '\0');
  ReadAll(bytes + ape + "TAG" + QByteArray(125, 't'), prefix);
  ReadAll(bytes + "LYRICSEND" + "TAG" + QByteArray(125, 't'), prefix);
  return 0;
}
