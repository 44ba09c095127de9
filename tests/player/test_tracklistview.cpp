// The track-list view without the main window: a store, a playback control
// and two bare lists are all it needs for its rows, marks, removals and the
// drag of a row.
#include "player/UnitMainViews.h"
#include "player/UnitTrackListView.h"

#include <QApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {
QApplication& App() {
  static int argc = 1;
  static char name[] = "test_tracklistview";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

std::unique_ptr<TPlayItem> Entry(int i) {
  auto e = std::make_unique<TPlayItem>();
  e->SetFullFileName(QString("/nowhere/%1.mp3").arg(i));
  e->SetTitle(QString("T%1").arg(i));
  e->SetArtist(QString("Artist %1").arg(i));
  e->SetAlbum("Album");
  e->SetDurationStr("00:00:30.000");
  return e;
}

// The view over a first start's "Default" playlist of count rows, with
// lists of its own and the window's hooks counted.
struct TAlone {
  explicit TAlone(int count) {
    Store.LoadPlaylists(Dir.path() + QLatin1Char('/'));
    for (int i = 0; i < count; ++i) Store.Selected()->push_back(Entry(i));
    PlayListItems = new TOwnerDataModel(QStringList(8, QString()),
                                        [this](int r, int c, int role) { return View.PlayListData(r, c, role); }, &PlayList);
    QueueListItems = new TOwnerDataModel(QStringList(2, QString()),
                                         [this](int r, int c, int role) { return View.QueueListData(r, c, role); }, &QueueList);
    PlayList.setModel(PlayListItems);
    PlayList.setSelectionMode(QAbstractItemView::ExtendedSelection);
    QueueList.setModel(QueueListItems);
    View.Lend({&PlayList, PlayListItems, &QueueList, QueueListItems, &Status},
              {[this] { ++Changes; }, [this] { ++VolumeFocus; }, [] { return true; }});
    View.Connect(&Owner);
    View.RefreshTrackViews();
  }
  QStringList Titles() const {
    QStringList out;
    for (const auto& e : *Store.Selected()) out << e->Title();
    return out;
  }

  // First: every widget and the saver's thread need the application.
  QApplication& Application = App();
  QTemporaryDir Dir;
  TPlayerOptions Options;
  TPlaylistStore Store;
  TPlaybackControl Playback;
  TTrackListView View{Options, Store, Playback};
  QObject Owner;
  QTreeView PlayList, QueueList;
  TOwnerDataModel* PlayListItems = nullptr;
  TOwnerDataModel* QueueListItems = nullptr;
  TElidedLabel Status;
  int Changes = 0, VolumeFocus = 0;
};
}  // namespace

TEST(TrackListViewAlone, RowsMarksAndRemovalsNeedNoWindow) {
  TAlone a(4);
  EXPECT_EQ(a.PlayListItems->ItemCount(), 4);
  EXPECT_EQ(a.Status.text(), QString("4 files / Default"));
  // "Playlist item text:" 2 puts the artist first, 0 the title.
  EXPECT_EQ(a.View.PlayListData(1, 0, Qt::DisplayRole).toString(), QString("2. Artist 1"));
  a.Options.FPlaylistItemTextIndex = 0;
  EXPECT_EQ(a.View.PlayListData(1, 0, Qt::DisplayRole).toString(), QString("2. T1"));
  EXPECT_FALSE(a.View.PlayListData(4, 0, Qt::DisplayRole).isValid());

  // Queued rows carry the queue image only while their playlist is the
  // one that last played.
  *a.Store.SelectedQueue() = {1, 3};
  a.View.RefreshTrackViews();
  EXPECT_EQ(a.View.QueueListData(0, 0, Qt::DisplayRole).toString(), QString("Artist 1 - Album - T1"));
  EXPECT_EQ(a.View.StateImage(3), -1);
  a.Playback.NowPlaying().SetActivePlaylistIndex(0);
  EXPECT_EQ(a.View.StateImage(3), 2);
  EXPECT_EQ(a.View.PlayListData(3, 0, TTrackListView::StateImageRole).toInt(), 2);
  EXPECT_EQ(a.View.StateImage(2), -1);

  // A removed row leaves the queue and the later rows move up; the current
  // row keeps its song.
  a.Store.SelectedFile()->CurrentItemIndex = 2;
  a.Store.Selected()->erase(a.Store.Selected()->begin() + 1);
  a.View.RowRemoved(1);
  EXPECT_EQ(*a.Store.SelectedQueue(), (TQueueList{2}));
  EXPECT_EQ(a.Store.SelectedFile()->CurrentItemIndex, 1);
  EXPECT_EQ(a.Changes, 1);
}

TEST(TrackListViewAlone, ADraggedRowMovesAndItsNumbersFollow) {
  TAlone a(4);
  a.PlayList.resize(400, 300);
  a.PlayList.show();
  *a.Store.SelectedQueue() = {0, 3};
  a.Store.SelectedFile()->CurrentItemIndex = 0;
  QMimeData mime;
  mime.setData(TTrackListView::TrackDragMimeType(), "0");
  EXPECT_FALSE(a.View.PlayListDragOver(&mime));  // nothing is being dragged
  EXPECT_FALSE(a.View.PlayListStartDrag());      // nothing is selected

  a.View.SelectTrackRow(0);
  ASSERT_TRUE(a.View.PlayListStartDrag());
  EXPECT_EQ(a.View.DraggedRow(), 0);
  EXPECT_EQ(a.VolumeFocus, 1);
  EXPECT_TRUE(a.View.PlayListDragOver(&mime));
  a.View.PlayListDragDrop(a.PlayList.visualRect(a.PlayListItems->index(2, 0)).center());
  EXPECT_EQ(a.Titles(), QStringList({"T1", "T2", "T0", "T3"}));
  EXPECT_EQ(*a.Store.SelectedQueue(), (TQueueList{2, 3}));
  EXPECT_EQ(a.Store.SelectedFile()->CurrentItemIndex, 2);
  EXPECT_EQ(a.Changes, 1);
  a.View.PlayListEndDrag();
  EXPECT_FALSE(a.View.PlayListDragOver(&mime));
}

// What the buttons' choice reads of the lists (the lowest selected row, the
// queue's head, the current row), and the started head of queue leaving
// only the queue it still heads.
TEST(TrackListViewAlone, TheChoiceReadsTheListsAndTheStartedHeadLeavesItsQueue) {
  TAlone a(5);
  a.Options.FPlaybackFollowsCursor = false;
  *a.Store.SelectedQueue() = {3, 1};
  a.Store.SelectedFile()->CurrentItemIndex = 2;
  a.View.RefreshTrackViews();
  for (const int row : {4, 1})
    a.PlayList.selectionModel()->select(a.PlayListItems->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  TEndOfTrackState state = a.View.ChoiceState(3);
  EXPECT_EQ(state.Order, 3);
  EXPECT_EQ(state.Count, 5);
  EXPECT_EQ(state.QueueHead, 3);
  EXPECT_FALSE(state.PlaybackFollowsCursor);
  EXPECT_EQ(state.SelectedRow, 1);
  EXPECT_EQ(state.Current, 2);
  EXPECT_EQ(a.View.SelectedQueueRow(), -1);
  a.QueueList.selectionModel()->select(a.QueueListItems->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(a.View.SelectedQueueRow(), 1);

  a.View.TakeStartedQueueHead(a.Store.SelectedQueue(), 3);
  EXPECT_EQ(*a.Store.SelectedQueue(), TQueueList({1}));
  EXPECT_EQ(a.QueueListItems->ItemCount(), 1);
  // No longer its head, or a queue the store no longer holds: nothing leaves.
  a.View.TakeStartedQueueHead(a.Store.SelectedQueue(), 3);
  TQueueList gone = {1};
  a.View.TakeStartedQueueHead(&gone, 1);
  EXPECT_EQ(*a.Store.SelectedQueue(), TQueueList({1}));
  EXPECT_EQ(gone, TQueueList({1}));

  a.Store.Select(-1);
  state = a.View.ChoiceState(0);
  EXPECT_EQ(state.Count, 0);
  EXPECT_EQ(state.QueueHead, -1);
  EXPECT_EQ(state.Current, -1);
}
