/*
 * Replaces files through a temporary copy, reads and locks them with checks on the opened
 * descriptor, and clears up temporary files left behind. A save runs Open, Write, Commit on one
 * TReplaceFile: the bytes go to an exclusively created file, which is synced and then renamed over
 * the resolved target. A step that fails ends in Abort, directly or through the destructor. The
 * fault hook is state shared by the whole process, which Commit asks before its sync and its
 * rename. Locks belong to the open file, so they last as long as the stream that holds it.
 */
#include "platform/core/SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace FileFault {
namespace {
std::mutex gHookLock;
Hook gHook;
}  // namespace

void SetHook(Hook hook) {
  std::lock_guard<std::mutex> lock(gHookLock);
  gHook = std::move(hook);
}

// The hook is copied under the lock and called outside it, so a hook may itself call SetHook
// without deadlock. With no hook set nothing fails.
bool Fail(Op op) {
  Hook hook;
  {
    std::lock_guard<std::mutex> lock(gHookLock);
    hook = gHook;
  }
  return hook && hook(op);
}

// The counter and the fired flag are shared with the hook, so copies of it made by Fail count
// together. With k = 2 the first matching operation passes, the second fails and later ones pass
// again.
TScopedFault::TScopedFault(Op op, int k) : FFired(std::make_shared<bool>(false)) {
  auto count = std::make_shared<int>(0);
  auto fired = FFired;
  SetHook([op, k, count, fired](Op o) {
    if (o != op) return false;
    if (++*count == k) {
      *fired = true;
      return true;
    }
    return false;
  });
}

// Clears whatever hook is set, so scoped faults do not nest: an inner one ending leaves none for
// the outer.
TScopedFault::~TScopedFault() { SetHook(nullptr); }
}  // namespace FileFault

QString ResolveTarget(const QString& path) {
  QFileInfo info(path);
  if (info.isSymLink()) {
    const QString real = info.canonicalFilePath();
    // A dangling link has no canonical path and falls through to the link's own path.
    if (!real.isEmpty()) return real;
  }
  return info.absoluteFilePath();
}

QString RegularFileInFolder(const QString& folder, const QString& path) {
  if (!QDir::isAbsolutePath(path)) return {};
  const QString dir = QFileInfo(folder).canonicalFilePath();
  const QFileInfo info(path);
  const QString name = info.fileName();
  if (dir.isEmpty() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return {};
  // Both folders are compared in canonical form, so a path reaching the folder through a link
  // still matches.
  if (QFileInfo(info.absolutePath()).canonicalFilePath() != dir) return {};
  const QString candidate = dir + QLatin1Char('/') + name;
  struct stat st {};
  // Only a missing file may be named without existing; any other lstat error refuses the path.
  if (::lstat(QFile::encodeName(candidate).constData(), &st) != 0) return errno == ENOENT ? candidate : QString();
  if (S_ISREG(st.st_mode)) return candidate;
  if (!S_ISLNK(st.st_mode)) return {};
  // A dangling link would make its target on the first save.
  const QString target = QFileInfo(candidate).canonicalFilePath();
  if (target.isEmpty() || QFileInfo(target).absolutePath() != dir) return {};
  if (::lstat(QFile::encodeName(target).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return target;
}

bool ReadRegularFileInPieces(const QString& path, const std::function<void(QByteArrayView)>& sink) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The type is checked on the open descriptor, so the file checked is the one read, even if the
  // path is changed meanwhile.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // The view points into buf, which the next read overwrites: sink must copy what it wants to
    // keep.
    sink(QByteArrayView(buf, n));
  }
  ::close(fd);
  return ok;
}

bool ReadRegularFile(const QString& path, QByteArray* content) {
  content->clear();
  const bool ok = ReadRegularFileInPieces(path, [content](QByteArrayView piece) { content->append(piece); });
  if (!ok) content->clear();
  return ok;
}

int CreateExclusive(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  return ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool TryLockFile(int fd, bool exclusive) {
  struct flock fl {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // Length 0 from offset 0 covers the whole file, however far it grows.
  fl.l_len = 0;
  // F_OFD_SETLK returns at once instead of waiting. Two separate opens conflict even within one
  // process.
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

namespace {
// Tries before giving up when every fresh name happens to be taken.
constexpr int kFreshNameAttempts = 64;

QString FreshTempName(const QString& resolved) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QString part;
  for (int i = 0; i < 6; ++i) part += QLatin1Char(kDigits[QRandomGenerator::global()->bounded(36)]);
  const QString suffix = QLatin1Char('.') + part + QStringLiteral(".tmp");
  const qsizetype slash = resolved.lastIndexOf(QLatin1Char('/'));
  QByteArray name = QFile::encodeName(resolved.mid(slash + 1));
  // A name is at most NAME_MAX bytes: a long one's temporary name keeps as
  // much of it as fits, cut before a whole character.
  const qsizetype room = NAME_MAX - suffix.size();
  if (name.size() <= room) return resolved + suffix;
  // The suffix takes 11 bytes, leaving room for 244 when NAME_MAX is 255. If byte 244 continues a
  // UTF-8 character, the cut moves back to that character's first byte, so no half character
  // stays.
  qsizetype cut = room;
  while (cut > 0 && (uchar(name.at(cut)) & 0xC0) == 0x80) --cut;
  name.truncate(cut);
  return resolved.left(slash + 1) + QFile::decodeName(name) + suffix;
}
}  // namespace

int RemoveStaleTempFiles(const QString& folder, const QStringList& targetEndings) {
  // For "song.mp3.k3x9q2.tmp" the capture is "song.mp3", which is then held against the endings.
  static const QRegularExpression kFresh(QStringLiteral("^(.+)\\.[a-z0-9]{6}\\.tmp$"));
  int removed = 0;
  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const QRegularExpressionMatch m = kFresh.match(name);
    if (!m.hasMatch()) continue;
    const QString target = m.captured(1);
    if (std::none_of(targetEndings.begin(), targetEndings.end(),
                     [&](const QString& e) { return target.endsWith(e, Qt::CaseInsensitive); }))
      continue;
    const QByteArray native = QFile::encodeName(dir.filePath(name));
    struct stat st {};
    // The folder listing also gives links to files; lstat looks at the entry itself, so those are
    // skipped.
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(native.constData()) == 0) ++removed;
  }
  return removed;
}

TReplaceFile::TReplaceFile(const QString& target) : FTarget(ResolveTarget(target)), FFreshName(true) {}

TReplaceFile::TReplaceFile(const QString& target, const QString& tempPath)
    : FTarget(ResolveTarget(target)), FTempPath(tempPath) {}

TReplaceFile::~TReplaceFile() {
  if (!FCommitted) Abort();
}

QString TReplaceFile::TempNameWithSuffix(const QString& target, const QString& suffix) {
  return ResolveTarget(target) + suffix;
}

bool TReplaceFile::Open() {
  int fd = -1;
  if (FFreshName) {
    for (int attempt = 0; attempt < kFreshNameAttempts && fd < 0; ++attempt) {
      FTempPath = FreshTempName(FTarget);
      fd = CreateExclusive(FTempPath);
      // Only a taken name is worth another try; other errors, such as a missing folder, would come
      // back each time.
      if (fd < 0 && errno != EEXIST) break;
    }
  } else {
    fd = CreateExclusive(FTempPath);
  }
  if (fd < 0) return false;
  // Set only once our own create succeeded, so Abort never removes a file that already had this
  // name.
  FCreated = true;
  // Unbuffered, so QFile holds back no bytes that the fsync in Commit would miss. From here FFile
  // owns the descriptor.
  if (!FFile.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    Abort();
    return false;
  }
  FStream = std::make_unique<TStream>(&FFile);
  return true;
}

bool TReplaceFile::Commit() {
  if (!FCreated || !FFile.isOpen()) return false;
  const int fd = FFile.handle();
  // The sync comes before the rename; otherwise a crash could leave the target's name on content
  // that never reached the disk.
  if (FileFault::Fail(FileFault::Op::Sync) || ::fsync(fd) != 0) {
    Abort();
    return false;
  }
  struct stat st {};
  // A target that does not exist yet gives no mode to copy, and the new file keeps its owner-only
  // one.
  if (::stat(QFile::encodeName(FTarget).constData(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  // The stream works on FFile, so it goes before the file is closed.
  FStream.reset();
  FFile.close();
  if (FileFault::Fail(FileFault::Op::Rename) ||
      ::rename(QFile::encodeName(FTempPath).constData(), QFile::encodeName(FTarget).constData()) != 0) {
    Abort();
    return false;
  }
  FCommitted = true;
  return true;
}

void TReplaceFile::Abort() {
  FStream.reset();
  if (FFile.isOpen()) FFile.close();
  if (FCreated) {
    ::unlink(QFile::encodeName(FTempPath).constData());
    FCreated = false;
  }
}

bool ReplaceFileContent(const QString& target, const QString& tempPath, const QByteArray& content) {
  TReplaceFile replace(target, tempPath);
  // A failed step stops the chain, and the destructor then removes the temporary file.
  return replace.Open() && replace.Write(content) && replace.Commit();
}

bool ReplaceFileContentFresh(const QString& target, const QByteArray& content) {
  TReplaceFile replace(target);
  return replace.Open() && replace.Write(content) && replace.Commit();
}

std::unique_ptr<TFileStream> OpenDenyWriters(const QString& path, QIODevice::OpenMode mode) {
  auto stream = TFileStream::Open(path, mode);
  if (!stream || !TryLockFile(stream->File().handle(), mode.testFlag(QIODevice::WriteOnly))) return nullptr;
  return stream;
}

std::unique_ptr<TStream> OpenShared(const QString& path, QIODevice::OpenMode mode, TShareMode share) {
  const bool exclusive = share == TShareMode::Exclusive;
  // An exact comparison: read-only with any further flag takes the plain stream below.
  if (mode == QIODevice::ReadOnly) {
    auto reader = TReadAheadFileStream::Open(path);
    if (!reader || !TryLockFile(reader->Handle(), exclusive)) return nullptr;
    return reader;
  }
  auto stream = TFileStream::Open(path, mode);
  if (!stream || !TryLockFile(stream->File().handle(), exclusive)) return nullptr;
  return stream;
}

bool ResetAttributes(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::stat(native.constData(), &st) != 0) return false;
  if (st.st_mode & S_IWUSR) return true;
  // Adds only the owner's write bit and keeps the rest: 0444 becomes 0644.
  return ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}
