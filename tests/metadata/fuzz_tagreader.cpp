// The tag reader's whole chain on an arbitrary file.
#include "metadata/UnitTagReader.h"

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace {
// One scratch file per fuzzing process, removed when it ends.
struct TScratch {
  QString Path = QDir::tempPath() + QStringLiteral("/vv-fuzz-tagreader-%1.mp3").arg(::getpid());
  ~TScratch() { QFile::remove(Path); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TScratch scratch;
  const QString& path = scratch.Path;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
  file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  file.close();
  TTagReader reader;
  reader.ReadTags(path);
  reader.ReadArtwork(path);
  reader.ReadTags2(path);
  reader.ReadTagsForWendrakeList(path);
  // As an add reads it: the pictures' bytes left unread, the same titles.
  TTagReader list;
  list.SetReadPictures(false);
  const auto listed = list.ReadTags(path);
  const auto whole = reader.ReadTags(path);
  if (listed->Title() != whole->Title() || listed->Artist() != whole->Artist() || listed->Album() != whole->Album())
    __builtin_trap();
  return 0;
}
