// "Re-scan" and "Remove files that don't exist": row loops over the
// selected playlist on the main thread.  They hand messages on a few times a
// second, show "n of N" in the progress panel and keep the track list
// painting.
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UtilFuncs.h"
#include "platform/ui/MessageBox.h"

#include <QFileInfo>
#include <QLabel>

void TMainForm::ShowRowProgress(const QString& what, int done, int total) {
  ProgressLabel->setText(what + QLatin1Char(' ') + QString::number(done) + QStringLiteral(" of ") +
                         QString::number(total));
}

void TMainForm::R1Click() {
  const int32_t playlist = FSelectedPlaylistIndex;
  const TPlayItemList* list = SelectedPlaylist();
  const uint64_t generation = FPlaylistGeneration;
  if (!list) return;
  // While an add runs the progress panel is the add's.
  const bool ownPanel = !ProgressPanel->isVisible();
  const int total = int(list->size());
  ++FAddLoopDepth;
  FStopAddFiles = false;
  if (ownPanel) {
    ShowRowProgress(QStringLiteral("Re-scanning"), 0, total);
    ProgressPanel->show();
  }
  TEventPacer pacer;
  // Rows may go and the playlist may change while messages are handled:
  // every step checks again.
  for (int32_t row = 0;; ++row) {
    // Each row costs a MediaInfo pass, so messages go on every row; the
    // progress and the rows already read are drawn a few times a second.
    if (pacer.Due()) {
      if (ownPanel) ShowRowProgress(QStringLiteral("Re-scanning"), row, total);
      PlayListItems->Repaint();
    }
    ProcessMessages();
    if (!StillWorkingOn(playlist, list, generation) || row >= int32_t(list->size()) || FStopAddFiles) break;
    RescanItem(row);
  }
  if (ownPanel) {
    ProgressPanel->hide();
    FStopAddFiles = true;
  }
  PlayListItems->Repaint();
  UpdateFilesStatus();
  if (StillWorkingOn(playlist, list, generation)) PlaylistChanged();
  --FAddLoopDepth;
  RunPendingHandOvers();
}

void TMainForm::R7Click() {
  if (ProgressPanel->isVisible()) return;
  if (MessageBox(this,
                 QStringLiteral("This will remove items that no longer exist on your disk from active playlist. Do "
                                "you wish to continue?"),
                 QStringLiteral("Question"), TMsgIcon::Question, TMsgButtons::YesNo) != TMsgResult::Yes)
    return;
  TPlayItemList* list = SelectedPlaylist();
  const TPlaylistFile* file = SelectedPlaylistFile();
  if (!list || !file) return;
  const int32_t playlist = FSelectedPlaylistIndex;
  const uint64_t generation = FPlaylistGeneration;
  ++FAddLoopDepth;
  EnableMainWindow(false);
  StopCommand();
  if (LogForm) {
    LogForm->show();
    LogForm->ESCCanClose = false;
  }
  Log(QStringLiteral("Starting to remove files that no longer exist from ") + file->Name);
  const int total = int(list->size());
  ShowRowProgress(QStringLiteral("Checking"), 0, total);
  ProgressPanel->show();
  TEventPacer pacer;
  int removed = 0;
  for (int32_t row = int32_t(list->size()) - 1; row >= 0; --row) {
    // A row costs one look at the disk: messages go on a few times a second,
    // not after every row, or the log window would be drawn for each line.
    if (pacer.Due()) {
      ShowRowProgress(QStringLiteral("Checking"), total - 1 - row, total);
      RefreshTrackViews();
      ProcessMessages();
      if (!StillWorkingOn(playlist, list, generation)) break;
    }
    if (row >= int32_t(list->size())) continue;
    const QString path = (*list)[row]->FullFileName();
    if (QFileInfo(path).isFile()) continue;
    Log(QStringLiteral("Deleted ") + path);
    list->erase(list->begin() + row);
    RowRemoved(row);
    ++removed;
  }
  ProgressPanel->hide();
  SavePlaylists();
  RefreshTrackViews();
  UpdateFilesStatus();
  Log(QStringLiteral("Deleted ") + QString::number(removed) + QStringLiteral(" items."));
  if (LogForm) LogForm->ESCCanClose = true;
  EnableMainWindow(true);
  raise();
  activateWindow();
  --FAddLoopDepth;
  RunPendingHandOvers();
}
