#pragma once
// Saves the playlists a short while after the window changed one, so that
// what the window shows survives a crash, while a burst of edits costs one
// save.

#include "player/UnitPlaylistFiles.h"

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
  // A playlist (known by its entry list) changed: saved within the delay.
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
};
