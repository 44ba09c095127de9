/*
 * Resolves the user's folders from the environment or Qt, makes directories through POSIX calls,
 * and opens profile files for reading. ReadProfileFile and ProfileWriteTarget both rely on
 * OpenProfileFile, which returns a descriptor they must close, or -1 with the reason in errno.
 * That errno alone separates an absent file from a refused one, so no call may come between the
 * failure and the test.
 */
#include "platform/ui/SystemFolders.h"

#include "platform/core/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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
  // applicationDirPath needs the application object; before there is one, the kernel's link to the
  // running binary answers.
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

bool ForceDirectories(const QString& path, unsigned mode) {
  if (path.isEmpty()) return false;
  QFileInfo info(path);
  if (info.isDir()) return true;
  const QString parent = info.absolutePath();
  // The root is its own parent, which ends the recursion.
  if (parent != info.absoluteFilePath() && !QFileInfo(parent).isDir() && !ForceDirectories(parent, 0755))
    return false;
  const QByteArray native = QFile::encodeName(info.absoluteFilePath());
  // EEXIST passes, as another process may have made the directory since the check. mkdir's mode is
  // cut by the umask, so chmod sets the full bits.
  if (::mkdir(native.constData(), mode) != 0 && errno != EEXIST) return false;
  ::chmod(native.constData(), mode);
  return QFileInfo(path).isDir();
}

bool IsPrivateDirectory(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  // Mode 0700 passes; 0750 leaves 050 under the mask and fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

namespace {
// Opens what path names as a regular file beside it; -1 with errno set
// otherwise (ENOENT only when nothing is there).
int OpenProfileFile(const QString& path, struct stat* st) {
  const QFileInfo info(path);
  struct stat own {};
  // lstat also succeeds on a dangling link, so such a link does not end as ENOENT.
  if (::lstat(QFile::encodeName(info.absoluteFilePath()).constData(), &own) != 0) return -1;
  const QString real = RegularFileInFolder(info.absolutePath(), info.absoluteFilePath());
  if (real.isEmpty()) {
    errno = EPERM;
    return -1;
  }
  const int fd = ::open(QFile::encodeName(real).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) errno = EPERM;  // it was there a moment ago
    return -1;
  }
  // Checks the opened file itself, since the name may lead elsewhere by now.
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = EPERM;
    return -1;
  }
  return fd;
}
}  // namespace

TProfileRead ReadProfileFile(const QString& path, qint64 maxBytes, QByteArray* content, bool* cut) {
  content->clear();
  if (cut) *cut = false;
  struct stat st {};
  const int fd = OpenProfileFile(path, &st);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? TProfileRead::Missing : TProfileRead::Refused;
  maxBytes = std::max<qint64>(maxBytes, 0);
  // One byte more than the cap tells a longer file, also one that grew.
  const qint64 want = std::min<qint64>(std::max<qint64>(st.st_size, 0), maxBytes) + 1;
  // With a cap of 100, a file of 250 bytes gets 101 and is cut to 100; one of 40 gets 41, and the
  // spare byte lets the next read report the end without growing the buffer.
  content->resize(qsizetype(want));
  qint64 got = 0;
  bool ok = true;
  while (got < maxBytes + 1) {
    if (got == content->size()) content->resize(qsizetype(std::min<qint64>(got * 2 + 4096, maxBytes + 1)));
    const ssize_t n = ::read(fd, content->data() + got, size_t(content->size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    got += n;
  }
  ::close(fd);
  if (!ok) {
    content->clear();
    return TProfileRead::Refused;
  }
  if (got > maxBytes) {
    got = maxBytes;
    if (cut) *cut = true;
  }
  content->resize(qsizetype(got));
  return TProfileRead::Read;
}

QString ProfileWriteTarget(const QString& path) {
  const QFileInfo info(path);
  const QString real = RegularFileInFolder(info.absolutePath(), info.absoluteFilePath());
  if (real.isEmpty()) return {};
  struct stat st {};
  const int fd = OpenProfileFile(real, &st);
  if (fd >= 0) {
    ::close(fd);
    return real;
  }
  // ENOENT means the name is free, so a new file may be made there.
  return errno == ENOENT ? real : QString();
}
