#include "player/UnitPlaylistSaver.h"

#include <algorithm>

TPlaylistSaver::TPlaylistSaver(std::function<void(const std::set<const TPlayItemList*>&)> save, QObject* parent,
                               int delayMs)
    : QObject(parent), FSave(std::move(save)), FDelayMs(delayMs) {
  FTimer.setSingleShot(true);
  connect(&FTimer, &QTimer::timeout, this, &TPlaylistSaver::Flush);
}

void TPlaylistSaver::Changed(const TPlayItemList* playlist) {
  if (!playlist) return;
  FChanged.insert(playlist);
  if (FTimer.isActive()) return;  // a save is on its way and takes this change too
  // Never in the middle of a command: the timer runs once it has returned.
  const qint64 since = FLastSave.isValid() ? FLastSave.elapsed() : FDelayMs;
  FTimer.start(int(std::max<qint64>(0, FDelayMs - since)));
}

void TPlaylistSaver::Flush() {
  FTimer.stop();
  if (FChanged.empty()) return;
  const std::set<const TPlayItemList*> changed = std::exchange(FChanged, {});
  FSave(changed);
  FLastSave.start();
}

void TPlaylistSaver::Cancel() {
  FTimer.stop();
  FChanged.clear();
  FLastSave.start();
}
