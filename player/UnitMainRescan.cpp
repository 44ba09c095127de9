// "Re-scan" and "Remove files that don't exist": row loops over the
// selected playlist on the main thread (re-scan reads its files on the add's
// workers).  They hand messages on a few times a second, show "n of N" in
// the progress panel and keep the track list painting.
#include "player/UnitFileAdder.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UtilFuncs.h"
#include "platform/ui/MessageBox.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>

namespace {
// As the add loop: messages at least this often, and a short wait for the
// next row's values.
constexpr int kRescanMessageIntervalMs = 20;
constexpr int kRescanWaitMs = 5;
constexpr int kRescanPaintIntervalMs = 100;
}  // namespace

void TMainForm::ShowRowProgress(const QString& what, int done, int total) {
  ProgressLabel->setText(what + QLatin1Char(' ') + QString::number(done) + QStringLiteral(" of ") +
                         QString::number(total));
}

void TMainForm::R1Click() {
  const TPlayItemList* list = SelectedPlaylist();
  if (!list) return;
  // While an add runs the progress panel is the add's.
  const bool ownPanel = !ProgressPanel->isVisible();
  const int total = int(list->size());
  QStringList paths;
  paths.reserve(total);
  for (const auto& entry : *list) paths << entry->FullFileName();
  TMessageLoopScope loop = MessageLoop([this] { return FStopAddFiles; });
  WatchSelectedPlaylist(loop);
  FStopAddFiles = false;
  if (ownPanel) {
    ShowRowProgress(QStringLiteral("Re-scanning"), 0, total);
    ProgressPanel->show();
  }
  {
    // The files are read on the add's workers; this thread puts the values
    // into the rows in order and handles messages at least every few ms.
    TFileAdder reader(paths, TFileAdder::DefaultThreads(), TAdderMode::Rescan);
    // Drawn as often as the add shows its progress: a repaint of the whole
    // list costs more than a row.
    TEventPacer pacer(kRescanPaintIntervalMs);
    QElapsedTimer sinceMessages;
    bool handleMessages = true;
    // Rows may go and the playlist may change while messages are handled:
    // every step checks again.
    for (int32_t row = 0;;) {
      if (pacer.Due()) {
        if (ownPanel) ShowRowProgress(QStringLiteral("Re-scanning"), row, total);
        PlayListItems->Repaint();
      }
      if (handleMessages) {
        ProcessMessages();
        sinceMessages.start();
      }
      if (loop.Stopped() || row >= int32_t(list->size()) || row >= reader.Count()) break;
      std::unique_ptr<TAddResult> result = reader.Take(row, kRescanWaitMs);
      if (result) {
        TPlayItem& entry = *(*list)[row];
        // A row whose file changed meanwhile is left as it is.
        if (!result->Items.empty() && entry.FullFileName() == paths[row]) ApplyRescan(entry, *result->Items.front());
        ++row;
      }
      handleMessages = !result || sinceMessages.elapsed() >= kRescanMessageIntervalMs;
    }
  }
  if (ownPanel) {
    ProgressPanel->hide();
    FStopAddFiles = true;
  }
  // What was read reaches the disk now, not at the next save.
  if (!FMessageGuard.Closed()) SavePlaylists();
  PlayListItems->Repaint();
  UpdateFilesStatus();
  if (!FMessageGuard.Closed() && !loop.PlaylistGone()) PlaylistChanged();
  loop.Release();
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
  TMessageLoopScope loop = MessageLoop();
  WatchSelectedPlaylist(loop);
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
      if (loop.Stopped()) break;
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
  loop.Release();
  RunPendingHandOvers();
}
