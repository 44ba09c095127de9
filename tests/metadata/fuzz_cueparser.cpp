// The cue sheet parser on arbitrary bytes.
#include "metadata/UnitCueParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TCueSplitter splitter(QStringLiteral("/music/sheet.cue"), input);
  splitter.SetFileDuration(int32_t(size) * 1000);
  splitter.SongFileName();
  splitter.ParseCueSheet();
  splitter.CueTracksInfos();
  return 0;
}
