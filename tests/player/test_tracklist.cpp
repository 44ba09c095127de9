// The track list and queue views and commands, and the search window, on
// the real main window.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "player/UnitDialogs.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitPlaylistFiles.h"
#include "player/UnitSearch.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {
std::unique_ptr<TPlayItem> Entry(const QString& path, const QString& title, const QString& artist = "Artist",
                                 const QString& album = "Album") {
  auto e = std::make_unique<TPlayItem>();
  e->SetFullFileName(path);
  e->SetTitle(title);
  e->SetArtist(artist);
  e->SetAlbum(album);
  e->SetDurationStr("00:00:30.000");
  e->SetBitrate("8 kb/s");
  e->SetSampleRate("8000");
  e->SetChannels("1 channel");
  e->SetCodec("MPEG-1 Audio layer 3");
  return e;
}

// Rows "T0".."Tn-1" naming files that do not exist.
void Fill(TMainForm& form, int count) {
  for (int i = 0; i < count; ++i) form.Playlists().Selected()->push_back(Entry(QString("/nowhere/%1.mp3").arg(i), QString("T%1").arg(i)));
  form.TrackList().RefreshTrackViews();
}

QStringList Titles(const TMainForm& form) {
  QStringList out;
  for (const auto& e : *form.Playlists().Selected()) out << e->Title();
  return out;
}

QStringList TitlesOf(const QStringList& rows) {
  QStringList out;
  for (const QString& r : rows) out << "T" + r;
  return out;
}

std::vector<int32_t> Queue(const TMainForm& form) { return *form.Playlists().SelectedQueue(); }

void Select(TMainForm& form, QTreeView* view, std::initializer_list<int> rows) {
  view->selectionModel()->clearSelection();
  for (int r : rows)
    view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  (void)form;
}

std::vector<int> SelectedRows(QTreeView* view) {
  std::vector<int> rows;
  for (const QModelIndex& i : view->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void Trigger(TMainFormFixture& f, const char* action) {
  QAction* a = f.Find<QAction>(action);
  ASSERT_NE(a, nullptr) << action;
  a->trigger();
}

QString Cell(TMainForm& form, int row, int column, int role = Qt::DisplayRole) {
  return form.PlayListItems->data(form.PlayListItems->index(row, column), role).toString();
}

// Receives what the window hands to the desktop to open.
class TOpenedUrls : public QObject {
  Q_OBJECT
 public:
  TOpenedUrls() {
    QDesktopServices::setUrlHandler("https", this, "Open");
    QDesktopServices::setUrlHandler("file", this, "Open");
  }
  ~TOpenedUrls() override {
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
  }
  QList<QUrl> Urls;
  Q_INVOKABLE void Open(const QUrl& url) { Urls << url; }
};
}  // namespace

TEST(TrackList, RowTextAndCaptionsFollowTheTextOrder) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  form.Playlists().Selected()->push_back(Entry("/a/s.mp3", "Song", "Singer", "Record"));
  form.TrackList().RefreshTrackViews();
  const struct {
    int order;
    const char* c0;
    const char* c1;
    const char* c2;
    const char* captions;
  } cases[] = {{0, "1. Song", "Record", "Singer", "Title,Album,Artist"},
               {1, "1. Record", "Song", "Singer", "Album,Title,Artist"},
               {2, "1. Singer", "Record", "Song", "Artist,Album,Title"},
               {3, "1. Song", "Singer", "Record", "Title,Artist,Album"},
               {4, "1. Record", "Singer", "Song", "Album,Artist,Title"},
               {5, "1. Singer", "Song", "Record", "Artist,Title,Album"}};
  for (const auto& c : cases) {
    form.Options().FPlaylistItemTextIndex = c.order;
    form.ChangePlaylistColumnNames();
    EXPECT_EQ(Cell(form, 0, 0), QString(c.c0)) << c.order;
    EXPECT_EQ(Cell(form, 0, 1), QString(c.c1)) << c.order;
    EXPECT_EQ(Cell(form, 0, 2), QString(c.c2)) << c.order;
    QStringList captions;
    for (int col = 0; col < 3; ++col) captions << form.PlayListItems->Header(col);
    EXPECT_EQ(captions.join(','), QString(c.captions)) << c.order;
  }
  form.Options().FPlaylistItemTextIndex = 6;
  form.ChangePlaylistColumnNames();
  EXPECT_EQ(form.PlayListItems->Header(0), QString("Artist"));  // order 5 stays
  QStringList rest;
  for (int col = 3; col < 8; ++col) rest << Cell(form, 0, col);
  EXPECT_EQ(rest.join('|'), QString("00:00:30.000|8 kb/s|8000 Hz|1 channel|MPEG-1 Audio layer 3"));
}

TEST(TrackList, StateImagesAndTheBoldPlayingRow) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString file = f.Install().Root() + "/long.mp3";
  CopyFile(MediaFolder() + "/long.mp3", file);
  for (int i = 0; i < 3; ++i) form.Playlists().Selected()->push_back(Entry(file, QString("T%1").arg(i)));
  form.TrackList().RefreshTrackViews();
  form.Playlists().SelectedQueue()->push_back(2);
  auto images = [&] {
    std::vector<int> out;
    for (int r = 0; r < 3; ++r) out.push_back(form.PlayListItems->data(form.PlayListItems->index(r, 0), TTrackListView::StateImageRole).toInt());
    return out;
  };
  auto bold = [&](int row) {
    QStyleOptionViewItem option;
    form.PlayListAdvancedCustomDrawItem(option, form.PlayListItems->index(row, 0));
    return option.font.bold();
  };
  form.StartRow(1);
  ASSERT_EQ(MusicPlayer->MixerPlayStatus(), psPlaying);
  EXPECT_EQ(images(), (std::vector<int>{-1, 0, 2}));
  EXPECT_FALSE(form.PlayListItems->data(form.PlayListItems->index(1, 0), Qt::DecorationRole).isNull());
  EXPECT_TRUE(bold(1));
  EXPECT_FALSE(bold(0));
  form.PauseBtn->click();
  EXPECT_EQ(images(), (std::vector<int>{-1, 1, 2}));
  // Another playlist shown than the one playing: nothing of it is marked,
  // though its current row is the same number.
  SetDialogHandler([](const TDialogRequest&) { return QStringList{"Other"}; });
  form.AddPlaylistBtn->click();
  SetDialogHandler(nullptr);
  for (int i = 0; i < 3; ++i) form.Playlists().Selected()->push_back(Entry(file, QString("U%1").arg(i)));
  form.Playlists().SelectedFile()->CurrentItemIndex = 1;
  form.TrackList().RefreshTrackViews();
  EXPECT_EQ(images(), (std::vector<int>{-1, -1, -1}));
  EXPECT_FALSE(bold(1));
  SelectListRow(form.PlaylistView, 0);
  form.PlaylistViewClick();
  EXPECT_EQ(images(), (std::vector<int>{-1, 1, 2}));
  EXPECT_TRUE(bold(1));
  form.StopBtn->click();
  form.Playlists().SelectedQueue()->push_back(1);
  EXPECT_EQ(images(), (std::vector<int>{-1, 2, 2}));  // stopped: the current row shows its queue mark
  EXPECT_FALSE(bold(1));
}

TEST(TrackList, OddRowShadeKeepsLuminanceOffTheExtremes) {
  // Luminance on the 0-240 scale: black 0 -> 12, white 240 -> 192, red 120
  // -> 96; 56 stays (grey 60 comes back as 59 by the scale's rounding).
  const struct {
    QColor in, out;
  } cases[] = {{QColor(0, 0, 0), QColor(12, 12, 12)},
               {QColor(255, 255, 255), QColor(204, 204, 204)},
               {QColor(255, 0, 0), QColor(204, 0, 0)},
               {QColor(60, 60, 60), QColor(59, 59, 59)}};
  for (const auto& c : cases)
    EXPECT_EQ(TTrackListView::OddRowColor(c.in).name(), c.out.name()) << c.in.name().toStdString();
}

struct TRemovalCase {
  const char* name;
  const char* command;  // "D1" or "R2"
  int rows;
  std::vector<int> selected;
  std::vector<int32_t> queue;
  int32_t current;
  QStringList left;  // row numbers of the entries left
  std::vector<int32_t> queueAfter;
  int32_t currentAfter;
};

TEST(TrackList, RemovalsKeepTheQueueAndCurrentRow) {
  const TRemovalCase cases[] = {
      {"two selected rows", "D1", 6, {2, 3}, {1, 3, 5}, 4, {"0", "1", "4", "5"}, {1, 3}, 2},
      // The row before a removed current row becomes current, so that the
      // row that followed it plays next.
      {"the current row goes", "D1", 6, {2}, {}, 2, {"0", "1", "3", "4", "5"}, {}, 1},
      {"the current last row goes", "D1", 3, {2}, {}, 2, {"0", "1"}, {}, 1},
      {"the current first row goes", "R2", 3, {0}, {2}, 0, {"1", "2"}, {1}, -1},
      {"the only row goes", "D1", 1, {0}, {0}, 0, {}, {}, -1},
      {"one queued row", "R2", 6, {3}, {3, 5}, 5, {"0", "1", "2", "4", "5"}, {4}, 4},
      {"the first selected row only", "R2", 6, {4, 1}, {0}, 0, {"0", "2", "3", "4", "5"}, {0}, 0},
      {"nothing selected", "R2", 3, {}, {1}, 1, {"0", "1", "2"}, {1}, 1},
  };
  TMainFormFixture f;
  TMainForm& form = f.Form();
  for (const auto& c : cases) {
    form.Playlists().Selected()->clear();
    Fill(form, c.rows);
    *form.Playlists().SelectedQueue() = c.queue;
    form.Playlists().SelectedFile()->CurrentItemIndex = c.current;
    form.TrackList().RefreshTrackViews();
    form.PlayList->selectionModel()->clearSelection();
    for (int r : c.selected)
      form.PlayList->selectionModel()->select(form.PlayListItems->index(r, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Trigger(f, c.command);
    EXPECT_EQ(Titles(form), TitlesOf(c.left)) << c.name;
    EXPECT_EQ(Queue(form), c.queueAfter) << c.name;
    EXPECT_EQ(form.Playlists().CurrentRow(), c.currentAfter) << c.name;
    EXPECT_EQ(form.PlayListItems->ItemCount(), int(c.left.size())) << c.name;
    EXPECT_EQ(form.QueueListItems->ItemCount(), int(c.queueAfter.size())) << c.name;
  }
  // Every removal writes the count, "Delete Selected" too.
  EXPECT_EQ(form.StatusPanel0->text(), QString("%1 files / Default").arg(form.Playlists().SelectedCount()));
}

// Whether each row of the shown list is drawn bold.
std::vector<bool> BoldRows(TMainForm& form) {
  std::vector<bool> out;
  for (int r = 0; r < form.Playlists().SelectedCount(); ++r) {
    QStyleOptionViewItem option;
    form.PlayListAdvancedCustomDrawItem(option, form.PlayListItems->index(r, 0));
    out.push_back(option.font.bold());
  }
  return out;
}

TEST(TrackList, OneRowIsMarkedAndTheOldMarkGoesAtOnce) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString file = f.Install().Root() + "/long.mp3";
  CopyFile(MediaFolder() + "/long.mp3", file);
  for (int i = 0; i < 4; ++i) form.Playlists().Selected()->push_back(Entry(file, QString("T%1").arg(i)));
  form.TrackList().RefreshTrackViews();
  form.PlaybackOrderList->setCurrentIndex(PlaybackOrderNormal);
  form.StartRow(0);
  // Rows repainted one by one (a whole repaint would hide a missing one).
  std::vector<int> repainted;
  QObject::connect(form.PlayListItems, &QAbstractItemModel::dataChanged, &form,
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     if (from.row() == to.row()) repainted.push_back(from.row());
                   });
  auto wasRepainted = [&](int row) { return std::find(repainted.begin(), repainted.end(), row) != repainted.end(); };
  // The end of a track moves the mark: the old row is repainted with the new.
  form.PlayList->selectionModel()->clearSelection();
  form.HandlePlaybackFromBassThread();
  ASSERT_EQ(form.Playlists().CurrentRow(), 1);
  EXPECT_TRUE(wasRepainted(0));
  EXPECT_TRUE(wasRepainted(1));
  // A queue start leaves one marked row.
  *form.Playlists().SelectedQueue() = {3};
  form.QueueListItems->SetItemCount(1);
  Select(form, form.QueueList, {0});
  form.P8Click();
  EXPECT_EQ(BoldRows(form), (std::vector<bool>{false, false, false, true}));
  // Stopped, nothing is marked, and the mark goes at once.
  repainted.clear();
  form.StopBtn->click();
  EXPECT_EQ(BoldRows(form), (std::vector<bool>(4, false)));
  EXPECT_TRUE(wasRepainted(3));
}

TEST(TrackList, DeletingThePlayingRowLetsItPlayOnUnmarked) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString file = f.Install().Root() + "/long.mp3";
  CopyFile(MediaFolder() + "/long.mp3", file);
  form.PlaybackOrderList->setCurrentIndex(PlaybackOrderNormal);
  for (const char* command : {"D1", "R2"}) {
    SCOPED_TRACE(command);
    form.Playlists().Selected()->clear();
    for (int i = 0; i < 5; ++i) form.Playlists().Selected()->push_back(Entry(file, QString("T%1").arg(i)));
    form.TrackList().RefreshTrackViews();
    form.StartRow(2);
    Select(form, form.PlayList, {2});
    Trigger(f, command);
    EXPECT_EQ(MusicPlayer->MixerPlayStatus(), psPlaying);
    EXPECT_TRUE(form.Playback().Titles().FTitleLabel.startsWith("T2 - "));
    EXPECT_EQ(BoldRows(form), (std::vector<bool>(4, false)));
    for (int r = 0; r < 4; ++r) EXPECT_EQ(form.TrackList().StateImage(r), -1) << r;
    // The song that followed the removed one is next.
    form.PlayList->selectionModel()->clearSelection();
    form.HandlePlaybackFromBassThread();
    EXPECT_EQ(form.Playlists().Selected()->at(size_t(form.Playlists().CurrentRow()))->Title(), QString("T3"));
    EXPECT_EQ(BoldRows(form), (std::vector<bool>{false, false, true, false}));
  }
}

TEST(TrackList, ClearEmptiesListAndQueueAndSavesAtOnce) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  Fill(form, 4);
  form.SavePlaylists();
  *form.Playlists().SelectedQueue() = {2, 0};
  form.Playlists().SelectedFile()->CurrentItemIndex = 3;
  form.Playback().NowPlaying().CurrentItemInfo().FullFileName = "/nowhere/3.mp3";
  form.TrackList().RefreshTrackViews();
  Trigger(f, "DeleteAll1");
  EXPECT_TRUE(form.Playlists().Selected()->empty());
  EXPECT_TRUE(form.Playlists().SelectedQueue()->empty());
  EXPECT_EQ(form.Playlists().CurrentRow(), -1);
  EXPECT_TRUE(form.Playback().NowPlaying().CurrentItemInfo().FullFileName.isEmpty());
  EXPECT_EQ(form.Playback().ShuffleIndex(), -1);
  EXPECT_EQ(form.PlayListItems->ItemCount(), 0);
  EXPECT_EQ(form.QueueListItems->ItemCount(), 0);
  EXPECT_EQ(form.StatusPanel0->text(), QString("0 files / Default"));
  EXPECT_EQ(FileBytes(form.Playlists().SelectedFile()->PlaylistFile), QByteArray("\xEF\xBB\xBF"));
}

struct TDragCase {
  const char* name;
  int from, to;
  std::vector<int32_t> queue;
  int32_t current;
  QStringList order;
  std::vector<int32_t> queueAfter;
  int32_t currentAfter;
};

TEST(TrackList, DraggingARowMovesItAndRowNumbersFollowTheirSongs) {
  const TDragCase cases[] = {
      {"the current row up", 5, 1, {}, 5, {"0", "5", "1", "2", "3", "4"}, {}, 1},
      {"another row past the current one", 0, 3, {}, 2, {"1", "2", "3", "0", "4", "5"}, {}, 1},
      {"a queued row and the rows between", 3, 0, {0, 3, 5}, -1, {"3", "0", "1", "2", "4", "5"}, {1, 0, 5}, -1},
      {"down past queued rows", 1, 4, {2, 1, 4}, 4, {"0", "2", "3", "4", "1", "5"}, {1, 4, 3}, 3},
  };
  TMainFormFixture f;
  TMainForm& form = f.Form();
  for (const auto& c : cases) {
    form.Playlists().Selected()->clear();
    Fill(form, 6);
    *form.Playlists().SelectedQueue() = c.queue;
    form.Playlists().SelectedFile()->CurrentItemIndex = c.current;
    form.TrackList().RefreshTrackViews();
    Select(form, form.PlayList, {c.from});
    ASSERT_TRUE(form.PlayListStartDrag()) << c.name;
    // The drop arrives as the window system delivers it.
    QMimeData mime;
    mime.setData(TTrackListView::TrackDragMimeType(), QByteArray::number(c.from));
    const QPoint at = form.PlayList->visualRect(form.PlayListItems->index(c.to, 0)).center();
    QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.PlayList->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted()) << c.name;
    QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.PlayList->viewport(), &drop);
    form.TrackList().PlayListEndDrag();
    EXPECT_EQ(Titles(form), TitlesOf(c.order)) << c.name;
    EXPECT_EQ(Queue(form), c.queueAfter) << c.name;
    EXPECT_EQ(form.Playlists().CurrentRow(), c.currentAfter) << c.name;
    EXPECT_EQ(form.QueueListItems->data(form.QueueListItems->index(0, 0), Qt::DisplayRole).toString().isEmpty(),
              c.queue.empty())
        << c.name;
    EXPECT_EQ(SelectedRows(form.PlayList), std::vector<int>{c.from}) << c.name;
  }
  // A drop from elsewhere (a file manager) moves no row; it goes on to the
  // window's own drop handler.
  const QStringList before = Titles(form);
  QMimeData foreign;
  foreign.setUrls({QUrl::fromLocalFile("/nowhere/x.mp3")});
  foreign.setData(TTrackListView::TrackDragMimeType(), "0");  // no row is being dragged
  const QPointF at = form.PlayList->visualRect(form.PlayListItems->index(3, 0)).center();
  QDropEvent drop(at, Qt::CopyAction, &foreign, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form.PlayList->viewport(), &drop);
  EXPECT_EQ(Titles(form), before);
  Select(form, form.PlayList, {});
  EXPECT_FALSE(form.PlayListStartDrag());
}

TEST(TrackList, QueueCommands) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  Fill(form, 6);
  *form.Playlists().SelectedQueue() = {3};
  form.TrackList().RefreshTrackViews();
  Select(form, form.PlayList, {3, 1, 4});
  Trigger(f, "A2");
  EXPECT_EQ(Queue(form), (std::vector<int32_t>{3, 1, 4}));
  Trigger(f, "A2");  // all queued already
  EXPECT_EQ(Queue(form), (std::vector<int32_t>{3, 1, 4}));
  EXPECT_EQ(form.QueueListItems->data(form.QueueListItems->index(1, 0), Qt::DisplayRole).toString(),
            QString("Artist - Album - T1"));
  EXPECT_EQ(form.QueueListItems->data(form.QueueListItems->index(1, 1), Qt::DisplayRole).toString(),
            QString("00:00:30.000"));

  Select(form, form.QueueList, {2, 1});
  Trigger(f, "P8");  // plays the first selected queue entry and takes it out
  EXPECT_EQ(form.Playlists().CurrentRow(), 1);
  EXPECT_EQ(Queue(form), (std::vector<int32_t>{3, 4}));
  Select(form, form.QueueList, {1, 0});
  Trigger(f, "R5");
  EXPECT_EQ(Queue(form), (std::vector<int32_t>{4}));
  Select(form, form.QueueList, {});
  Trigger(f, "P8");
  EXPECT_EQ(Queue(form), (std::vector<int32_t>{4}));
  Trigger(f, "C3");
  EXPECT_TRUE(Queue(form).empty());
  EXPECT_EQ(form.QueueListItems->ItemCount(), 0);
}

TEST(TrackList, SelectAllJumpAndScroll) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  Fill(form, 5);
  Trigger(f, "S4");
  EXPECT_EQ(SelectedRows(form.PlayList), (std::vector<int>{0, 1, 2, 3, 4}));
  form.Playlists().SelectedFile()->CurrentItemIndex = -1;
  Trigger(f, "J1");  // no current row: nothing changes
  EXPECT_EQ(SelectedRows(form.PlayList).size(), 5u);
  form.Playlists().SelectedFile()->CurrentItemIndex = 3;
  Trigger(f, "J1");
  EXPECT_EQ(SelectedRows(form.PlayList), std::vector<int>{3});
  form.ScrollToItem(9);
  EXPECT_EQ(SelectedRows(form.PlayList), std::vector<int>{3});
  form.ScrollToItem(0);
  EXPECT_EQ(SelectedRows(form.PlayList), std::vector<int>{0});
}

TEST(TrackList, FocusFollowsTheMouseOverBothLists) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  form.activateWindow();
  for (QWidget* list : {static_cast<QWidget*>(form.PlayList), static_cast<QWidget*>(form.QueueList)}) {
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(list, &enter);
    EXPECT_TRUE(WaitFor([&] { return list->hasFocus(); }, 2000)) << list->objectName().toStdString();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(list, &leave);
    EXPECT_TRUE(WaitFor([&] { return form.VolumeBar->hasFocus(); }, 2000)) << list->objectName().toStdString();
  }
}

TEST(TrackList, WebSearchesAndOpenFolderHandOverSafeUrls) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TOpenedUrls opened;
  const QString folder = f.Install().Root() + "/a \"quoted\" #folder";
  QDir().mkpath(folder);
  form.Playlists().Selected()->push_back(Entry(folder + "/x.mp3", "Song #1 & más", "AC/DC+Friends", "Al"));
  form.TrackList().RefreshTrackViews();
  Trigger(f, "S7");  // nothing selected
  EXPECT_TRUE(opened.Urls.isEmpty());
  Select(form, form.PlayList, {0});
  Trigger(f, "S7");
  Trigger(f, "S8");
  Trigger(f, "o1");
  ASSERT_EQ(opened.Urls.size(), 3);
  EXPECT_EQ(opened.Urls[0].toString(QUrl::FullyEncoded),
            QString("https://www.youtube.com/results?search_query=AC%2FDC%2BFriends+Song+%231+%26+m%C3%A1s"));
  EXPECT_EQ(opened.Urls[1].toString(QUrl::FullyEncoded),
            QString("https://www.google.com/search?q=AC%2FDC%2BFriends+Song+%231+%26+m%C3%A1s"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(opened.Urls[i].hasFragment());
    EXPECT_EQ(QUrlQuery(opened.Urls[i]).queryItems().size(), 1);
  }
  EXPECT_EQ(opened.Urls[2], QUrl::fromLocalFile(folder));
}

// --- the search window ------------------------------------------------------------

namespace {
struct TSearchFixture {
  TMainFormFixture f;
  TSearchForm search{&f.Form(), &f.Form().Hosts()};
  TSearchFixture() { SearchForm = &search; }
  ~TSearchFixture() {
    search.close();
    SearchForm = nullptr;
  }
  void Query(const QString& text) {
    search.QueryEdit->setText(text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(search.QueryEdit, &enter);
  }
  QStringList Captions() const {
    QStringList out;
    const QAbstractItemModel* rows = search.ResultsList->model();
    for (int i = 0; i < rows->rowCount(); ++i)
      out << rows->index(i, 0).data().toString() + "|" + rows->index(i, 1).data().toString();
    return out;
  }
  void Pick(int row) {
    search.ResultsList->setCurrentIndex(search.ResultsList->model()->index(row, 0));
  }
};
}  // namespace

TEST(SearchWindow, FindsEntriesByTitleArtistAlbumOrPath) {
  TSearchFixture s;
  TMainForm& form = s.f.Form();
  auto* list = form.Playlists().Selected();
  list->push_back(Entry("/m/a.mp3", "Believe", "X", "Y"));  // title
  list->push_back(Entry("/m/b.mp3", "Other", "BEN", "Y"));  // artist
  list->push_back(Entry("/m/c.mp3", "B e", "Z", "Album"));  // no match
  list->push_back(Entry("/m/c.mp3", "Nope", "Z", "Rebels"));  // album
  list->push_back(Entry("/Beat/d.mp3", "Xx", "Z", "Y"));  // path
  list->push_back(Entry("/m/e.mp3", "Be", "Be", "Be"));  // every field, listed once
  form.TrackList().RefreshTrackViews();
  s.f.Find<QPushButton>("SearchMenuBtn")->click();
  EXPECT_TRUE(s.search.isVisible());
  EXPECT_FALSE(form.Panels().MainWindowEnabled());
  EXPECT_EQ(s.search.SearchType, TSearchType::stmusic);
  s.Query("bE");
  EXPECT_EQ(s.search.Results(), (std::vector<int32_t>{0, 1, 3, 4, 5}));
  EXPECT_EQ(s.Captions().value(0), QString("X - Y - Believe|00:00:30.000"));
  EXPECT_EQ(s.search.ResultsLbl->text(), QString("  Found: 5"));
  s.Query("   ");
  EXPECT_TRUE(s.search.Results().empty());
  EXPECT_EQ(s.search.ResultsLbl->text(), QString("  Found: 0"));
  s.search.ResultsLbl->setText("kept");
  s.Query("");  // an empty query does nothing
  EXPECT_EQ(s.search.ResultsLbl->text(), QString("kept"));

  // Show, queue and play a result.
  s.Query("rebels");
  s.Pick(0);
  s.search.ResultsListClick();
  EXPECT_EQ(SelectedRows(form.PlayList), std::vector<int>{3});
  s.search.A1Click();
  s.search.A1Click();  // queued already
  EXPECT_EQ(Queue(form), std::vector<int32_t>{3});
  EXPECT_EQ(form.QueueListItems->ItemCount(), 1);
  s.search.chkCloseOnPlayBtn->setChecked(false);
  s.search.ResultsListDblClick();
  EXPECT_EQ(form.Playlists().CurrentRow(), 3);
  EXPECT_TRUE(s.search.isVisible());
  s.search.chkCloseOnPlayBtn->setChecked(true);
  s.Query("believe");
  s.Pick(0);
  s.search.ResultsListDblClick();
  EXPECT_EQ(form.Playlists().CurrentRow(), 0);
  EXPECT_FALSE(s.search.isVisible());
  EXPECT_TRUE(form.Panels().MainWindowEnabled());
}

TEST(SearchWindow, FindsStationsOnTheRadioPageAndEscapeCloses) {
  TSearchFixture s;
  TMainForm& form = s.f.Form();
  *form.Radio().Stations() = {{"Jazz FM", "http://127.0.0.1:9/jazz", ""},
                              {"Talk", "http://127.0.0.1:9/JAZZ2", ""},
                              {"Rock", "http://127.0.0.1:9/rock", ""}};
  form.FuncPages->setCurrentIndex(1);
  s.f.Find<QPushButton>("SearchBtn")->click();
  EXPECT_EQ(s.search.SearchType, TSearchType::stradio);
  s.Query("jazz");
  EXPECT_EQ(s.search.Results(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(s.Captions(), (QStringList{"Jazz FM - http://127.0.0.1:9/jazz|00:00:00.000",
                                       "Talk - http://127.0.0.1:9/JAZZ2|00:00:00.000"}));
  s.Pick(1);
  s.search.A1Click();  // music only
  EXPECT_TRUE(Queue(form).empty());
  s.search.chkCloseOnPlayBtn->setChecked(false);
  s.search.ResultsListDblClick();
  EXPECT_EQ(form.Radio().CurrentRadioIndex(), 1);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&s.search, &escape);
  EXPECT_FALSE(s.search.isVisible());
  EXPECT_TRUE(s.search.QueryEdit->text().isEmpty());
  EXPECT_EQ(s.search.ResultsList->model()->rowCount(), 0);
  EXPECT_TRUE(s.search.ResultsLbl->text().isEmpty());
  EXPECT_TRUE(form.Panels().MainWindowEnabled());
}

TEST(SearchWindow, LargeListGivesTheSameRowsInOrderInBoundedTime) {
  TSearchFixture s;
  TMainForm& form = s.f.Form();
  auto* list = form.Playlists().Selected();
  for (int i = 0; i < 10000; ++i) {
    auto e = Entry(QString("/music/Folder %1/%2.mp3").arg(i % 97).arg(i), QString("Song %1").arg(i),
                   i % 3 ? QString("Artist %1").arg(i % 41) : QString::fromUtf8("Ärzte %1").arg(i % 5),
                   QString("Album %1").arg(i % 13));
    e->SetDurationStr(QString("00:00:%1.000").arg(i % 60, 2, 10, QChar('0')));
    list->push_back(std::move(e));
  }
  form.TrackList().RefreshTrackViews();
  s.f.Find<QPushButton>("SearchMenuBtn")->click();
  // The rows the matching rule gives, in playlist order, with their captions.
  auto expected = [&](const QString& query, std::vector<int32_t>& rows, QStringList& captions) {
    const QLocale locale = QLocale::system();
    const QString q = locale.toUpper(query.trimmed());
    for (size_t r = 0; r < list->size(); ++r) {
      const TPlayItem& e = *(*list)[r];
      bool hit = false;
      for (const QString& text : {e.Title(), e.Artist(), e.Album(), e.FullFileName()})
        hit = hit || (!q.isEmpty() && locale.toUpper(text).contains(q));
      if (!hit) continue;
      rows.push_back(int32_t(r));
      captions << e.Artist() + " - " + e.Album() + " - " + e.Title() + "|" + e.DurationStr();
    }
  };
  int ticks = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
  beat.start(0);
  for (const QString& query : {QString("song 1"), QString("MUSIC"), QString::fromUtf8(" ärz "), QString("folder 96/"),
                               QString("Album 12"), QString("none at all")}) {
    std::vector<int32_t> rows;
    QStringList captions;
    expected(query, rows, captions);
    QElapsedTimer t;
    t.start();
    ticks = 0;
    s.Query(query);
    EXPECT_LT(t.elapsed(), 30000) << query.toStdString();
    EXPECT_GT(ticks, 0) << "messages went on during the search";
    EXPECT_EQ(s.search.Results(), rows) << query.toStdString();
    EXPECT_EQ(s.Captions(), captions) << query.toStdString();
    EXPECT_EQ(s.search.ResultsLbl->text(), "  Found: " + QString::number(rows.size()));
  }
  EXPECT_EQ(s.search.Results().size(), 0u);
  s.Query("music");
  EXPECT_EQ(s.search.Results().size(), 10000u);
}

#include "test_tracklist.moc"
