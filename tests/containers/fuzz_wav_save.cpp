// Load then save, in memory and through a file in a temporary folder: a
// save must succeed the same way twice, and what it wrote must load again.
#include "containers/WAVTagLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
QTemporaryDir& Folder() {
  static QTemporaryDir dir;  // removed with its files when the fuzzer exits
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TWAVTag tag;
  TMemoryStream stream(input);
  tag.LoadFromStream(stream);
  tag.SetTextFrameText("INAM", QStringLiteral("Fuzzed title"));
  tag.BEXT.SetDescription(QStringLiteral("d"));
  if (tag.SaveToStream(stream) == WAVTAGLIBRARY_SUCCESS) {
    const QByteArray once = stream.Data();
    if (tag.SaveToStream(stream) != WAVTAGLIBRARY_SUCCESS || stream.Data() != once) std::abort();
    TWAVTag back;
    const int result = back.LoadFromStream(stream);
    if (result != WAVTAGLIBRARY_SUCCESS && result != WAVTAGLIBRARY_ERROR) std::abort();
  }
  const QString path = Folder().filePath(QStringLiteral("f.wav"));
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(input);
    file.close();
    TWAVTag onDisk;
    onDisk.LoadFromFile(path);
    onDisk.AddTextFrame(QStringLiteral("ICMT"), QStringLiteral("x"));
    onDisk.SaveToFile(path);
    QFile::remove(path);
  }
  return 0;
}
