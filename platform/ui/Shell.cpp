/*
 * Opens a target with the desktop's handler, as an address or a local path.
 */
#include "platform/ui/Shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

bool ShellOpen(const QString& target) {
  const QUrl url(target);
  // A drive letter parses as a one-letter scheme, hence the size test.
  const bool isAddress = url.isValid() && url.scheme().size() > 1 && !QDir::isAbsolutePath(target);
  return QDesktopServices::openUrl(isAddress ? url : QUrl::fromLocalFile(target));
}
