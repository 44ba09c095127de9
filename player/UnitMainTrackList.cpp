// The track list and the queue list: owner-data views over the selected
// playlist, whose rows are produced only when drawn.
#include "player/UnitMain.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QTreeView>
#include <algorithm>

namespace {
// Which entry field stands in the first three columns, by the "Playlist
// item text:" setting.
enum TField { fTitle, fAlbum, fArtist };
constexpr TField kColumnFields[6][3] = {{fTitle, fAlbum, fArtist}, {fAlbum, fTitle, fArtist},
                                        {fArtist, fAlbum, fTitle}, {fTitle, fArtist, fAlbum},
                                        {fAlbum, fArtist, fTitle}, {fArtist, fTitle, fAlbum}};

const QString& FieldOf(const TPlayItem& e, TField f) {
  switch (f) {
    case fTitle: return e.Title;
    case fAlbum: return e.Album;
    default: return e.Artist;
  }
}

QString FieldCaption(TField f) {
  switch (f) {
    case fTitle: return QStringLiteral("Title");
    case fAlbum: return QStringLiteral("Album");
    default: return QStringLiteral("Artist");
  }
}
}  // namespace

TPlayItemList* TMainForm::SelectedPlaylist() const {
  if (FSelectedPlaylistIndex < 0 || FSelectedPlaylistIndex >= int32_t(FPlaylists.size())) return nullptr;
  return FPlaylists[FSelectedPlaylistIndex].get();
}

int32_t TMainForm::PlayListRowCount() const {
  const TPlayItemList* list = SelectedPlaylist();
  return list ? int32_t(list->size()) : 0;
}

void TMainForm::UpdateFilesStatus() {
  const TPlaylistFile* file = SelectedPlaylistFile();
  StatusPanel0->setText(QString::number(PlayListRowCount()) + QStringLiteral(" files / ") +
                        (file ? file->Name : QString()));
}

QVariant TMainForm::PlayListData(int row, int column, int role) const {
  const TPlayItemList* list = SelectedPlaylist();
  if (!list || row < 0 || row >= int(list->size())) return {};
  if (role == Qt::TextAlignmentRole) return column >= 3 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  const TPlayItem& e = *(*list)[row];
  const int order = FPlaylistItemTextIndex >= 0 && FPlaylistItemTextIndex < 6 ? FPlaylistItemTextIndex : 2;
  switch (column) {
    case 0: return QString::number(row + 1) + QStringLiteral(". ") + FieldOf(e, kColumnFields[order][0]);
    case 1: return FieldOf(e, kColumnFields[order][1]);
    case 2: return FieldOf(e, kColumnFields[order][2]);
    case 3: return e.DurationStr;
    case 4: return e.Bitrate;
    case 5: return e.SampleRate + QStringLiteral(" Hz");
    case 6: return e.Channels;
    case 7: return e.Codec;
    default: return {};
  }
}

QVariant TMainForm::QueueListData(int row, int column, int role) const {
  const TQueueList* queue = SelectedQueue();
  const TPlayItemList* list = SelectedPlaylist();
  if (role != Qt::DisplayRole || !queue || !list || row < 0 || row >= int(queue->size())) return {};
  const int32_t entry = (*queue)[row];
  if (entry < 0 || entry >= int32_t(list->size())) return {};
  const TPlayItem& e = *(*list)[entry];
  if (column == 0) return e.Artist + QStringLiteral(" - ") + e.Album + QStringLiteral(" - ") + e.Title;
  if (column == 1) return e.DurationStr;
  return {};
}

void TMainForm::SetTrackListColumnCaptions() {
  if (FPlaylistItemTextIndex < 0 || FPlaylistItemTextIndex >= 6) return;
  for (int c = 0; c < 3; ++c) PlayListItems->SetHeader(c, FieldCaption(kColumnFields[FPlaylistItemTextIndex][c]));
}

void TMainForm::RefreshTrackViews() {
  const TQueueList* queue = SelectedQueue();
  PlayListItems->SetItemCount(PlayListRowCount());
  QueueListItems->SetItemCount(queue ? int(queue->size()) : 0);
  PlayListItems->Repaint();
  QueueListItems->Repaint();
}

void TMainForm::SelectTrackRow(int32_t row) {
  if (row < 0 || row >= PlayListItems->ItemCount()) return;
  const QModelIndex index = PlayListItems->index(row, 0);
  PlayList->scrollTo(index);
  PlayList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMainForm::JumpToCurrentItem() {
  const TPlaylistFile* file = SelectedPlaylistFile();
  if (!file) return;
  PlayList->setUpdatesEnabled(false);
  SelectTrackRow(file->CurrentItemIndex);
  PlayList->setUpdatesEnabled(true);
}

void TMainForm::RowRemoved(int32_t row) {
  if (TQueueList* queue = SelectedQueue()) {
    queue->erase(std::remove(queue->begin(), queue->end(), row), queue->end());
    for (int32_t& q : *queue)
      if (q > row) --q;
  }
  // The shuffle order keeps its place, so that the pass goes on with the
  // rows that are left.
  std::vector<int32_t>& order = *FShuffleIndexes;
  for (size_t i = 0; i < order.size();) {
    if (order[i] == row) {
      order.erase(order.begin() + ptrdiff_t(i));
      if (int32_t(i) <= FShuffleIndex) --FShuffleIndex;
      continue;
    }
    if (order[i] > row) --order[i];
    ++i;
  }
  if (TPlaylistFile* file = SelectedPlaylistFile())
    if (file->CurrentItemIndex > row) --file->CurrentItemIndex;
}

void TMainForm::PlayListDblClick() {
  const int32_t row = SelectedTrackRow();
  if (row < 0) return;
  TimersOff();
  StartRow(row);
}
