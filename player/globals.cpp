/*
 * Reads the branding file line by line and fills the INI only once every line has decoded, so a
 * failure leaves the INI untouched.
 */
#include "player/globals.h"

#include "player/UtilFuncs.h"
#include "platform/ui/IniFiles.h"

#include <QFile>

TGlobalVars GlobalVars;

bool LoadBrandingFile(const QString& path, TMemIniFile& ini) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QStringList lines;
  // A newline at the end of the file yields one more, empty piece, which is decoded too.
  for (QByteArray line : f.readAll().split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    bool ok = false;
    lines << DecodeBrandingLine(QString::fromLatin1(line), &ok);
    if (!ok) return false;
  }
  ini.SetStrings(lines);
  return true;
}
