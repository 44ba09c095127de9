#include "platform/ui/SystemFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

QString GetAppDataFolder() {
  const QByteArray env = qgetenv("XDG_CONFIG_HOME");
  if (!env.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(env)))
    return QDir::cleanPath(QString::fromLocal8Bit(env));
  return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.config"));
}

QString GetDocumentsFolder() {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return docs.isEmpty() ? QDir::homePath() : docs;
}

QString GetRuntimeFolder() {
  const QByteArray env = qgetenv("XDG_RUNTIME_DIR");
  if (!env.isEmpty()) return QDir::cleanPath(QString::fromLocal8Bit(env));
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString GetProgramFolder() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

bool ForceDirectories(const QString& path, unsigned mode) {
  if (path.isEmpty()) return false;
  QFileInfo info(path);
  if (info.isDir()) return true;
  const QString parent = info.absolutePath();
  if (parent != info.absoluteFilePath() && !QFileInfo(parent).isDir() && !ForceDirectories(parent, 0755))
    return false;
  const QByteArray native = QFile::encodeName(info.absoluteFilePath());
  if (::mkdir(native.constData(), mode) != 0 && errno != EEXIST) return false;
  ::chmod(native.constData(), mode);
  return QFileInfo(path).isDir();
}

bool IsPrivateDirectory(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
