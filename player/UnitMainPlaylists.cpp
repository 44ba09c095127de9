// The named playlists: "playlists.dat", one file per playlist, creating,
// removing, renaming and selecting them in the playlist view.  The store
// keeps them; the form shows them and asks.
#include "player/UnitDialogs.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitMainWiring.h"
#include "player/UnitSettings.h"
#include "platform/ui/MessageBox.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>

namespace {
// The index holds one playlist a line with "|" between its fields, without
// quoting: a name with either would split its playlist's line.
bool RefuseUnstorablePlaylistName(QWidget* parent, const QString& answer) {
  // The result is true when the name was refused: the message has been shown and the caller has to
  // stop.
  if (IsStorableText(answer)) return false;
  MessageBox(parent, QStringLiteral("Playlist name can't contain \"|\" or a line break."), QStringLiteral("Error"),
             TMsgIcon::Error);
  return true;
}

void RefuseTakenPlaylistName(QWidget* parent, const QString& name) {
  MessageBox(parent, QStringLiteral("There is already a playlist named \"") + name + QStringLiteral("\"."),
             QStringLiteral("Error"), TMsgIcon::Error);
}

// The position counts from 1, so the third playlist gets "3." in the first column and its name in
// the second. The model takes ownership of both items when the row is appended.
QList<QStandardItem*> PlaylistViewRow(int position, const QString& name) {
  auto* caption = new QStandardItem(QString::number(position) + QLatin1Char('.'));
  auto* sub = new QStandardItem(name);
  return {caption, sub};
}
}  // namespace

TPlaylistStore::THooks PlaylistStoreHooks() {
  // The hooks go by position: log an error, report a file that could not be read, ask whether a
  // file is such a one.
  return {[](const QString& text) { LogError(text); }, [](const QString& path) { ReportUnreadableProfileFile(path); },
          [](const QString& path) { return IsUnreadableProfileFile(path); }};
}

QString TMainForm::NewPlaylistFileName() { return TPlaylistStore::NewPlaylistFileName(); }

void TMainForm::LoadPlaylists() {
  FPlaylistStore.LoadPlaylists(FOptions.FAppDataFolder);
  // The view is rebuilt from the store in the same order, so row i is playlist i. The handlers
  // below use a view row directly as a store index, and every change must keep the two matched.
  PlaylistViewItems->removeRows(0, PlaylistViewItems->rowCount());
  const TPlaylistStore::TFiles& files = FPlaylistStore.Files();
  for (size_t i = 0; i < files.size(); ++i) PlaylistViewItems->appendRow(PlaylistViewRow(int(i) + 1, files[i]->Name));
  FTrackList.RefreshTrackViews();
}

void TMainForm::SavePlaylists() { FPlaylistStore.SavePlaylists(); }

void TMainForm::PlaylistChanged() {
  // Once the destruction has begun, a late change is dropped, not passed on to the store.
  if (!FMessages.Guard().Destroyed()) FPlaylistStore.PlaylistChanged(FPlaylistStore.Selected());
}

void TMainForm::SavePlaylistIndex() { FPlaylistStore.SavePlaylistIndex(); }

void TMainForm::AddPlaylistBtnClick() {
  const QString offered = FPlaylistStore.OfferedPlaylistName();
  const QString answer = InputBox(this, QStringLiteral("New playlist name"), QStringLiteral("Name"), offered);
  if (RefuseUnstorablePlaylistName(this, answer)) return;
  // The checks run in this order because the stored form can differ from what was typed: the raw
  // answer is tested for characters the index cannot hold, the stored form for being empty or
  // taken.
  const QString name = TPlaylistStore::StoredPlaylistName(answer);
  if (name.isEmpty()) return;
  // -1 leaves no playlist out of the comparison; RenamePlaylistBtnClick passes its own row, so
  // that a name left as it was is not refused as taken.
  if (FPlaylistStore.PlaylistNameTaken(name, -1)) {
    RefuseTakenPlaylistName(this, name);
    return;
  }
  FPlaylistStore.AddPlaylist(name);
  // The count already includes the new playlist: after two others it is 3, the new row's number.
  PlaylistViewItems->appendRow(PlaylistViewRow(FPlaylistStore.Count(), name));
  SavePlaylists();
  // PlaylistViewClick works on the row selected in the view, so the selection has to be set before
  // the call.
  SelectListRow(PlaylistView, FPlaylistStore.SelectedIndex());
  PlaylistViewClick();
}

void TMainForm::RemovePlaylistBtnClick() {
  // The row is negative when nothing is selected, and then nothing is asked or removed.
  const int row = FirstSelectedRow(PlaylistView);
  if (row < 0 || row >= FPlaylistStore.Count()) return;
  if (FPlaylistStore.Count() == 1) {
    MessageBox(this, QStringLiteral("The last playlist cannot be removed."), QStringLiteral("Error"), TMsgIcon::Error);
    return;
  }
  if (MessageBox(this, QStringLiteral("Delete selected playlist? This cannot be undone."),
                 QStringLiteral("Playlist Selection"), TMsgIcon::Question, TMsgButtons::YesNo) != TMsgResult::Yes)
    return;
  // The store and the view drop the same row one after the other, before anything reads a row as
  // an index again.
  FPlaylistStore.RemovePlaylist(row);
  PlaylistViewItems->removeRow(row);
  // The bold row keeps naming the playlist that plays.
  FPlayback.NowPlaying().PlaylistRemoved(row);
  SelectListRow(PlaylistView, FPlaylistStore.SelectedIndex());
  PlaylistViewClick();
  SavePlaylists();
}

void TMainForm::RenamePlaylistBtnClick() {
  const int row = FirstSelectedRow(PlaylistView);
  // Guards the unchecked index into Files() below.
  if (row < 0 || row >= FPlaylistStore.Count()) return;
  const QString answer =
      InputBox(this, QStringLiteral("Playlist name"), QStringLiteral("Name"), FPlaylistStore.Files()[row]->Name);
  if (RefuseUnstorablePlaylistName(this, answer)) return;
  const QString name = TPlaylistStore::StoredPlaylistName(answer);
  if (name.isEmpty()) return;
  if (FPlaylistStore.PlaylistNameTaken(name, row)) {
    RefuseTakenPlaylistName(this, name);
    return;
  }
  FPlaylistStore.RenamePlaylist(row, name);
  PlaylistViewItems->item(row, 0)->setText(QString::number(row + 1) + QLatin1Char('.'));
  PlaylistViewItems->item(row, 1)->setText(name);
  SelectListRow(PlaylistView, row);
  PlaylistViewClick();
  SavePlaylists();
}

void TMainForm::PlaylistViewClick() {
  const int row = FirstSelectedRow(PlaylistView);
  if (row < 0 || row >= FPlaylistStore.Count()) return;
  FuncPages->setCurrentIndex(0);
  // Both track views are emptied before the selection changes, so neither draws with the old
  // playlist's row count on the new playlist's entries.
  PlayListItems->SetItemCount(0);
  QueueListItems->SetItemCount(0);
  FPlayback.NowPlaying().CurrentItemInfo().FullFileName.clear();
  FPlayback.ClearShuffle();
  // The order of the steps matters here: the old shuffle order is cleared before the switch, and
  // GenerateShuffleList runs after it because it takes its length from the selected playlist.
  FPlaylistStore.Select(row);
  FTrackList.RefreshTrackViews();
  GenerateShuffleList();
  FPlayback.SetShuffleIndex(-1);
  FTrackList.UpdateFilesStatus();
  JumpToCurrentItem();
  FuncPages->setCurrentIndex(0);
}

void TMainForm::PlaylistViewCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  // Bold marks the playlist that plays, which need not be the one selected.
  if (index.row() == FPlayback.NowPlaying().ActivePlaylistIndex()) option.font.setBold(true);
}

void TMainForm::PlaylistViewResize() {
  PlaylistView->header()->resizeSection(0, 45);
  // The name column gets what the 45 pixels of the number column and a margin of 20 leave: 235 in
  // a view 300 pixels wide.
  PlaylistView->header()->resizeSection(1, PlaylistView->viewport()->width() - 45 - 20);
}
