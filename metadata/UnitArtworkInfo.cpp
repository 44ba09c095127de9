/*
 * Describes an image through MediaInfo, which is given a file name, so a picture held in a stream
 * is first written to a scratch file.
 */
#include "metadata/UnitArtworkInfo.h"

#include "metadata/UnitImageResize.h"
#include "platform/core/MediaInfoDll.h"

#include <QDir>
#include <QFile>

QString TArtworkInfo::InfoStr() const {
  const MediaInfoHandle handle = MediaInfo_New();
  if (!handle) return QString();
  MediaInfo_Open(handle, FFileName);
  MediaInfo_Option(handle, QStringLiteral("Complete"), QString());
  const auto get = [&](const char* parameter) {
    return MediaInfo_Get(handle, MediaInfo_Stream_Image, 0, QLatin1String(parameter));
  };
  const QString info = get("Format") + QStringLiteral(", ") + get("Width") + QLatin1Char('x') + get("Height") +
                       QStringLiteral(", ") + get("BitDepth/String");
  MediaInfo_Close(handle);
  MediaInfo_Delete(handle);
  return info.toLower();
}

QString TArtworkInfo::ReadFromStream(TStream& Stream) {
  const QString tmp = QDir(FAppDataFolder).filePath(QStringLiteral("tmp"));
  // The old copy goes first, so that a stream too big to be written is not described by the
  // previous picture.
  QFile::remove(tmp);
  Stream.SetPosition(0);
  // A picture too big to show is not copied either.
  if (Stream.Size() <= kMaxPictureBytes) WriteCoverFile(tmp, Stream.ReadBytes(Stream.Size()));
  // Stays set afterwards: a later InfoStr describes this copy until the name is changed.
  FFileName = tmp;
  return InfoStr();
}
