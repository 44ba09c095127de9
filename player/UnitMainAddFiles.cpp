// The add commands' entry points: the file dialog, folder search, drops
// from the desktop, re-scan, "Remove files that don't exist" and the
// exchange files, each handed to the add commands (UnitAddCommands), and
// the hooks through which they reach the window.
#include "player/UnitFileAdder.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

TAddCommands::THooks TMainForm::AddCommandHooks() {
  TAddCommands::THooks hooks;
  hooks.Log = [this](const QString& text) { Log(text); };
  hooks.ProcessMessages = [this] { ProcessMessages(); };
  hooks.Window = [this]() -> QWidget* { return this; };
  hooks.ShowRowCount = [this] { PlayListItems->SetItemCount(FPlaylistStore.SelectedCount()); };
  hooks.RepaintRows = [this] { PlayListItems->Repaint(); };
  hooks.ReLayOut = [this] { ReLayOut(); };
  hooks.EnableMainWindow = [this](bool enable) { EnableMainWindow(enable); };
  hooks.StopPlayback = [this] { StopCommand(); };
  hooks.HoldLog = [](bool held) {
    if (!LogForm) return;
    if (held) LogForm->show();
    LogForm->ESCCanClose = !held;
  };
  hooks.BringToFront = [this] {
    raise();
    activateWindow();
  };
  hooks.PlayLastRow = [this] {
    MusicViewClick();  // the page of what now plays
    PlayItem(FPlaylistStore.SelectedCount() - 1);
    PlayItemUIUpdate();
  };
  return hooks;
}

bool TMainForm::AddFile(const QString& fileName) { return FAdding.AddFile(fileName); }

void TMainForm::AddCueSheet(const QString& CueSheetPath) { FAdding.AddCueSheet(CueSheetPath); }

int32_t TMainForm::GetMediaDuration(const QString& FileName) { return ReadMediaDuration(FileName); }

void TMainForm::RescanItem(int32_t Index) { FAdding.RescanItem(Index); }

void TMainForm::A3Click() { FAdding.AddFiles(); }

void TMainForm::A4Click() { FAdding.AddFolder(); }

void TMainForm::AbortBtnClick() { FAdding.Abort(); }

void TMainForm::MusicSearchFindFile(const QString& FileName) { FAdding.AddFoundFile(FileName); }

void TMainForm::MusicSearchProgress() { ProcessMessages(); }

void TMainForm::DragDropDrop(const QStringList& paths) { FAdding.AddDropped(paths); }

void TMainForm::R1Click() { FAdding.Rescan(); }

void TMainForm::R7Click() { FAdding.RemoveMissing(); }

void TMainForm::s3Click() { FAdding.SaveSelectedPlaylist(); }

void TMainForm::L1Click() { FAdding.LoadPlaylistFile(); }

void TMainForm::PlaylistMenuBtnClick() {
  PlaylistMenu->popup(PlaylistMenuBtn->mapToGlobal(QPoint(0, PlaylistMenuBtn->height())));
}

void TMainForm::AppInstancesCmdLineReceived(const QStringList& arguments) { FAdding.HandOver(arguments); }

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Only files from the desktop; the track list's own drags carry no URLs.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  // The drop source waits for the drop to finish; the files are added
  // afterwards.
  QMetaObject::invokeMethod(this, [this, paths] { DragDropDrop(paths); }, Qt::QueuedConnection);
}
