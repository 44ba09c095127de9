// Load, then save into the same file, then load again: the save must give
// a file that loads and keeps every frame it wrote, byte for byte.
#include "metadata/ID3v2Library.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {
// One scratch folder per fuzzing process, removed with everything in it.
struct TScratch {
  QTemporaryDir Dir{QDir::tempPath() + QStringLiteral("/vv-fuzz-id3v2save-XXXXXX")};
  QString Path = Dir.path() + QStringLiteral("/in.mp3");
};

using TFrames = std::vector<std::pair<TFrameID, QByteArray>>;

TFrames WrittenFrames(const TID3v2Tag& tag) {
  TFrames frames;
  for (const auto& f : tag.Frames)
    if (ValidFrameID(f->ID) && !f->Body().isEmpty()) frames.emplace_back(f->ID, f->Body());
  return frames;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TScratch scratch;
  QDir(scratch.Dir.path()).removeRecursively();
  QDir().mkpath(scratch.Dir.path());
  QFile file(scratch.Path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
  file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  file.close();
  TID3v2Tag tag;
  if (tag.LoadFromFile(scratch.Path) != 0) return 0;
  tag.SetUnicodeText("TIT2", QStringLiteral("fuzz"));
  const TFrames before = WrittenFrames(tag);
  if (tag.SaveToFile(scratch.Path) != 0) return 0;
  TID3v2Tag again;
  if (again.LoadFromFile(scratch.Path) != 0 || WrittenFrames(again) != before) __builtin_trap();
  return 0;
}
