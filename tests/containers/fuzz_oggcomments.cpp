// The Ogg comment reader over arbitrary bytes, with every accessor a caller uses.
#include "containers/OggVorbisAndOpusTagLibrary.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream source(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  TOpusTag tag;
  tag.ParsePlayTime = true;
  // The parity of the input's length picks the scan mode, so inputs of both kinds reach both
  // paths.
  tag.DeepOpusBitRateScan = size % 2 == 0;
  if (tag.LoadFromStream(source) != 0) return 0;
  for (const auto& f : tag.Frames) {
    f->GetAsText();
    QStringList list;
    f->GetAsList(list);
    TMemoryStream picture;
    TOpusVorbisCoverArtInfo info;
    // Results are ignored here and below: the calls only have to survive whatever frames the load
    // accepted.
    tag.GetCoverArtFromFrame(f->Index, picture, info);
  }
  tag.ReadFrameByNameAsText("TITLE");
  TMemoryStream built;
  tag.BuildTag(built, 3);
  return 0;
}
