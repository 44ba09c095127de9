#pragma once
// Saves a playlist soon after the window changed it, so that what the
// window shows survives a crash: a lone change once the command that made
// it has returned, a burst of changes at most every kDelayMs.  The window
// only takes a snapshot of the rows (their texts are shared, not copied);
// the file is made and written on the saver's own thread.

#include "player/UnitPlaylistFiles.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// A playlist as it was when the snapshot was taken: the saver's thread
// sees nothing else of the window's state.
struct TPlaylistSnapshot {
  QString Path;        // the file to replace, checked by the window
  QString ListedPath;  // as the index names it, for the error line
  QString Name;        // the playlist's
  TPlayItemRows Items;
  TQueueList Queue;
};
using TPlaylistSnapshots = std::vector<TPlaylistSnapshot>;

// The snapshot's file, whole or not at all (written beside the old one,
// synced and renamed over it).
bool WritePlaylistSnapshot(const TPlaylistSnapshot& snapshot);

class TPlaylistSaver : public QObject {
 public:
  static constexpr int kDelayMs = 250;  // at most four saves a second

  using TWrite = std::function<bool(const TPlaylistSnapshot&)>;
  // take makes the snapshots of the playlists whose entry lists it is
  // given (on the window's thread); failed reports a snapshot that could
  // not be written (on the window's thread too); write makes and writes
  // the file on the saver's thread (WritePlaylistSnapshot unless given).
  TPlaylistSaver(std::function<TPlaylistSnapshots(const std::set<const TPlayItemList*>&)> take,
                 std::function<void(const TPlaylistSnapshot&)> failed, QObject* parent = nullptr,
                 int delayMs = kDelayMs, TWrite write = {});
  // Writes what it was given before it goes.
  ~TPlaylistSaver() override;
  // A playlist (known by its entry list) changed.
  void Changed(const TPlayItemList* playlist);
  // The pending saves' snapshots, now, to the thread (after the save it
  // is writing, if any).
  void Flush();
  // Everything is about to be saved by the caller: nothing is pending,
  // and the thread's save, if any, has ended (so it cannot replace a
  // newer file).
  void Cancel();
  bool Pending() const { return !FChanged.empty(); }
  // Until the thread has written what it was given.
  void WaitForWrites();

 private:
  void Schedule();
  void Run();
  void Written();

  std::function<TPlaylistSnapshots(const std::set<const TPlayItemList*>&)> FTake;
  std::function<void(const TPlaylistSnapshot&)> FFailed;
  TWrite FWrite;
  std::set<const TPlayItemList*> FChanged;
  QTimer FTimer;
  QElapsedTimer FLastSave;  // invalid until the first save
  int FDelayMs;

  std::mutex FLock;
  std::condition_variable FWake;      // work or the end
  std::condition_variable FDone;      // the work was written
  TPlaylistSnapshots FWork;           // guarded by FLock
  bool FWriting = false;              // guarded by FLock: FWork given and not yet written
  bool FStop = false;                 // guarded by FLock
  TPlaylistSnapshots FFailures;       // guarded by FLock: not written, not yet reported
  int FWrittenFd;                     // eventfd: the thread ended a save
  std::unique_ptr<QSocketNotifier> FWrittenNotifier;
  std::thread FThread;                // last: starts once the rest is made
};
