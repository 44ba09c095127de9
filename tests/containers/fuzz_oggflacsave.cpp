// Load, change and save arbitrary files with both libraries, in a folder of
// our own that is emptied after every input and removed at the end.
#include "containers/FlacTagLibrary.h"
#include "containers/OggVorbisAndOpusTagLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

namespace {
QTemporaryDir& Folder() {
  static QTemporaryDir folder;  // removed with its files at exit
  return folder;
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

void Empty(QTemporaryDir& folder) {
  QDir dir(folder.path());
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QTemporaryDir& folder = Folder();
  if (!folder.isValid()) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString path = folder.filePath("input");
  Write(path, bytes);
  TOpusTag ogg;
  if (ogg.LoadFromFile(path) == 0) {
    ogg.AddTextFrame("TITLE", QString(int(size % 5000), u't'));
    if (ogg.SaveToFile(path) == 0 && ogg.LoadFromFile(path) != 0) __builtin_trap();  // we wrote what we cannot read
  }
  Write(path, bytes);
  TFlacTag flac;
  if (flac.LoadFromFile(path) == 0) {
    flac.AddTextTag("TITLE", QString(int(size % 5000) + 1, u't'));
    flac.ForceReWrite = size % 3 == 0;
    if (flac.SaveToFile(path) == 0 && flac.LoadFromFile(path) != 0) __builtin_trap();
  }
  TMemoryStream stream(bytes);
  TFlacTag streamed;
  if (streamed.LoadFromStream(stream) == 0) streamed.SaveToStream(stream);
  Empty(folder);
  return 0;
}
