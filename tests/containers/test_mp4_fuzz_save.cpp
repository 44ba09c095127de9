// Fuzz target: load, change the items, save to a file, load again.  A
// failed save must leave the file exactly as it was, and no temporary file.
#include "containers/MP4TagLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QTemporaryDir& Folder() {
  static QTemporaryDir dir;  // removed with everything in it at exit
  return dir;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString path = Folder().filePath("f.m4a");
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
    f.write(input);
  }
  TMP4Tag tag;
  tag.LoadFromFile(path);
  const QString title = QStringLiteral("fuzzed title");
  tag.SetText(QString(QChar(0xA9)) + "nam", title);
  if (size > 0 && (data[0] & 1)) tag.SetGenre("Rock");
  if (size > 1 && (data[1] & 1)) tag.PaddingToWrite = data[1];
  const bool keepPadding = size > 2 && (data[2] & 1);
  const int saved = tag.SaveToFile(path, keepPadding);
  if (!QDir(Folder().path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty()) abort();
  if (saved != 0) {
    if (ReadAll(path) != input) abort();
    return 0;
  }
  TMP4Tag back;
  const int loaded = back.LoadFromFile(path);
  if (loaded != 0 && loaded != 1) abort();
  if (loaded == 0 && back.FindAtom(QString(QChar(0xA9)) + "nam") && back.GetText(QString(QChar(0xA9)) + "nam") != title)
    abort();
  return 0;
}
