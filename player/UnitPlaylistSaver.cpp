#include "player/UnitPlaylistSaver.h"

TPlaylistSaver::TPlaylistSaver(std::function<void(const std::set<const TPlayItemList*>&)> save, QObject* parent, int delayMs)
    : QObject(parent), FSave(std::move(save)) {
  FTimer.setSingleShot(true);
  FTimer.setInterval(delayMs);
  connect(&FTimer, &QTimer::timeout, this, &TPlaylistSaver::Flush);
}

void TPlaylistSaver::Changed(const TPlayItemList* playlist) {
  if (!playlist) return;
  FChanged.insert(playlist);
  // Not restarted by later changes: a steady stream of edits still saves.
  if (!FTimer.isActive()) FTimer.start();
}

void TPlaylistSaver::Flush() {
  FTimer.stop();
  if (FChanged.empty()) return;
  const std::set<const TPlayItemList*> changed = std::exchange(FChanged, {});
  FSave(changed);
}

void TPlaylistSaver::Cancel() {
  FTimer.stop();
  FChanged.clear();
}
