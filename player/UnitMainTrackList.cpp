// The track list's and the queue list's commands; their rows, the drawing
// and the drag of a row are the track-list view's (UnitTrackListView).
#include "player/UnitMain.h"
#include "player/UnitMainWiring.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitSearch.h"
#include "platform/ui/Shell.h"

#include <QAbstractItemView>
#include <QAction>
#include <QFileInfo>
#include <QPushButton>
#include <QTabWidget>
#include <QLineEdit>
#include <QUrl>
#include <QStyle>
#include <QLabel>
#include <QTreeView>
#include <algorithm>

namespace {
// The song search address: base, path, key, then artist "+" title.
QString SongSearchURL(const QString& base, const QString& path, const QString& key, const QString& artist,
                      const QString& title) {
  // A query value: UTF-8, blanks as "+", everything outside the unreserved
  // set escaped, so that no tag text can add keys or a fragment.
  auto value = [](const QString& text) {
    // Blanks are left out of the escaping so that the next step can turn them into "+". A plus
    // sign in a tag is already "%2B" by then, so the two cannot be confused: "A+B C" becomes
    // "A%2BB+C".
    QByteArray out = text.toUtf8().toPercentEncoding(" ");
    out.replace(' ', '+');
    return QString::fromLatin1(out);
  };
  // The paths passed in start with a slash, so trailing ones on the configured base are dropped
  // first, however many there are.
  QString address = base;
  while (address.endsWith(QLatin1Char('/'))) address.chop(1);
  return address + path + QLatin1Char('?') + key + QLatin1Char('=') + value(artist) + QLatin1Char('+') + value(title);
}
}  // namespace

void TMainForm::JumpToCurrentItem() { FTrackList.JumpToCurrentItem(); }

void TMainForm::PlayListDblClick() {
  const int32_t row = FTrackList.SelectedTrackRow();
  // With no row selected, playback and its timers are left as they are; the timers stop only once
  // there is a row to start.
  if (row < 0) return;
  FPlayback.TimersOff();
  StartRow(row);
}

// --- row drawing -------------------------------------------------------------

void TMainForm::PlayListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  FTrackList.PlayListAdvancedCustomDrawItem(option, index);
}

void TMainForm::ChangePlaylistColumnNames() { FTrackList.SetTrackListColumnCaptions(); }

void TMainForm::ScrollToItem(int32_t ItemIndex) {
  // A row of -1 or one past the selected playlist is ignored, so a stale index does not move the
  // selection.
  if (ItemIndex < 0 || ItemIndex >= FPlaylistStore.SelectedCount()) return;
  FTrackList.SelectTrackRow(ItemIndex);
}

void TMainForm::J1Click() { JumpToCurrentItem(); }

void TMainForm::S4Click() { PlayList->selectAll(); }

// --- drag and drop -------------------------------------------------------------

bool TMainForm::PlayListStartDrag() { return FTrackList.PlayListStartDrag(); }

bool TMainForm::PlayListDragOver(const QMimeData* data) const { return FTrackList.PlayListDragOver(data); }

void TMainForm::PlayListDragDrop(const QPoint& pos) { FTrackList.PlayListDragDrop(pos); }

// --- removals -------------------------------------------------------------------

void TMainForm::R2Click() {
  TPlayItemList* list = FPlaylistStore.Selected();
  const int32_t r = FTrackList.SelectedTrackRow();
  // The row comes from the view and the list from the store, so it is checked against the list
  // itself before the erase.
  if (!list || r < 0 || r >= int32_t(list->size())) return;
  list->erase(list->begin() + r);
  // The current row keeps naming its song (one up when it was below).
  FTrackList.RowRemoved(r);
  // The model only learns that its last row went: removing row 2 of 5 is announced as the loss of
  // row 4. Rows 2 and 3 now stand for other songs, which is why the views are refreshed next.
  PlayListItems->SetItemCount(int(list->size()));
  FTrackList.RefreshTrackViews();
  FTrackList.UpdateFilesStatus();
}

void TMainForm::D1Click() {
  // Rows are not deleted while a music search is running; C1Click holds to the same rule.
  if (FAdding.MusicSearchRunning()) return;
  TPlayItemList* list = FPlaylistStore.Selected();
  if (!list) return;
  std::vector<int32_t> rows;
  // The row numbers are copied out first, because shrinking the model in the loop below changes
  // the selection they come from.
  for (const QModelIndex& index : PlayList->selectionModel()->selectedRows()) rows.push_back(index.row());
  // Highest row first, so an erase never shifts a row still to come. With rows 1 and 3 selected,
  // erasing 1 first would make 3 point at the song that was in row 4.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  for (const int32_t d : rows) {
    if (d < 0 || d >= int32_t(list->size())) continue;
    list->erase(list->begin() + d);
    PlayListItems->SetItemCount(int(list->size()));
    FTrackList.RowRemoved(d);  // the queue rule and the current row
  }
  FTrackList.RefreshTrackViews();
}

void TMainForm::C1Click() {
  if (FAdding.MusicSearchRunning()) return;
  TPlayItemList* list = FPlaylistStore.Selected();
  if (!list) return;
  // The model is emptied before the list, so the view has no row left to ask for when the entries
  // go.
  PlayListItems->SetItemCount(0);
  list->clear();
  // Queue entries are row numbers of this playlist, so none of them can outlive its rows.
  if (TQueueList* queue = FPlaylistStore.SelectedQueue()) queue->clear();
  QueueListItems->SetItemCount(0);
  // -1 stands for no current row; the remembered file name and the shuffle state are cleared with
  // it, as they refer to the removed songs.
  if (TPlaylistFile* file = FPlaylistStore.SelectedFile()) file->CurrentItemIndex = -1;
  FPlayback.NowPlaying().CurrentItemInfo().FullFileName.clear();
  FPlayback.ClearShuffle();
  SavePlaylists();
  FTrackList.UpdateFilesStatus();
}

// --- queue ------------------------------------------------------------------------

void TMainForm::A2Click() {
  TQueueList* queue = FPlaylistStore.SelectedQueue();
  if (!queue) return;
  std::vector<int32_t> rows;
  for (const QModelIndex& index : PlayList->selectionModel()->selectedRows()) rows.push_back(index.row());
  // Rows are queued from top to bottom, whatever the order in which they were selected.
  std::sort(rows.begin(), rows.end());
  for (const int32_t row : rows) {
    // A row already waiting is skipped, so adding the same selection twice leaves one entry for
    // each song.
    if (row >= FPlaylistStore.SelectedCount() || std::find(queue->begin(), queue->end(), row) != queue->end()) continue;
    queue->push_back(row);
    QueueListItems->SetItemCount(int(queue->size()));
    PlayListItems->RepaintRow(row);
  }
  QueueListItems->Repaint();
  PlaylistChanged();
}

void TMainForm::P8Click() {
  const int32_t q = FTrackList.SelectedQueueRow();
  TQueueList* queue = FPlaylistStore.SelectedQueue();
  if (!queue || q < 0 || q >= int32_t(queue->size())) return;
  // The row is copied because StartRow can change the queue, after which place q may hold another
  // entry or none.
  const int32_t row = (*queue)[size_t(q)];
  StartRow(row);
  // Playing may have changed the queue: take out the entry only if it is
  // still the one that was played.
  queue = FPlaylistStore.SelectedQueue();
  // With a queue of 4, 7, 2 and q = 1, row 7 was started. If 7 has already left the queue, place 1
  // holds 2, the comparison fails and 2 stays queued.
  if (queue && q < int32_t(queue->size()) && (*queue)[size_t(q)] == row) queue->erase(queue->begin() + q);
  FTrackList.RefreshTrackViews();
  PlaylistChanged();
}

void TMainForm::QueueListDblClick() { P8Click(); }

void TMainForm::R5Click() {
  const int32_t q = FTrackList.SelectedQueueRow();
  TQueueList* queue = FPlaylistStore.SelectedQueue();
  if (!queue || q < 0 || q >= int32_t(queue->size())) return;
  // The track row is read before the erase, since it is needed afterwards to redraw that row in
  // the track list.
  const int32_t row = (*queue)[size_t(q)];
  queue->erase(queue->begin() + q);
  QueueListItems->SetItemCount(int(queue->size()));
  QueueListItems->Repaint();
  PlayListItems->RepaintRow(row);
  PlaylistChanged();
}

void TMainForm::C3Click() {
  TQueueList* queue = FPlaylistStore.SelectedQueue();
  if (!queue || QueueListItems->ItemCount() == 0) return;
  queue->clear();
  QueueListItems->SetItemCount(0);
  // Any track row may have been queued, so the whole track list is redrawn, where R5Click needs
  // only one row.
  PlayListItems->Repaint();
  PlaylistChanged();
}

// --- folder and web searches ----------------------------------------------------

void TMainForm::o1Click() {
  const TPlayItem* entry = FPlaylistStore.EntryAt(FTrackList.SelectedTrackRow());
  if (!entry) return;
  // The entry's file name is cut off to leave its folder; if that folder does not exist, nothing
  // is opened.
  const QString folder = QFileInfo(entry->FullFileName()).absolutePath();
  // Handed over as a URL, never as a command line, so no file name can add
  // arguments.
  if (QFileInfo(folder).isDir()) ShellOpen(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));
}

void TMainForm::S7Click() {
  const TPlayItem* entry = FPlaylistStore.EntryAt(FTrackList.SelectedTrackRow());
  if (!entry) return;
  ShellOpen(SongSearchURL(FOptions.FYouTubeSearchBase, QStringLiteral("/results"), QStringLiteral("search_query"),
                          entry->Artist(), entry->Title()));
}

void TMainForm::S8Click() {
  const TPlayItem* entry = FPlaylistStore.EntryAt(FTrackList.SelectedTrackRow());
  if (!entry) return;
  ShellOpen(SongSearchURL(FOptions.FGoogleSearchBase, QStringLiteral("/search"), QStringLiteral("q"), entry->Artist(),
                          entry->Title()));
}

// --- the search window ----------------------------------------------------------

void TMainForm::S2Click() {
  if (!SearchForm) return;
  // This comes after the check for the search window, so the main window is not disabled when
  // there is nothing to show in its place.
  FPanels.EnableMainWindow(false);
  // Page 0 searches music and page 1 radio; on another page the search keeps the type it had last.
  if (FuncPages->currentIndex() == 0) SearchForm->SearchType = TSearchType::stmusic;
  if (FuncPages->currentIndex() == 1) SearchForm->SearchType = TSearchType::stradio;
  SearchForm->QueryEdit->setFocus();
  SearchForm->show();
}

// --- wiring ---------------------------------------------------------------------------

void ConnectTrackList(TMainForm& f) {
  // The controls are lent before Connect is called on the same object. The hooks hold the form by
  // reference, so the form must outlive them.
  f.TrackList().Lend({f.PlayList, f.PlayListItems, f.QueueList, f.QueueListItems, f.StatusPanel0},
                     {[&f] { f.PlaylistChanged(); }, [&f] { f.Panels().FocusVolumeBar(); },
                      [&f] { return f.Panels().MainWindowEnabled() && f.isVisible(); }});
  f.Messages().AddFilter(f.TrackList().Connect(&f));
  QObject::connect(f.QueueList, &QAbstractItemView::doubleClicked, &f, &TMainForm::QueueListDblClick);
  QObject::connect(f.SearchBtn, &QPushButton::clicked, &f, &TMainForm::S2Click);
  QObject::connect(f.SearchMenuBtn, &QPushButton::clicked, &f, &TMainForm::S2Click);
  QObject::connect(f.PlaylistMenuBtn, &QPushButton::clicked, &f, &TMainForm::PlaylistMenuBtnClick);
}
