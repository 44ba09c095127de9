#pragma once
// The track list and the queue list over the selected playlist: the text
// and state image of each row, how a row is drawn, the status bar's count,
// and a row dragged to a new place.  The lists are the main window's, lent
// to it once the layout has made them.  Main thread only.

#include "player/UnitPlaybackControl.h"
#include "player/UnitPlaylistStore.h"
#include "player/UnitPlayerOptions.h"

#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>

class QColor;
class QMimeData;
class QModelIndex;
class QObject;
class QPoint;
class QStyleOptionViewItem;
class QTreeView;
class TElidedLabel;
class TOwnerDataModel;

// Carries the dragged row of the track list.
class TMyDragObject {
 public:
  int32_t ItemIndex = -1;
};

class TTrackListView {
 public:
  // What the lists ask of the window around them.
  struct THooks {
    std::function<void()> PlaylistChanged;  // the selected playlist's rows or queue changed
    std::function<void()> FocusVolumeBar;   // the mouse left a list, or a drag starts
    std::function<bool()> ListsTakeFocus;   // a list under the mouse takes the focus
  };
  struct TControls {
    QTreeView* PlayList = nullptr;
    TOwnerDataModel* PlayListItems = nullptr;
    QTreeView* QueueList = nullptr;
    TOwnerDataModel* QueueListItems = nullptr;
    TElidedLabel* StatusPanel0 = nullptr;
  };

  TTrackListView(const TPlayerOptions& options, TPlaylistStore& playlists, TPlaybackControl& playback)
      : FOptions(options), FPlaylists(playlists), FPlayback(playback) {}
  TTrackListView(const TTrackListView&) = delete;
  TTrackListView& operator=(const TTrackListView&) = delete;

  void Lend(const TControls& controls, THooks hooks);
  // The row drawing, the drag and drop and the playing row's mark; the
  // filter made for it is a child of owner (the window, whose skin manager
  // the drawing asks for) and is given back.
  QObject* Connect(QObject* owner);

  // --- row data ---------------------------------------------------------
  // The state image of a track row: 0 play, 1 pause, 2 queued, -1 none.
  static constexpr int StateImageRole = Qt::UserRole + 1;
  QVariant PlayListData(int row, int column, int role) const;
  QVariant QueueListData(int row, int column, int role) const;
  int32_t StateImage(int32_t row) const;
  void SetTrackListColumnCaptions();
  // Item counts of both lists and the status bar's count follow the
  // selected playlist.
  void RefreshTrackViews();
  void UpdateFilesStatus();
  // The started head of queue leaves it (when it is still that queue's
  // head), and the queue list follows.
  void TakeStartedQueueHead(TQueueList* queue, int32_t row);
  // Drops a removed row from the selected playlist's queue and shuffle
  // order (later rows shift down) and keeps the current row on its entry.
  void RowRemoved(int32_t row);

  // --- selection ----------------------------------------------------------
  void SelectTrackRow(int32_t row);
  int32_t SelectedTrackRow() const;  // the lowest selected row, -1 when none
  int32_t SelectedQueueRow() const;  // the queue list's, likewise
  // The row of the shown playlist that plays, -1 when none of it does.
  int32_t PlayingRow() const;
  void JumpToCurrentItem();
  // What the choices of the next row read of the lists, in the playback
  // order the window shows.
  TEndOfTrackState ChoiceState(int32_t order) const;

  // --- drawing ------------------------------------------------------------
  // An odd row's colour under a skin: the list colour with its luminance
  // kept off the extremes.
  static QColor OddRowColor(const QColor& listColor);
  void PlayListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index);

  // --- drag and drop --------------------------------------------------------
  static QString TrackDragMimeType();  // what a dragged row travels as
  // Starts dragging the first selected row; false when none is selected.
  bool PlayListStartDrag();
  bool PlayListDragOver(const QMimeData* data) const;
  void PlayListDragDrop(const QPoint& pos);
  void PlayListEndDrag();
  // The row being dragged, -1 when none is.
  int32_t DraggedRow() const { return FDragObject ? FDragObject->ItemIndex : -1; }

 private:
  void PlaylistChanged() const;

  const TPlayerOptions& FOptions;
  TPlaylistStore& FPlaylists;
  TPlaybackControl& FPlayback;
  TControls FControls;
  THooks FHooks;
  QObject* FOwner = nullptr;
  std::unique_ptr<TMyDragObject> FDragObject;  // the row being dragged, if any
  bool FDraggingCurrentFile = false;
  int32_t FDraggedQueueItemIndex = -1;
};
