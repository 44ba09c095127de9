// The add commands' entry points: the file dialog, folder search, drops
// from the desktop, re-scan, "Remove files that don't exist" and the
// exchange files, each handed to the add commands (UnitAddCommands), and
// the hooks through which they reach the window.
#include "player/UnitFileAdder.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitMainWiring.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

TAddCommands::THooks AddCommandHooks(TMainForm& f) {
  TAddCommands::THooks hooks;
  hooks.Log = [&f](const QString& text) { f.Log(text); };
  hooks.ProcessMessages = [&f] { f.Messages().ProcessMessages(); };
  hooks.Window = [&f]() -> QWidget* { return &f; };
  hooks.ShowRowCount = [&f] { f.PlayListItems->SetItemCount(f.Playlists().SelectedCount()); };
  hooks.RepaintRows = [&f] { f.PlayListItems->Repaint(); };
  hooks.ReLayOut = [&f] { f.Panels().ReLayOut(); };
  hooks.EnableMainWindow = [&f](bool enable) { f.Panels().EnableMainWindow(enable); };
  hooks.StopPlayback = [&f] { f.StopCommand(); };
  hooks.HoldLog = [](bool held) {
    if (!LogForm) return;
    if (held) LogForm->show();
    LogForm->ESCCanClose = !held;
  };
  hooks.BringToFront = [&f] {
    f.raise();
    f.activateWindow();
  };
  hooks.PlayLastRow = [&f] {
    f.MusicViewClick();  // the page of what now plays
    f.PlayItem(f.Playlists().SelectedCount() - 1);
    f.PlayItemUIUpdate();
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

void TMainForm::MusicSearchProgress() { FMessages.ProcessMessages(); }

void TMainForm::DragDropDrop(const QStringList& paths) { FAdding.AddDropped(paths); }

void TMainForm::R1Click() { FAdding.Rescan(); }

void TMainForm::R7Click() { FAdding.RemoveMissing(); }

void TMainForm::s3Click() { FAdding.SaveSelectedPlaylist(); }

void TMainForm::L1Click() { FAdding.LoadPlaylistFile(); }

void TMainForm::PlaylistMenuBtnClick() {
  Menus.PlaylistMenu->popup(PlaylistMenuBtn->mapToGlobal(QPoint(0, PlaylistMenuBtn->height())));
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
