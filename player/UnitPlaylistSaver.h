#pragma once
// Saves a playlist soon after the window changed it, so that what the
// window shows survives a crash: a lone change once the command that made
// it has returned, a burst of changes at most every kDelayMs.

#include "player/UnitPlaylistFiles.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <set>

class TPlaylistSaver : public QObject {
 public:
  static constexpr int kDelayMs = 250;  // at most four saves a second

  // save writes the playlists whose entry lists it is given.
  explicit TPlaylistSaver(std::function<void(const std::set<const TPlayItemList*>&)> save, QObject* parent = nullptr,
                          int delayMs = kDelayMs);
  // A playlist (known by its entry list) changed.
  void Changed(const TPlayItemList* playlist);
  // The pending saves, now.
  void Flush();
  // Everything was just saved: nothing is pending.
  void Cancel();
  bool Pending() const { return !FChanged.empty(); }

 private:
  std::function<void(const std::set<const TPlayItemList*>&)> FSave;
  std::set<const TPlayItemList*> FChanged;
  QTimer FTimer;
  QElapsedTimer FLastSave;  // invalid until the first save
  int FDelayMs;
};
