// The track list's and the queue list's commands; their rows, the drawing
// and the drag of a row are the track-list view's (UnitTrackListView).
#include "player/UnitMain.h"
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

TPlayItemList* TMainForm::SelectedPlaylist() const {
  return FPlaylistStore.Selected();
}

int32_t TMainForm::PlayListRowCount() const {
  const TPlayItemList* list = SelectedPlaylist();
  return list ? int32_t(list->size()) : 0;
}

void TMainForm::UpdateFilesStatus() { FTrackList.UpdateFilesStatus(); }

void TMainForm::RefreshTrackViews() { FTrackList.RefreshTrackViews(); }

void TMainForm::SelectTrackRow(int32_t row) { FTrackList.SelectTrackRow(row); }

int32_t TMainForm::SelectedTrackRow() const { return FTrackList.SelectedTrackRow(); }

void TMainForm::JumpToCurrentItem() { FTrackList.JumpToCurrentItem(); }

void TMainForm::RowRemoved(int32_t row) { FTrackList.RowRemoved(row); }

void TMainForm::PlayListDblClick() {
  const int32_t row = SelectedTrackRow();
  if (row < 0) return;
  TimersOff();
  StartRow(row);
}

// --- row drawing -------------------------------------------------------------

void TMainForm::PlayListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  FTrackList.PlayListAdvancedCustomDrawItem(option, index);
}

void TMainForm::ChangePlaylistColumnNames() { FTrackList.SetTrackListColumnCaptions(); }

void TMainForm::ScrollToItem(int32_t ItemIndex) {
  if (ItemIndex < 0 || ItemIndex >= PlayListRowCount()) return;
  SelectTrackRow(ItemIndex);
}

void TMainForm::J1Click() { JumpToCurrentItem(); }

void TMainForm::S4Click() { PlayList->selectAll(); }

// --- drag and drop -------------------------------------------------------------

bool TMainForm::PlayListStartDrag() { return FTrackList.PlayListStartDrag(); }

bool TMainForm::PlayListDragOver(const QMimeData* data) const { return FTrackList.PlayListDragOver(data); }

void TMainForm::PlayListDragDrop(const QPoint& pos) { FTrackList.PlayListDragDrop(pos); }

void TMainForm::PlayListEndDrag() { FTrackList.PlayListEndDrag(); }

// --- removals -------------------------------------------------------------------

void TMainForm::R2Click() {
  TPlayItemList* list = SelectedPlaylist();
  const int32_t r = SelectedTrackRow();
  if (!list || r < 0 || r >= int32_t(list->size())) return;
  list->erase(list->begin() + r);
  // The current row keeps naming its song (one up when it was below).
  RowRemoved(r);
  PlayListItems->SetItemCount(int(list->size()));
  RefreshTrackViews();
  UpdateFilesStatus();
}

void TMainForm::D1Click() {
  if (FAdding.MusicSearchRunning()) return;
  TPlayItemList* list = SelectedPlaylist();
  if (!list) return;
  std::vector<int32_t> rows;
  for (const QModelIndex& index : PlayList->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end(), std::greater<>());
  for (const int32_t d : rows) {
    if (d < 0 || d >= int32_t(list->size())) continue;
    list->erase(list->begin() + d);
    PlayListItems->SetItemCount(int(list->size()));
    RowRemoved(d);  // the queue rule and the current row
  }
  RefreshTrackViews();
}

void TMainForm::C1Click() {
  if (FAdding.MusicSearchRunning()) return;
  TPlayItemList* list = SelectedPlaylist();
  if (!list) return;
  PlayListItems->SetItemCount(0);
  list->clear();
  if (TQueueList* queue = SelectedQueue()) queue->clear();
  QueueListItems->SetItemCount(0);
  if (TPlaylistFile* file = SelectedPlaylistFile()) file->CurrentItemIndex = -1;
  FPlayback.NowPlaying().CurrentItemInfo().FullFileName.clear();
  FPlayback.ClearShuffle();
  SavePlaylists();
  UpdateFilesStatus();
}

// --- queue ------------------------------------------------------------------------

int32_t TMainForm::SelectedQueueRow() const {
  int32_t lowest = -1;
  for (const QModelIndex& index : QueueList->selectionModel()->selectedRows())
    if (lowest < 0 || index.row() < lowest) lowest = index.row();
  return lowest;
}

void TMainForm::A2Click() {
  TQueueList* queue = SelectedQueue();
  if (!queue) return;
  std::vector<int32_t> rows;
  for (const QModelIndex& index : PlayList->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  for (const int32_t row : rows) {
    if (row >= PlayListRowCount() || std::find(queue->begin(), queue->end(), row) != queue->end()) continue;
    queue->push_back(row);
    QueueListItems->SetItemCount(int(queue->size()));
    PlayListItems->RepaintRow(row);
  }
  QueueListItems->Repaint();
  PlaylistChanged();
}

void TMainForm::P8Click() {
  const int32_t q = SelectedQueueRow();
  TQueueList* queue = SelectedQueue();
  if (!queue || q < 0 || q >= int32_t(queue->size())) return;
  const int32_t row = (*queue)[size_t(q)];
  StartRow(row);
  // Playing may have changed the queue: take out the entry only if it is
  // still the one that was played.
  queue = SelectedQueue();
  if (queue && q < int32_t(queue->size()) && (*queue)[size_t(q)] == row) queue->erase(queue->begin() + q);
  RefreshTrackViews();
  PlaylistChanged();
}

void TMainForm::QueueListDblClick() { P8Click(); }

void TMainForm::R5Click() {
  const int32_t q = SelectedQueueRow();
  TQueueList* queue = SelectedQueue();
  if (!queue || q < 0 || q >= int32_t(queue->size())) return;
  const int32_t row = (*queue)[size_t(q)];
  queue->erase(queue->begin() + q);
  QueueListItems->SetItemCount(int(queue->size()));
  QueueListItems->Repaint();
  PlayListItems->RepaintRow(row);
  PlaylistChanged();
}

void TMainForm::C3Click() {
  TQueueList* queue = SelectedQueue();
  if (!queue || QueueListItems->ItemCount() == 0) return;
  queue->clear();
  QueueListItems->SetItemCount(0);
  PlayListItems->Repaint();
  PlaylistChanged();
}

// --- folder and web searches ----------------------------------------------------

void TMainForm::o1Click() {
  const TPlayItem* entry = EntryAt(SelectedTrackRow());
  if (!entry) return;
  const QString folder = QFileInfo(entry->FullFileName()).absolutePath();
  // Handed over as a URL, never as a command line, so no file name can add
  // arguments.
  if (QFileInfo(folder).isDir()) ShellOpen(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));
}

QString TMainForm::SongSearchURL(const QString& base, const QString& path, const QString& key, const QString& artist,
                                 const QString& title) {
  // A query value: UTF-8, blanks as "+", everything outside the unreserved
  // set escaped, so that no tag text can add keys or a fragment.
  auto value = [](const QString& text) {
    QByteArray out = text.toUtf8().toPercentEncoding(" ");
    out.replace(' ', '+');
    return QString::fromLatin1(out);
  };
  QString address = base;
  while (address.endsWith(QLatin1Char('/'))) address.chop(1);
  return address + path + QLatin1Char('?') + key + QLatin1Char('=') + value(artist) + QLatin1Char('+') + value(title);
}

void TMainForm::S7Click() {
  const TPlayItem* entry = EntryAt(SelectedTrackRow());
  if (!entry) return;
  ShellOpen(SongSearchURL(FYouTubeSearchBase, QStringLiteral("/results"), QStringLiteral("search_query"),
                          entry->Artist(), entry->Title()));
}

void TMainForm::S8Click() {
  const TPlayItem* entry = EntryAt(SelectedTrackRow());
  if (!entry) return;
  ShellOpen(SongSearchURL(FGoogleSearchBase, QStringLiteral("/search"), QStringLiteral("q"), entry->Artist(),
                          entry->Title()));
}

// --- the search window ----------------------------------------------------------

void TMainForm::S2Click() {
  if (!SearchForm) return;
  EnableMainWindow(false);
  if (FuncPages->currentIndex() == 0) SearchForm->SearchType = TSearchType::stmusic;
  if (FuncPages->currentIndex() == 1) SearchForm->SearchType = TSearchType::stradio;
  SearchForm->QueryEdit->setFocus();
  SearchForm->show();
}

// --- wiring ---------------------------------------------------------------------------

void TMainForm::ConnectTrackList() {
  FTrackList.Lend({PlayList, PlayListItems, QueueList, QueueListItems, StatusPanel0},
                  {[this] { PlaylistChanged(); }, [this] { FocusVolumeBar(); },
                   [this] { return MainWindowEnabled() && isVisible(); }});
  FFormFilters.emplace_back(FTrackList.Connect(this));
  connect(QueueList, &QAbstractItemView::doubleClicked, this, &TMainForm::QueueListDblClick);
  connect(SearchBtn, &QPushButton::clicked, this, &TMainForm::S2Click);
  connect(SearchMenuBtn, &QPushButton::clicked, this, &TMainForm::S2Click);
  connect(PlaylistMenuBtn, &QPushButton::clicked, this, &TMainForm::PlaylistMenuBtnClick);
}
