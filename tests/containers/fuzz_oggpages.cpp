// The page layer over arbitrary bytes: walks, copies and renumbering, and
// the audio values read from a file's first and last pages.
#include "containers/OGGStream.h"
#include "containers/OggAudioValues.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  TMemoryStream source(bytes);
  TOGGStream pages(&source);
  TMemoryStream out;
  pages.GetPage(3, out);
  pages.GetPageData(1, out);
  source.SetPosition(0);
  TOggHeader h;
  while (source.Remaining() > 0 && pages.GetNextPageHeader(h, &out)) {
  }
  source.SetPosition(0);
  TOGGStream renumber(&source);
  TMemoryStream copy;
  renumber.ReNumberPages(5, source, copy);
  source.SetPosition(0);
  renumber.ReNumberPagesTheora(2, source, copy);
  TMemoryStream inPlace(bytes);
  TOGGStream own(&inPlace);
  own.ReNumberPages(0, 8, inPlace);
  // The bytes as packets: sizes predicted must be the sizes written.
  TMemoryStream tag(bytes), wrapped;
  const int64_t first = size > 2 ? (data[0] | data[1] << 8) : 0;
  TOGGStream pager(nullptr);
  pager.CreateTagStreamVorbis(first, tag, wrapped);
  if (wrapped.Size() != pager.CalculateWrappedStreamSizeVorbis(first, int64_t(size))) __builtin_trap();
  QBuffer file;
  file.setData(bytes);
  file.open(QIODevice::ReadOnly);
  TOggAudioValues values;
  if (ReadOggAudioValues(file, values) &&
      (values.Codec == nullptr || values.Channels <= 0 || values.SampleRate <= 0 || values.GranuleRate <= 0 ||
       values.LastGranule <= 0))
    __builtin_trap();
  return 0;
}
