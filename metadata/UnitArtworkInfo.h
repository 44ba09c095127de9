#pragma once
// One short line about a picture from MediaInfo: format, size and bit
// depth, lower case ("jpeg, 600x600, 24 bits").

#include "platform/core/Stream.h"

#include <QString>

class TArtworkInfo {
 public:
  const QString& FileName() const { return FFileName; }
  void SetFileName(const QString& Value) { FFileName = Value; }
  const QString& AppData() const { return FAppDataFolder; }
  void SetAppData(const QString& Value) { FAppDataFolder = Value; }

  // Empty when MediaInfo gives no handle; empty parts when it cannot
  // describe the file (", x, ").
  QString InfoStr() const;
  // Writes the whole stream to "tmp" in AppData and describes that file.
  QString ReadFromStream(TStream& Stream);

 private:
  QString FFileName;
  QString FAppDataFolder;  // the profile folder
};
