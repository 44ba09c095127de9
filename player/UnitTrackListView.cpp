/*
 * Fills the track list and queue list from the selected playlist, marks the row that plays, and
 * reorders entries by mouse drag. Lend must come first, because Connect and most methods use the
 * lent controls without a null check; Connect then installs the row delegate and the event filter.
 * The queue, the current row and the shuffle order all hold row numbers, so RowRemoved and
 * PlayListDragDrop must renumber each of them when entries shift. A drag runs from the filter's
 * mouse move through PlayListStartDrag into Qt's drag loop, where PlayListDragOver and
 * PlayListDragDrop answer, and ends in PlayListEndDrag.
 */
#include "player/UnitTrackListView.h"

#include "player/UnitMainViews.h"
#include "platform/ui/GlyphIcon.h"
#include "platform/ui/SkinManager.h"

#include <QApplication>
#include <QDrag>
#include <QIcon>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>
#include <algorithm>

namespace {
// Which entry field stands in the first three columns, by the "Playlist
// item text:" setting.
enum TField { fTitle, fAlbum, fArtist };
// First index is the setting, second the column: setting 2 shows artist, album, title. Cells and
// captions both read this table, so a changed order reaches both.
constexpr TField kColumnFields[6][3] = {{fTitle, fAlbum, fArtist}, {fAlbum, fTitle, fArtist},
                                        {fArtist, fAlbum, fTitle}, {fTitle, fArtist, fAlbum},
                                        {fAlbum, fArtist, fTitle}, {fArtist, fTitle, fAlbum}};

QString FieldOf(const TPlayItem& e, TField f) {
  switch (f) {
    case fTitle: return e.Title();
    case fAlbum: return e.Album();
    default: return e.Artist();
  }
}

// The state images: 0 "action_play", 1 "action_pause", 2 "disc-add2", in
// the list's text colour (the selected text's on a selected row).
QIcon PlaybackImage(int image, const QWidget* list) {
  // The order must match the numbers StateImage returns. Its -1 has no entry here, so the caller
  // has to filter that out first.
  static constexpr TGlyph kImages[3] = {TGlyph::Play, TGlyph::Pause, TGlyph::Queued};
  return GlyphIcon(kImages[image], list, QPalette::Text);
}

QString FieldCaption(TField f) {
  switch (f) {
    case fTitle: return QStringLiteral("Title");
    case fAlbum: return QStringLiteral("Album");
    default: return QStringLiteral("Artist");
  }
}
// Removes the started row from the head of the queue it was taken from, as
// far as that queue still exists and still starts with it: a track start
// handles events, which may switch playlists or change the queue.
void TakeQueueHead(const std::vector<std::unique_ptr<TQueueList>>& queues, TQueueList* queue, int32_t row) {
  // The pointer may refer to a queue that is already gone, so it is only compared with the live
  // ones; it is dereferenced below once it has been found among them.
  const bool alive = std::any_of(queues.begin(), queues.end(), [queue](const auto& q) { return q.get() == queue; });
  if (alive && !queue->empty() && queue->front() == row) queue->erase(queue->begin());
}

// The lowest selected row: Qt lists the selection in click order.
int32_t LowestSelectedRow(const QTreeView* list) {
  // -1 stands for "none yet" and is also the result for an empty selection. Rows clicked in the
  // order 7, 3, 5 give 3.
  int32_t lowest = -1;
  for (const QModelIndex& index : list->selectionModel()->selectedRows())
    if (lowest < 0 || index.row() < lowest) lowest = index.row();
  return lowest;
}
}  // namespace

// The filter made in Connect refers to these two members, so a later Lend reaches it too. Each
// hook may be left empty; it is tested before every call.
void TTrackListView::Lend(const TControls& controls, THooks hooks) {
  FControls = controls;
  FHooks = std::move(hooks);
}

int32_t TTrackListView::PlayingRow() const { return FPlayback.NowPlaying().RowIn(FPlaylists.Selected()); }

void TTrackListView::PlaylistChanged() const {
  if (FHooks.PlaylistChanged) FHooks.PlaylistChanged();
}

// --- row data ------------------------------------------------------------------

void TTrackListView::UpdateFilesStatus() {
  const TPlaylistFile* file = FPlaylists.SelectedFile();
  FControls.StatusPanel0->setText(QString::number(FPlaylists.SelectedCount()) + QStringLiteral(" files / ") +
                                  (file ? file->Name : QString()));
}

QVariant TTrackListView::PlayListData(int row, int column, int role) const {
  const TPlayItemList* list = FPlaylists.Selected();
  if (!list || row < 0 || row >= int(list->size())) return {};
  // Text columns 0 to 2 are left-aligned; duration, bitrate and the other technical columns from 3
  // on are centred.
  if (role == Qt::TextAlignmentRole) return column >= 3 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
  if (role == StateImageRole) return StateImage(row);
  if (role == Qt::DecorationRole) {
    // The icon belongs to the first column only, while StateImageRole above answers for every
    // column of the row.
    if (column != 0) return {};
    const int32_t image = StateImage(row);
    return image < 0 ? QVariant() : QVariant(PlaybackImage(image, FControls.PlayList));
  }
  if (role != Qt::DisplayRole) return {};
  const TPlayItem& e = *(*list)[row];
  const int32_t index = FOptions.FPlaylistItemTextIndex;
  // A setting outside 0 to 5 falls back to 2, so the table is never read out of bounds.
  const int order = index >= 0 && index < 6 ? index : 2;
  switch (column) {
    case 0: return QString::number(row + 1) + QStringLiteral(". ") + FieldOf(e, kColumnFields[order][0]);
    case 1: return FieldOf(e, kColumnFields[order][1]);
    case 2: return FieldOf(e, kColumnFields[order][2]);
    case 3: return e.DurationStr();
    case 4: return e.Bitrate();
    case 5: return e.SampleRate() + QStringLiteral(" Hz");
    case 6: return e.Channels();
    case 7: return e.Codec();
    default: return {};
  }
}

int32_t TTrackListView::StateImage(int32_t row) const {
  // Only the row that plays carries the play or pause mark, in whichever
  // playlist it is.
  if (row == PlayingRow()) {
    // Without an engine the status counts as stopped. A row that is neither playing nor paused
    // falls through to the queue test and can still show the queued mark.
    const TPlayerStatus status = FPlayback.Engine() ? FPlayback.Engine()->MixerPlayStatus() : psStopped;
    if (status == psPlaying) return 0;
    if (status == psPaused) return 1;
  }
  // Queued marks appear only while the shown playlist is also the active one; the queues of other
  // playlists leave their rows unmarked.
  if (FPlaylists.SelectedIndex() != FPlayback.NowPlaying().ActivePlaylistIndex()) return -1;
  const TQueueList* queue = FPlaylists.SelectedQueue();
  const bool queued = queue && std::find(queue->begin(), queue->end(), row) != queue->end();
  return queued ? 2 : -1;
}

QVariant TTrackListView::QueueListData(int row, int column, int role) const {
  const TQueueList* queue = FPlaylists.SelectedQueue();
  const TPlayItemList* list = FPlaylists.Selected();
  if (role != Qt::DisplayRole || !queue || !list || row < 0 || row >= int(queue->size())) return {};
  // A queue entry is a track row, not a track: with the queue {4, 0}, queue row 0 shows the
  // playlist's fifth entry. A number outside the playlist gives an empty cell.
  const int32_t entry = (*queue)[row];
  if (entry < 0 || entry >= int32_t(list->size())) return {};
  const TPlayItem& e = *(*list)[entry];
  if (column == 0) return e.Artist() + QStringLiteral(" - ") + e.Album() + QStringLiteral(" - ") + e.Title();
  if (column == 1) return e.DurationStr();
  return {};
}

void TTrackListView::SetTrackListColumnCaptions() {
  // With a setting out of range the captions stay as they are, whereas PlayListData falls back to
  // order 2.
  if (FOptions.FPlaylistItemTextIndex < 0 || FOptions.FPlaylistItemTextIndex >= 6) return;
  for (int c = 0; c < 3; ++c)
    FControls.PlayListItems->SetHeader(c, FieldCaption(kColumnFields[FOptions.FPlaylistItemTextIndex][c]));
}

void TTrackListView::RefreshTrackViews() {
  const TQueueList* queue = FPlaylists.SelectedQueue();
  // Both counts are set before the repaints, so that the lists are drawn with the new number of
  // rows. A missing queue counts as empty.
  FControls.PlayListItems->SetItemCount(FPlaylists.SelectedCount());
  FControls.QueueListItems->SetItemCount(queue ? int(queue->size()) : 0);
  FControls.PlayListItems->Repaint();
  FControls.QueueListItems->Repaint();
  // Loads, imports and removals all end here.
  UpdateFilesStatus();
}

void TTrackListView::RowRemoved(int32_t row) {
  if (TQueueList* queue = FPlaylists.SelectedQueue()) {
    // Erasing has to come before the shift: for removed row 5 the queue {5, 2, 6} becomes {2, 6}
    // and then {2, 5}. Shifted first, the 6 would turn into 5 and be erased as well. When several
    // rows go, each call needs the row's number as it stands at that moment.
    queue->erase(std::remove(queue->begin(), queue->end(), row), queue->end());
    for (int32_t& q : *queue)
      if (q > row) --q;
  }
  // The shuffle order keeps its place, so that the pass goes on with the
  // rows that are left.
  FPlayback.ShuffleRowRemoved(row);
  // A removed current row leaves the row before it current, so that the
  // row that followed it is the next one to play.
  if (TPlaylistFile* file = FPlaylists.SelectedFile())
    if (file->CurrentItemIndex >= row) --file->CurrentItemIndex;
  // Only the hook is told here; the item counts of the lists are set by RefreshTrackViews, which
  // this method does not call.
  PlaylistChanged();
}

// --- selection -------------------------------------------------------------------

void TTrackListView::SelectTrackRow(int32_t row) {
  // The limit is the model's item count, so a newly added row can be selected only after
  // RefreshTrackViews has raised it. A current row of -1, as JumpToCurrentItem may pass, is
  // ignored.
  if (row < 0 || row >= FControls.PlayListItems->ItemCount()) return;
  const QModelIndex index = FControls.PlayListItems->index(row, 0);
  FControls.PlayList->scrollTo(index);
  // The Rows flag selects every column, which LowestSelectedRow depends on: Qt's selectedRows
  // lists only rows selected in full.
  FControls.PlayList->selectionModel()->setCurrentIndex(index,
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

TEndOfTrackState TTrackListView::ChoiceState(int32_t order) const {
  TEndOfTrackState state;
  state.Order = order;
  state.Count = FPlaylists.SelectedCount();
  const TQueueList* queue = FPlaylists.SelectedQueue();
  // -1 covers both a missing and an empty queue, so the reader of the state needs no pointer to
  // it.
  state.QueueHead = queue && !queue->empty() ? queue->front() : -1;
  state.PlaybackFollowsCursor = FOptions.FPlaybackFollowsCursor;
  state.SelectedRow = SelectedTrackRow();
  state.Current = FPlaylists.CurrentRow();
  return state;
}

void TTrackListView::TakeStartedQueueHead(TQueueList* queue, int32_t row) {
  // The queue given here may no longer exist, so it goes only to TakeQueueHead, which checks that.
  // The count below comes from the queue shown now, which can be a different one after a playlist
  // switch.
  TakeQueueHead(FPlaylists.Queues(), queue, row);
  const TQueueList* shown = FPlaylists.SelectedQueue();
  FControls.QueueListItems->SetItemCount(shown ? int(shown->size()) : 0);
  FControls.QueueListItems->Repaint();
}

int32_t TTrackListView::SelectedTrackRow() const { return LowestSelectedRow(FControls.PlayList); }

int32_t TTrackListView::SelectedQueueRow() const { return LowestSelectedRow(FControls.QueueList); }

void TTrackListView::JumpToCurrentItem() {
  const TPlaylistFile* file = FPlaylists.SelectedFile();
  if (!file) return;
  // Painting is held back so that the scroll and the new selection appear in one step.
  FControls.PlayList->setUpdatesEnabled(false);
  SelectTrackRow(file->CurrentItemIndex);
  FControls.PlayList->setUpdatesEnabled(true);
}

// --- row drawing -------------------------------------------------------------

namespace {
// Hue, luminance and saturation on the 0-240 scale of the Windows colour
// dialog, with its integer rounding, so odd rows keep their old shades.
constexpr int kHlsMax = 240;
constexpr int kRgbMax = 255;

// Integer conversion to hue, luminance and saturation, each from 0 to 240. Pure red gives hue 0,
// green 80 and blue 160, all with luminance 120 and saturation 240.
void ColorRGBToHLS(const QColor& c, int& h, int& l, int& s) {
  const int r = c.red(), g = c.green(), b = c.blue();
  const int cMax = std::max({r, g, b}), cMin = std::min({r, g, b});
  // Adding half the divisor rounds to the nearest step: white gives (510 * 240 + 255) / 510 = 240.
  l = ((cMax + cMin) * kHlsMax + kRgbMax) / (2 * kRgbMax);
  // Greys leave early because diff is 0 and the hue terms divide by it. Their hue of 160 has no
  // effect, since ColorHLSToRGB tests the saturation first.
  if (cMax == cMin) {
    s = 0;
    h = kHlsMax * 2 / 3;
    return;
  }
  const int sum = cMax + cMin, diff = cMax - cMin;
  // Neither divisor can be 0 here: with two different channels the sum lies strictly between 0 and
  // 510.
  s = l <= kHlsMax / 2 ? (diff * kHlsMax + sum / 2) / sum
                       : (diff * kHlsMax + (2 * kRgbMax - sum) / 2) / (2 * kRgbMax - sum);
  // Each term is a channel's distance from the maximum, scaled to 0 to 40, a sixth of the hue
  // circle. The largest channel picks the base hue and the other two terms shift it.
  const int rd = ((cMax - r) * (kHlsMax / 6) + diff / 2) / diff;
  const int gd = ((cMax - g) * (kHlsMax / 6) + diff / 2) / diff;
  const int bd = ((cMax - b) * (kHlsMax / 6) + diff / 2) / diff;
  if (r == cMax)
    h = bd - gd;
  else if (g == cMax)
    h = kHlsMax / 3 + rd - bd;
  else
    h = 2 * kHlsMax / 3 + gd - rd;
  // A red that leans towards blue comes out negative: (255, 0, 128) gives 20 - 40 = -20, which
  // wraps to 220.
  if (h < 0) h += kHlsMax;
  if (h > kHlsMax) h -= kHlsMax;
}

// One channel's value along the hue circle: it rises from n1 to n2 over 0 to 40, stays at n2 up to
// 120, falls back by 160 and is n1 for the rest. A single wrap is enough because callers add or
// subtract at most 80.
int HueToRGB(int n1, int n2, int hue) {
  if (hue < 0) hue += kHlsMax;
  if (hue > kHlsMax) hue -= kHlsMax;
  if (hue < kHlsMax / 6) return n1 + ((n2 - n1) * hue + kHlsMax / 12) / (kHlsMax / 6);
  if (hue < kHlsMax / 2) return n2;
  if (hue < kHlsMax * 2 / 3) return n1 + ((n2 - n1) * (kHlsMax * 2 / 3 - hue) + kHlsMax / 12) / (kHlsMax / 6);
  return n1;
}

QColor ColorHLSToRGB(int h, int l, int s) {
  if (s == 0) {
    const int v = l * kRgbMax / kHlsMax;
    return QColor(v, v, v);
  }
  // m2 is the strongest channel and m1 the weakest, still on the 0 to 240 scale. Pure red (0, 120,
  // 240) gives m2 = 240 and m1 = 0; the channels then read the circle at hues 80, 0 and 160,
  // giving 255, 0, 0.
  const int m2 = l <= kHlsMax / 2 ? (l * (kHlsMax + s) + kHlsMax / 2) / kHlsMax : l + s - (l * s + kHlsMax / 2) / kHlsMax;
  const int m1 = 2 * l - m2;
  auto channel = [&](int hue) { return std::clamp((HueToRGB(m1, m2, hue) * kRgbMax + kHlsMax / 2) / kHlsMax, 0, 255); };
  return QColor(channel(h + kHlsMax / 3), channel(h), channel(h - kHlsMax / 3));
}

bool SkinningActive(const QObject* form) {
  // The form's own skin manager comes first, then one below the application; with neither,
  // skinning counts as off.
  const TSkinManager* skins = form ? form->findChild<TSkinManager*>() : nullptr;
  if (!skins && qApp) skins = qApp->findChild<TSkinManager*>();
  return skins && skins->Active();
}
}  // namespace

QColor TTrackListView::OddRowColor(const QColor& listColor) {
  int h = 0, l = 0, s = 0;
  ColorRGBToHLS(listColor, h, l, s);
  // Hue and saturation are kept and only the luminance moves. A black list goes from 0 to 12 and
  // gets odd rows of (12, 12, 12); a white one goes from 240 to 192 and gets (204, 204, 204).
  // Values from 10 to 90 stay unchanged.
  if (l < 10)
    l = 12;
  else if (l > 90)
    l = l * 80 / 100;
  return ColorHLSToRGB(h, l, s);
}

void TTrackListView::PlayListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  const QColor listColor = FControls.PlayList->palette().color(QPalette::Base);
  if (index.row() % 2 == 1)
    option.backgroundBrush = SkinningActive(FOwner) ? OddRowColor(listColor)
                                                    : FControls.PlayList->palette().color(QPalette::AlternateBase);
  // Bold follows PlayingRow alone, not the mixer status that StateImage asks for, so the font does
  // not tell playing from paused.
  option.font.setBold(index.row() == PlayingRow());
}

// --- drag and drop -------------------------------------------------------------

namespace {
const QString kDragMime = QStringLiteral("application/x-velvanne-track-row");

// A row moved from r to t: where every other row number ends up.
int32_t MovedRow(int32_t row, int32_t r, int32_t t) {
  // Example with r = 1 and t = 3: row 1 becomes 3, rows 2 and 3 become 1 and 2, and 0 and 4 stay.
  // Moving up, with r = 3 and t = 1, rows 1 and 2 become 2 and 3. With r equal to t nothing
  // changes.
  if (row == r) return t;
  if (r < row && row <= t) return row - 1;
  if (t <= row && row < r) return row + 1;
  return row;
}

// The track list's own drag (a row with the mouse) and drop, and focus
// following the mouse over both lists.
class TTrackListFilter : public QObject {
 public:
  // The view, its controls and its hooks are kept by reference, so the TTrackListView must outlive
  // event delivery to this filter, which itself belongs to owner.
  TTrackListFilter(TTrackListView& view, const TTrackListView::TControls& controls,
                   const TTrackListView::THooks& hooks, QObject* owner)
      : QObject(owner), FView(view), FControls(controls), FHooks(hooks) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Asked only for input events: while a list is destroyed its children's
    // events still come here, and the list is no longer a scroll area.
    const auto onViewport = [&] { return watched == FControls.PlayList->viewport(); };
    const bool list = watched == FControls.PlayList || watched == FControls.QueueList;
    switch (event->type()) {
      case QEvent::Enter:
        // The cast holds because list is true only when watched is one of the two tree views. The
        // event still goes on to the list.
        if (list && FHooks.ListsTakeFocus && FHooks.ListsTakeFocus()) static_cast<QWidget*>(watched)->setFocus();
        break;
      case QEvent::Leave:
        if (list && FHooks.FocusVolumeBar) FHooks.FocusVolumeBar();
        break;
      case QEvent::MouseButtonPress:
        // The press is not consumed, so the list can still change its selection, from which
        // PlayListStartDrag later takes the row.
        if (onViewport()) FPressPos = static_cast<QMouseEvent*>(event)->position().toPoint();
        break;
      case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (!(move->buttons() & Qt::LeftButton) || !onViewport()) break;
        // Below the platform's drag distance the movement still counts as part of a click.
        if ((move->position().toPoint() - FPressPos).manhattanLength() < QApplication::startDragDistance()) break;
        if (!FView.PlayListStartDrag()) break;
        auto* drag = new QDrag(watched);  // owned by Qt's drag machinery
        auto* mime = new QMimeData;
        mime->setData(kDragMime, QByteArray::number(FView.DraggedRow()));
        drag->setMimeData(mime);
        // exec returns only when the drag is over, and the drag and drop events below arrive while
        // it runs. The drag object therefore has to exist before it and may be cleared only after
        // it. Its result is not needed, as PlayListDragDrop has already moved the entry.
        drag->exec(Qt::MoveAction);
        FView.PlayListEndDrag();
        return true;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove:
        if (onViewport()) {
          // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events. Returning
          // true keeps the tree view's own drag handling out of it.
          auto* over = static_cast<QDragMoveEvent*>(event);
          if (FView.PlayListDragOver(over->mimeData()))
            over->acceptProposedAction();
          else
            over->ignore();
          return true;
        }
        break;
      case QEvent::Drop:
        if (onViewport()) {
          auto* drop = static_cast<QDropEvent*>(event);
          if (FView.PlayListDragOver(drop->mimeData())) {
            // The position is relative to the viewport, which is what indexAt expects.
            FView.PlayListDragDrop(drop->position().toPoint());
            drop->acceptProposedAction();
          } else {
            drop->ignore();
          }
          return true;
        }
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TTrackListView& FView;
  const TTrackListView::TControls& FControls;
  const TTrackListView::THooks& FHooks;
  QPoint FPressPos;
};
}  // namespace

QString TTrackListView::TrackDragMimeType() { return kDragMime; }

bool TTrackListView::PlayListStartDrag() {
  const int32_t r = SelectedTrackRow();
  // Leaving before the drag object is made means that a refused start has nothing to clean up.
  if (r < 0) return false;
  FDragObject = std::make_unique<TMyDragObject>();
  FDragObject->ItemIndex = r;
  FDraggingCurrentFile = r == FPlaylists.CurrentRow();
  FDraggedQueueItemIndex = -1;
  if (const TQueueList* queue = FPlaylists.SelectedQueue()) {
    const auto it = std::find(queue->begin(), queue->end(), r);
    if (it != queue->end()) FDraggedQueueItemIndex = int32_t(it - queue->begin());
  }
  if (FHooks.FocusVolumeBar) FHooks.FocusVolumeBar();
  return true;
}

bool TTrackListView::PlayListDragOver(const QMimeData* data) const {
  // The format alone is not enough: without a drag object of this view, as with a drag from
  // another running instance, the data is refused. The drop takes its row from that object, not
  // from the data.
  return FDragObject && data && data->hasFormat(kDragMime);
}

void TTrackListView::PlayListEndDrag() { FDragObject.reset(); }

void TTrackListView::PlayListDragDrop(const QPoint& pos) {
  TPlayItemList* list = FPlaylists.Selected();
  if (!FDragObject || !list) return;
  const int32_t r = FDragObject->ItemIndex;
  // Below the last row indexAt gives an invalid index whose row is -1, and the drop then changes
  // nothing.
  const int32_t t = FControls.PlayList->indexAt(pos).row();
  if (t < 0 || r < 0 || r >= int32_t(list->size()) || t >= int32_t(list->size())) return;
  // The entry is moved out before its slot is erased, otherwise the erase would destroy it. Then t
  // is its final row: A B C D with r = 0 and t = 2 becomes B C D and then B C A D. For the last
  // row, t equals the shortened size and the insert appends.
  std::unique_ptr<TPlayItem> moved = std::move((*list)[size_t(r)]);
  list->erase(list->begin() + r);
  list->insert(list->begin() + t, std::move(moved));
  // Every row number that names an entry follows it, so queue entries, the
  // current row and the shuffle order keep pointing at the same songs (and
  // no row can end up queued twice).
  if (TQueueList* queue = FPlaylists.SelectedQueue())
    for (int32_t& q : *queue) q = MovedRow(q, r, t);
  if (TPlaylistFile* file = FPlaylists.SelectedFile()) file->CurrentItemIndex = MovedRow(file->CurrentItemIndex, r, t);
  for (int32_t& s : FPlayback.ShuffleIndexes()) s = MovedRow(s, r, t);
  QItemSelectionModel* selection = FControls.PlayList->selectionModel();
  selection->select(FControls.PlayListItems->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // When a row is dropped on itself, the deselect would undo the select just made.
  if (t != r)
    selection->select(FControls.PlayListItems->index(t, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  RefreshTrackViews();
  PlaylistChanged();
}

// --- wiring ---------------------------------------------------------------------------

QObject* TTrackListView::Connect(QObject* owner) {
  // Kept for the row drawing, which looks for the skin manager below this object.
  FOwner = owner;
  // The playing row's mark comes and goes at once, not at the next scroll.
  FPlayback.NowPlaying().SetRepaintRow([this](const TPlayItemList* list, int32_t row) {
    // Rows of a playlist that is not shown need no repaint. The callback captures this, so the
    // view must exist for as long as it can be called.
    if (list && list == FPlaylists.Selected()) FControls.PlayListItems->RepaintRow(row);
  });
  QTreeView* playList = FControls.PlayList;
  // A view does not own its delegate; the list is passed as parent so that it deletes it.
  playList->setItemDelegate(new TCustomDrawDelegate(
      [this](QStyleOptionViewItem& option, const QModelIndex& index) { PlayListAdvancedCustomDrawItem(option, index); },
      playList));
  playList->setAcceptDrops(true);
  playList->viewport()->setAcceptDrops(true);
  auto* filter = new TTrackListFilter(*this, FControls, FHooks, owner);
  // Enter and Leave are handled on the lists themselves, mouse and drag events on the track list's
  // viewport, hence both objects. The queue list takes part only in the focus handling.
  for (QObject* o : std::initializer_list<QObject*>{playList, playList->viewport(), FControls.QueueList})
    o->installEventFilter(filter);
  return filter;
}
