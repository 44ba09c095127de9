// WMA load then save through the metadata editor, on a file in a temporary
// folder; what a save wrote must load again.
#include "containers/WMATagLibrary.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QTemporaryDir& Folder() {
  static QTemporaryDir dir;  // removed with its files when the fuzzer exits
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = Folder().filePath(QStringLiteral("f.wma"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
  file.write(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  file.close();
  TWMATag tag;
  if (tag.LoadFromFile(path) == WMATAGLIBRARY_SUCCESS) {
    for (int i = 0; i < tag.Count(); ++i) {
      TMemoryStream picture;
      QString mime, description;
      uint8_t type = 0;
      tag.GetCoverArtFromFrame(i, picture, mime, type, description);
      tag.Frames[static_cast<size_t>(i)]->GetAsText();
    }
    tag.SetTextFrameText(QStringLiteral("Title"), QStringLiteral("Fuzzed"));
    tag.SetAsInteger(QStringLiteral("WM/TrackNumber"), 3, WMT_TYPE_DWORD);
    TMemoryStream cover(QByteArray(100, 'c'));
    tag.AddCoverArtFrame(&cover, QStringLiteral("image/png"), 3, QStringLiteral("f"));
    if (tag.SaveToFile(path) == WMATAGLIBRARY_SUCCESS) {
      TWMATag back;
      if (back.LoadFromFile(path) != WMATAGLIBRARY_SUCCESS || back.ReadFrameByNameAsText("Title") != "Fuzzed")
        std::abort();
    }
  }
  QFile::remove(path);
  return 0;
}
