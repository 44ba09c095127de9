// The FLAC reader (native and Ogg) over arbitrary bytes, pictures included.
#include "containers/FlacTagLibrary.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream source(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  TFlacTag tag;
  tag.LoadFromStream(source);
  tag.ReadFrameByNameAsText("ARTIST");
  tag.Playtime();
  tag.Ratio();
  for (int32_t i = 0; i < tag.CoverArtCount(); ++i) {
    TMemoryStream picture;
    TFlacTagCoverArtInfo info;
    tag.GetCoverArt(i, picture, info);
    if (tag.GetCoverArtInfoPointer(i, info)) {
      volatile char sum = 0;  // every byte the pointer claims must be readable
      for (uint32_t b = 0; b < info.SizeOfPictureData; ++b) sum = char(sum + info.PictureData[b]);
    }
  }
  tag.CalculateTagSize(true);
  return 0;
}
