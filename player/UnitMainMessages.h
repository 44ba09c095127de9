#pragma once
// The main window's life as one state, and the loops that handle pending
// messages while they run.  Neither needs a window: the form owns one
// guard, and each of its pumping loops one scope.

#include "platform/win/Windows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <functional>
#include <utility>
#include <vector>

// Made, shown, closing, going: each stage decides what the window still
// does with the messages that its own loops and other threads hand it.
class TWindowMessageGuard {
 public:
  // Each Begin is true only the first time its stage is reached; a later
  // stage skips the earlier ones (a window closed before it was shown is
  // never shown).
  bool BeginShow() { return Enter(TStage::Running); }
  // From the first step of the close: messages that would start, show or
  // fetch something are dropped.
  bool BeginClose() { return Enter(TStage::Closing); }
  // From the first step of the destruction nothing is handled, and no pump
  // runs the form's timers or queued calls: the state they use is freed.
  bool BeginDestroy() { return Enter(TStage::Destroying); }

  bool Shown() const { return FStage != TStage::NotShown; }
  bool Closed() const { return FStage >= TStage::Closing; }
  bool Destroyed() const { return FStage == TStage::Destroying; }
  // Made or shown, and not closing yet.
  bool Running() const { return FStage <= TStage::Running; }
  // Hub messages until the close; the radio thread's synchronous calls
  // also while closing, as the close waits for that thread.
  bool Handles(UINT msg, UINT radioSyncMsg) const {
    return Running() || (FStage == TStage::Closing && msg == radioSyncMsg);
  }

 private:
  enum class TStage { NotShown, Running, Closing, Destroying };
  bool Enter(TStage stage) {
    if (FStage >= stage) return false;
    FStage = stage;
    return true;
  }
  TStage FStage = TStage::NotShown;
};

// The window's stage, its pump, and the event filters that call into it.
class TFormMessages {
 public:
  TWindowMessageGuard& Guard() { return FMessageGuard; }
  const TWindowMessageGuard& Guard() const { return FMessageGuard; }

  // The window's pending messages, unless it is gone.
  void ProcessMessages() const {
    if (FMessageGuard.Destroyed()) return;
    ProcessPendingMessages();
    QCoreApplication::processEvents();
  }
  // So for ms: waiting on the main thread still serves the threads that
  // send to it.
  void PumpFor(int ms) const {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      ProcessMessages();
      Sleep(5);
    }
  }

  // An event filter that calls into the window: deleted by DeleteFilters
  // before any of the window goes, as the widgets it watches still get
  // events while Qt deletes the children.
  void AddFilter(QObject* filter) { FFormFilters.emplace_back(filter); }
  void DeleteFilters() {
    for (const QPointer<QObject>& filter : FFormFilters) delete filter.data();
    FFormFilters.clear();
  }

 private:
  TWindowMessageGuard FMessageGuard;
  std::vector<QPointer<QObject>> FFormFilters;
};

// The playlist a loop started on: the same index, list and generation
// (playlists created and removed) while it is still there.
struct TLoopPlaylist {
  int Index = -1;
  const void* List = nullptr;
  unsigned long long Generation = 0;
  bool operator==(const TLoopPlaylist&) const = default;
};

// A loop that handles pending messages while it runs.  It holds the depth
// from its start to its end (or Release), on every way out: hand-overs that
// come meanwhile wait for depth 0.  Stopped() tells the loop to end: the
// window closes, the command was stopped, or the playlist it works on is
// gone.
class TMessageLoopScope {
 public:
  TMessageLoopScope(int& depth, const TWindowMessageGuard& window, std::function<bool()> commandStopped = {})
      : FDepth(depth), FWindow(window), FCommandStopped(std::move(commandStopped)) {
    ++FDepth;
  }
  ~TMessageLoopScope() { Release(); }
  TMessageLoopScope(const TMessageLoopScope&) = delete;
  TMessageLoopScope& operator=(const TMessageLoopScope&) = delete;

  // The loop works on this playlist; now() gives the one selected now.
  void WatchPlaylist(TLoopPlaylist start, std::function<TLoopPlaylist()> now) {
    FPlaylist = start;
    FPlaylistNow = std::move(now);
  }
  bool PlaylistGone() const { return FPlaylistNow && !(FPlaylistNow() == FPlaylist); }
  bool Stopped() const { return FWindow.Closed() || (FCommandStopped && FCommandStopped()) || PlaylistGone(); }
  // The depth drops now, before the loop's last steps (its own hand-overs).
  void Release() {
    if (!FHeld) return;
    FHeld = false;
    --FDepth;
  }
  bool Held() const { return FHeld; }

 private:
  int& FDepth;
  const TWindowMessageGuard& FWindow;
  std::function<bool()> FCommandStopped;
  TLoopPlaylist FPlaylist;
  std::function<TLoopPlaylist()> FPlaylistNow;
  bool FHeld = true;
};
