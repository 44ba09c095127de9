#include "player/UnitPlaylistSaver.h"

#include "platform/core/SafeFile.h"

#include <algorithm>
#include <sys/eventfd.h>
#include <unistd.h>

bool WritePlaylistSnapshot(const TPlaylistSnapshot& snapshot) {
  return ReplaceFileContentFresh(snapshot.Path, FormatPlaylistRows(snapshot.Items, snapshot.Queue));
}

TPlaylistSaver::TPlaylistSaver(std::function<TPlaylistSnapshots(const std::set<const TPlayItemList*>&)> take,
                               std::function<void(const TPlaylistSnapshot&)> failed, QObject* parent, int delayMs,
                               TWrite write)
    : QObject(parent),
      FTake(std::move(take)),
      FFailed(std::move(failed)),
      FWrite(write ? std::move(write) : TWrite(WritePlaylistSnapshot)),
      FDelayMs(delayMs),
      FWrittenFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      FThread([this] { Run(); }) {
  FTimer.setSingleShot(true);
  connect(&FTimer, &QTimer::timeout, this, &TPlaylistSaver::Flush);
  if (FWrittenFd >= 0) {
    FWrittenNotifier = std::make_unique<QSocketNotifier>(FWrittenFd, QSocketNotifier::Read);
    connect(FWrittenNotifier.get(), &QSocketNotifier::activated, this, &TPlaylistSaver::Written);
  }
}

TPlaylistSaver::~TPlaylistSaver() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FWake.notify_one();
  FThread.join();
  FWrittenNotifier.reset();
  if (FWrittenFd >= 0) ::close(FWrittenFd);
}

void TPlaylistSaver::Changed(const TPlayItemList* playlist) {
  if (!playlist) return;
  FChanged.insert(playlist);
  Schedule();
}

void TPlaylistSaver::Schedule() {
  if (FChanged.empty() || FTimer.isActive()) return;  // a save is on its way and takes this change too
  // Never in the middle of a command: the timer runs once it has returned.
  const qint64 since = FLastSave.isValid() ? FLastSave.elapsed() : FDelayMs;
  FTimer.start(int(std::max<qint64>(0, FDelayMs - since)));
}

void TPlaylistSaver::Flush() {
  FTimer.stop();
  if (FChanged.empty()) return;
  {
    // One save at a time: the end of this one schedules the next, from
    // the rows as they are then.
    std::lock_guard<std::mutex> lock(FLock);
    if (FWriting) {
      if (FWrittenFd < 0) FTimer.start(FDelayMs);  // no word of its end: look again
      return;
    }
  }
  const std::set<const TPlayItemList*> changed = std::exchange(FChanged, {});
  TPlaylistSnapshots snapshots = FTake(changed);
  FLastSave.start();
  if (snapshots.empty()) return;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FWork = std::move(snapshots);
    FWriting = true;
  }
  FWake.notify_one();
}

void TPlaylistSaver::Cancel() {
  FTimer.stop();
  FChanged.clear();
  WaitForWrites();
  FLastSave.start();
}

void TPlaylistSaver::WaitForWrites() {
  std::unique_lock<std::mutex> lock(FLock);
  FDone.wait(lock, [this] { return !FWriting; });
}

// The saver's thread: the files, then the rows let go here as well.
void TPlaylistSaver::Run() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FStop || !FWork.empty(); });
    if (FWork.empty()) return;  // stopped, with everything written
    TPlaylistSnapshots work = std::exchange(FWork, {});
    lock.unlock();
    TPlaylistSnapshots failures;
    for (TPlaylistSnapshot& s : work)
      if (!FWrite(s))
        failures.push_back({s.Path, s.ListedPath, s.Name, {}, {}});
    work.clear();
    lock.lock();
    for (TPlaylistSnapshot& f : failures) FFailures.push_back(std::move(f));
    FWriting = false;
    FDone.notify_all();
    // Only a wake-up: what the window reads is under the lock.  It cannot
    // fail: the counter would have to reach its maximum first.
    const uint64_t one = 1;
    if (FWrittenFd >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(FWrittenFd, &one, sizeof one);
    }
  }
}

// On the window's thread, after the saver's thread ended a save.
void TPlaylistSaver::Written() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(FWrittenFd, &count, sizeof count);  // the wake-ups so far
  TPlaylistSnapshots failures;
  {
    std::lock_guard<std::mutex> lock(FLock);
    failures = std::exchange(FFailures, {});
  }
  for (const TPlaylistSnapshot& s : failures) FFailed(s);
  Schedule();
}
