// The ".m3u"/".m3u8" and ".ppf" readers on arbitrary bytes, and a write of
// what they read.
#include "player/UnitPlaylistExchange.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QStringList paths = ParseM3UPlaylist(input);
  FormatM3ULines(paths, false);
  QStringList lines;
  for (const auto& e : ParsePpfPlaylist(input)) lines.append(PpfLine(*e));
  FormatPpfLines(lines);
  return 0;
}
