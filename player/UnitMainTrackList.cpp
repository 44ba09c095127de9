// The track list and the queue list: owner-data views over the selected
// playlist, whose rows are produced only when drawn.
#include "player/UnitMain.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitSearch.h"
#include "platform/ui/GlyphIcon.h"
#include "platform/ui/Shell.h"
#include "platform/ui/SkinManager.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QLineEdit>
#include <QUrl>
#include <QIcon>
#include <QStyle>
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
}  // namespace

TPlayItemList* TMainForm::SelectedPlaylist() const {
  return FPlaylistStore.Selected();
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
  if (role == StateImageRole) return StateImage(row);
  if (role == Qt::DecorationRole) {
    if (column != 0) return {};
    const int32_t image = StateImage(row);
    return image < 0 ? QVariant() : QVariant(PlaybackImage(image, PlayList));
  }
  if (role != Qt::DisplayRole) return {};
  const TPlayItem& e = *(*list)[row];
  const int32_t index = FOptions.FPlaylistItemTextIndex;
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

int32_t TMainForm::StateImage(int32_t row) const {
  // Only the row that plays carries the play or pause mark, in whichever
  // playlist it is.
  if (row == PlayingRow()) {
    const TPlayerStatus status = FPlayback.Engine() ? FPlayback.Engine()->MixerPlayStatus() : psStopped;
    if (status == psPlaying) return 0;
    if (status == psPaused) return 1;
  }
  if (FPlaylistStore.SelectedIndex() != FPlayback.NowPlaying().ActivePlaylistIndex()) return -1;
  const TQueueList* queue = SelectedQueue();
  const bool queued = queue && std::find(queue->begin(), queue->end(), row) != queue->end();
  return queued ? 2 : -1;
}

QVariant TMainForm::QueueListData(int row, int column, int role) const {
  const TQueueList* queue = SelectedQueue();
  const TPlayItemList* list = SelectedPlaylist();
  if (role != Qt::DisplayRole || !queue || !list || row < 0 || row >= int(queue->size())) return {};
  const int32_t entry = (*queue)[row];
  if (entry < 0 || entry >= int32_t(list->size())) return {};
  const TPlayItem& e = *(*list)[entry];
  if (column == 0) return e.Artist() + QStringLiteral(" - ") + e.Album() + QStringLiteral(" - ") + e.Title();
  if (column == 1) return e.DurationStr();
  return {};
}

void TMainForm::SetTrackListColumnCaptions() {
  if (FOptions.FPlaylistItemTextIndex < 0 || FOptions.FPlaylistItemTextIndex >= 6) return;
  for (int c = 0; c < 3; ++c)
    PlayListItems->SetHeader(c, FieldCaption(kColumnFields[FOptions.FPlaylistItemTextIndex][c]));
}

void TMainForm::RefreshTrackViews() {
  const TQueueList* queue = SelectedQueue();
  PlayListItems->SetItemCount(PlayListRowCount());
  QueueListItems->SetItemCount(queue ? int(queue->size()) : 0);
  PlayListItems->Repaint();
  QueueListItems->Repaint();
  // Loads, imports and removals all end here.
  UpdateFilesStatus();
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
  FPlayback.ShuffleRowRemoved(row);
  // A removed current row leaves the row before it current, so that the
  // row that followed it is the next one to play.
  if (TPlaylistFile* file = SelectedPlaylistFile())
    if (file->CurrentItemIndex >= row) --file->CurrentItemIndex;
  PlaylistChanged();
}

void TMainForm::PlayListDblClick() {
  const int32_t row = SelectedTrackRow();
  if (row < 0) return;
  TimersOff();
  StartRow(row);
}

// --- row drawing -------------------------------------------------------------

namespace {
// Hue, luminance and saturation on the 0-240 scale of the Windows colour
// dialog, with its integer rounding, so odd rows keep their old shades.
constexpr int kHlsMax = 240;
constexpr int kRgbMax = 255;

void ColorRGBToHLS(const QColor& c, int& h, int& l, int& s) {
  const int r = c.red(), g = c.green(), b = c.blue();
  const int cMax = std::max({r, g, b}), cMin = std::min({r, g, b});
  l = ((cMax + cMin) * kHlsMax + kRgbMax) / (2 * kRgbMax);
  if (cMax == cMin) {
    s = 0;
    h = kHlsMax * 2 / 3;
    return;
  }
  const int sum = cMax + cMin, diff = cMax - cMin;
  s = l <= kHlsMax / 2 ? (diff * kHlsMax + sum / 2) / sum
                       : (diff * kHlsMax + (2 * kRgbMax - sum) / 2) / (2 * kRgbMax - sum);
  const int rd = ((cMax - r) * (kHlsMax / 6) + diff / 2) / diff;
  const int gd = ((cMax - g) * (kHlsMax / 6) + diff / 2) / diff;
  const int bd = ((cMax - b) * (kHlsMax / 6) + diff / 2) / diff;
  if (r == cMax)
    h = bd - gd;
  else if (g == cMax)
    h = kHlsMax / 3 + rd - bd;
  else
    h = 2 * kHlsMax / 3 + gd - rd;
  if (h < 0) h += kHlsMax;
  if (h > kHlsMax) h -= kHlsMax;
}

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
  const int m2 = l <= kHlsMax / 2 ? (l * (kHlsMax + s) + kHlsMax / 2) / kHlsMax : l + s - (l * s + kHlsMax / 2) / kHlsMax;
  const int m1 = 2 * l - m2;
  auto channel = [&](int hue) { return std::clamp((HueToRGB(m1, m2, hue) * kRgbMax + kHlsMax / 2) / kHlsMax, 0, 255); };
  return QColor(channel(h + kHlsMax / 3), channel(h), channel(h - kHlsMax / 3));
}

bool SkinningActive(const QObject* form) {
  const TSkinManager* skins = form->findChild<TSkinManager*>();
  if (!skins && qApp) skins = qApp->findChild<TSkinManager*>();
  return skins && skins->Active();
}
}  // namespace

QColor TMainForm::OddRowColor(const QColor& listColor) {
  int h = 0, l = 0, s = 0;
  ColorRGBToHLS(listColor, h, l, s);
  if (l < 10)
    l = 12;
  else if (l > 90)
    l = l * 80 / 100;
  return ColorHLSToRGB(h, l, s);
}

void TMainForm::PlayListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  const QColor listColor = PlayList->palette().color(QPalette::Base);
  if (index.row() % 2 == 1)
    option.backgroundBrush = SkinningActive(this) ? OddRowColor(listColor)
                                                  : PlayList->palette().color(QPalette::AlternateBase);
  option.font.setBold(index.row() == PlayingRow());
}

void TMainForm::ChangePlaylistColumnNames() { SetTrackListColumnCaptions(); }

void TMainForm::ScrollToItem(int32_t ItemIndex) {
  if (ItemIndex < 0 || ItemIndex >= PlayListRowCount()) return;
  SelectTrackRow(ItemIndex);
}

void TMainForm::J1Click() { JumpToCurrentItem(); }

void TMainForm::S4Click() { PlayList->selectAll(); }

// --- drag and drop -------------------------------------------------------------

namespace {
const QString kDragMime = QStringLiteral("application/x-velvanne-track-row");

// A row moved from r to t: where every other row number ends up.
int32_t MovedRow(int32_t row, int32_t r, int32_t t) {
  if (row == r) return t;
  if (r < row && row <= t) return row - 1;
  if (t <= row && row < r) return row + 1;
  return row;
}

// The track list's own drag (a row with the mouse) and drop, and focus
// following the mouse over both lists.
class TTrackListFilter : public QObject {
 public:
  explicit TTrackListFilter(TMainForm* form) : QObject(form), FForm(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QWidget* viewport = FForm->PlayList->viewport();
    switch (event->type()) {
      case QEvent::Enter:
        if ((watched == FForm->PlayList || watched == FForm->QueueList) && FForm->MainWindowEnabled() &&
            FForm->isVisible())
          static_cast<QWidget*>(watched)->setFocus();
        break;
      case QEvent::Leave:
        if (watched == FForm->PlayList || watched == FForm->QueueList) FForm->FocusVolumeBar();
        break;
      case QEvent::MouseButtonPress:
        if (watched == viewport) FPressPos = static_cast<QMouseEvent*>(event)->position().toPoint();
        break;
      case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (watched != viewport || !(move->buttons() & Qt::LeftButton)) break;
        if ((move->position().toPoint() - FPressPos).manhattanLength() < QApplication::startDragDistance()) break;
        if (!FForm->PlayListStartDrag()) break;
        auto* drag = new QDrag(viewport);  // owned by Qt's drag machinery
        auto* mime = new QMimeData;
        mime->setData(kDragMime, QByteArray::number(FForm->FDragObject->ItemIndex));
        drag->setMimeData(mime);
        drag->exec(Qt::MoveAction);
        FForm->PlayListEndDrag();
        return true;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove:
        if (watched == viewport) {
          auto* over = static_cast<QDragMoveEvent*>(event);
          if (FForm->PlayListDragOver(over->mimeData()))
            over->acceptProposedAction();
          else
            over->ignore();
          return true;
        }
        break;
      case QEvent::Drop:
        if (watched == viewport) {
          auto* drop = static_cast<QDropEvent*>(event);
          if (FForm->PlayListDragOver(drop->mimeData())) {
            FForm->PlayListDragDrop(drop->position().toPoint());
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
  TMainForm* FForm;
  QPoint FPressPos;
};
}  // namespace

QString TMainForm::TrackDragMimeType() { return kDragMime; }

bool TMainForm::PlayListStartDrag() {
  const int32_t r = SelectedTrackRow();
  if (r < 0) return false;
  FDragObject = std::make_unique<TMyDragObject>();
  FDragObject->ItemIndex = r;
  FDraggingCurrentFile = r == CurrentRow();
  FDraggedQueueItemIndex = -1;
  if (const TQueueList* queue = SelectedQueue()) {
    const auto it = std::find(queue->begin(), queue->end(), r);
    if (it != queue->end()) FDraggedQueueItemIndex = int32_t(it - queue->begin());
  }
  FocusVolumeBar();
  return true;
}

bool TMainForm::PlayListDragOver(const QMimeData* data) const {
  return FDragObject && data && data->hasFormat(kDragMime);
}

void TMainForm::PlayListEndDrag() { FDragObject.reset(); }

void TMainForm::PlayListDragDrop(const QPoint& pos) {
  TPlayItemList* list = SelectedPlaylist();
  if (!FDragObject || !list) return;
  const int32_t r = FDragObject->ItemIndex;
  const int32_t t = PlayList->indexAt(pos).row();
  if (t < 0 || r < 0 || r >= int32_t(list->size()) || t >= int32_t(list->size())) return;
  std::unique_ptr<TPlayItem> moved = std::move((*list)[size_t(r)]);
  list->erase(list->begin() + r);
  list->insert(list->begin() + t, std::move(moved));
  // Every row number that names an entry follows it, so queue entries, the
  // current row and the shuffle order keep pointing at the same songs (and
  // no row can end up queued twice).
  if (TQueueList* queue = SelectedQueue())
    for (int32_t& q : *queue) q = MovedRow(q, r, t);
  if (TPlaylistFile* file = SelectedPlaylistFile()) file->CurrentItemIndex = MovedRow(file->CurrentItemIndex, r, t);
  for (int32_t& s : FPlayback.ShuffleIndexes()) s = MovedRow(s, r, t);
  QItemSelectionModel* selection = PlayList->selectionModel();
  selection->select(PlayListItems->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  if (t != r) selection->select(PlayListItems->index(t, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  RefreshTrackViews();
  PlaylistChanged();
}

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
  if (MusicSearchRunning()) return;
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
  if (MusicSearchRunning()) return;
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
  // The playing row's mark comes and goes at once, not at the next scroll.
  FPlayback.NowPlaying().SetRepaintRow([this](const TPlayItemList* list, int32_t row) {
    if (list && list == SelectedPlaylist()) PlayListItems->RepaintRow(row);
  });
  PlayList->setItemDelegate(new TCustomDrawDelegate(
      [this](QStyleOptionViewItem& option, const QModelIndex& index) { PlayListAdvancedCustomDrawItem(option, index); },
      PlayList));
  PlayList->setAcceptDrops(true);
  PlayList->viewport()->setAcceptDrops(true);
  auto* filter = new TTrackListFilter(this);
  FFormFilters.emplace_back(filter);
  for (QObject* o : std::initializer_list<QObject*>{PlayList, PlayList->viewport(), QueueList}) o->installEventFilter(filter);
  connect(QueueList, &QAbstractItemView::doubleClicked, this, &TMainForm::QueueListDblClick);
  connect(SearchBtn, &QPushButton::clicked, this, &TMainForm::S2Click);
  connect(SearchMenuBtn, &QPushButton::clicked, this, &TMainForm::S2Click);
  connect(PlaylistMenuBtn, &QPushButton::clicked, this, &TMainForm::PlaylistMenuBtnClick);
}
