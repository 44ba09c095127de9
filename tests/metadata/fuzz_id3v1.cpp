// The ID3v1 and Lyrics3 readers and writers on arbitrary bytes.
#include "metadata/ID3v1Library.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TMemoryStream stream(input);
  TID3v1Tag tag;
  tag.LoadFromStream(stream);
  tag.LoadLyricsTag(stream);
  tag.GetLyrics();
  TMemoryStream copy(input);
  tag.LyricsTagSaveToStream(copy);
  tag.SaveToStream(copy);
  return 0;
}
