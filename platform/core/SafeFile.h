#pragma once
// Replacing a user's file without ever leaving it half written: the new
// content goes to a temporary file beside the target (created exclusively,
// never through a link), every write is checked, the file is synced, given
// the target's mode and renamed over the target.  On any failure the
// temporary file is removed and the target stays as it was.

#include "platform/core/Stream.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace FileFault {
enum class Op { Write, Sync, Rename };
// Test seam: the hook is asked before every checked write, sync and rename
// of the file layer; true makes that operation fail.
using Hook = std::function<bool(Op)>;
void SetHook(Hook hook);
bool Fail(Op op);

// Fails the k-th operation of the given kind (1-based) while alive.
class TScopedFault {
 public:
  TScopedFault(Op op, int k);
  ~TScopedFault();
  bool Fired() const { return *FFired; }

 private:
  std::shared_ptr<bool> FFired;
};
}  // namespace FileFault

// The file a path finally names, with symbolic links resolved; the path
// itself when it does not exist.
QString ResolveTarget(const QString& path);

// The file that path names directly inside folder, for reading or
// replacing it: a link counts only when it leads to a regular file directly
// inside folder, and a missing file is named as it would be made there.
// Empty for a relative path, a file elsewhere, a folder, a device, a FIFO.
QString RegularFileInFolder(const QString& folder, const QString& path);

// The whole content of a regular file, never blocking on a FIFO or device
// and never following a link at the last step; false when it is no
// regular file or cannot be read.
bool ReadRegularFile(const QString& path, QByteArray* content);
// The same, handed to sink piece by piece as it is read, for files too
// large to hold whole.  false when it is no regular file or a read fails
// (sink may have had pieces by then).
bool ReadRegularFileInPieces(const QString& path, const std::function<void(QByteArrayView)>& sink);

// Removes what a save through a fresh temporary name leaves in folder when
// the program ends in the middle of it: regular files (no links) directly
// inside folder named "<name>.<6 of a-z, 0-9>.tmp" where <name> ends with
// one of targetEndings.  Anything else stays.  The count removed.
int RemoveStaleTempFiles(const QString& folder, const QStringList& targetEndings);

// Creates path exclusively (O_EXCL, O_NOFOLLOW, close-on-exec, mode 0600).
// -1 when it exists or cannot be made.
int CreateExclusive(const QString& path);

class TReplaceFile {
 public:
  // Open() makes a fresh temporary name beside the resolved target: its
  // whole file name, a random part and ".tmp" ("song.mp3.k3x9q2.tmp"), so
  // a file left behind by an earlier crash never blocks a save.
  explicit TReplaceFile(const QString& target);
  // tempPath is created beside the resolved target by Open().
  TReplaceFile(const QString& target, const QString& tempPath);
  ~TReplaceFile();
  TReplaceFile(const TReplaceFile&) = delete;
  TReplaceFile& operator=(const TReplaceFile&) = delete;

  // Temporary name made by appending suffix to the resolved target.
  static QString TempNameWithSuffix(const QString& target, const QString& suffix);

  bool Open();
  TStream& Stream() { return *FStream; }
  bool Write(const QByteArray& bytes) { return FStream && FStream->WriteBuffer(bytes); }
  // Syncs, copies the target's mode and renames over the resolved target.
  bool Commit();
  // Removes the temporary file (also done by the destructor unless committed).
  void Abort();

  const QString& TempPath() const { return FTempPath; }
  const QString& Target() const { return FTarget; }

 private:
  QString FTarget;  // resolved
  QString FTempPath;
  QFile FFile;
  std::unique_ptr<TStream> FStream;
  bool FCreated = false;
  bool FCommitted = false;
  bool FFreshName = false;
};

// Whole-content replacement through a temporary file named tempPath.
bool ReplaceFileContent(const QString& target, const QString& tempPath, const QByteArray& content);

// The same with a fresh temporary name beside the target (for our own data
// files, whose temporary name nobody else relies on).
bool ReplaceFileContentFresh(const QString& target, const QByteArray& content);

// Advisory lock that our own processes see (open file description lock).
bool TryLockFile(int fd, bool exclusive);

// Opens path while keeping other writers out (the Windows share mode "deny
// write"): reading takes a shared lock, writing (which creates a missing
// file) an exclusive one, so our own readers and writers see each other.
// nullptr when the file cannot be opened or the lock is held.
std::unique_ptr<TFileStream> OpenDenyWriters(const QString& path, QIODevice::OpenMode mode = QIODevice::ReadOnly);

// Windows sharing modes of the tag libraries, emulated with the OFD lock
// above: readers and "others may read" writers hold a shared lock, an
// exclusive open fails while anyone of ours holds the file.
enum class TShareMode { DenyWrite, Exclusive };
// nullptr when the file cannot be opened or the lock is not granted.  A
// read-only open reads ahead (TReadAheadFileStream).
std::unique_ptr<TStream> OpenShared(const QString& path, QIODevice::OpenMode mode, TShareMode share);

// "Reset the attributes" of a file: makes it writable for its owner.
bool ResetAttributes(const QString& path);
