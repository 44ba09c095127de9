// What plays, without a window: the playing entry is followed through the
// moves and removals of its list, and each change repaints the old and the
// new mark.
#include "player/UnitNowPlaying.h"
#include "player/UnitPlaybackControl.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <utility>
#include <vector>

namespace {
TPlayItemList MakeList(int count) {
  TPlayItemList list;
  for (int i = 0; i < count; ++i) {
    auto e = std::make_unique<TPlayItem>();
    e->SetFullFileName(QString("/music/%1.mp3").arg(i));
    e->SetTitle(QString("Title %1").arg(i));
    e->SetArtist("Artist");
    e->SetAlbum("Album");
    list.push_back(std::move(e));
  }
  return list;
}

struct TRepaints {
  std::vector<std::pair<const TPlayItemList*, int32_t>> Rows;
  void Attach(TNowPlaying& now) {
    now.SetRepaintRow([this](const TPlayItemList* list, int32_t row) { Rows.emplace_back(list, row); });
  }
};
}  // namespace

TEST(NowPlaying, FollowsItsEntryThroughMovesAndRemovals) {
  TPlayItemList list = MakeList(5);
  TPlayItemList other = MakeList(3);
  TNowPlaying now;
  now.PlayEntry(list, 2);
  ASSERT_TRUE(now.EntryPlays());
  EXPECT_EQ(now.RowIn(&list), 2);
  EXPECT_EQ(now.RowIn(&other), -1);
  EXPECT_EQ(now.List(), &list);
  EXPECT_EQ(now.TitleLine(), QString("Title 2 - Album - Artist"));

  // Moved to the front, then to the end.
  std::rotate(list.begin(), list.begin() + 2, list.begin() + 3);
  EXPECT_EQ(now.RowIn(&list), 0);
  std::rotate(list.begin(), list.begin() + 1, list.end());
  EXPECT_EQ(now.RowIn(&list), 4);
  // Rows before it removed.
  list.erase(list.begin(), list.begin() + 2);
  EXPECT_EQ(now.RowIn(&list), 2);
  // Its own row removed: it plays on, unmarked, with its texts.
  list.erase(list.begin() + 2);
  EXPECT_EQ(now.RowIn(&list), -1);
  EXPECT_TRUE(now.EntryPlays());
  EXPECT_EQ(now.Title(), QString("Title 2"));
  // An entry of the same file put back later is another entry.
  auto back = std::make_unique<TPlayItem>();
  back->SetFullFileName("/music/2.mp3");
  list.push_back(std::move(back));
  EXPECT_EQ(now.RowIn(&list), -1);
}

TEST(NowPlaying, EachChangeRepaintsTheOldAndTheNewMark) {
  TPlayItemList list = MakeList(4);
  TNowPlaying now;
  TRepaints repaints;
  repaints.Attach(now);
  now.PlayEntry(list, 1);
  now.PlayEntry(list, 3);
  EXPECT_EQ(now.RowIn(&list), 3);
  now.PlayStation("http://127.0.0.1/stream");
  EXPECT_EQ(now.Kind(), TNowPlaying::TKind::station);
  EXPECT_EQ(now.RowIn(&list), -1);
  EXPECT_EQ(now.StationURL(), QByteArray("http://127.0.0.1/stream"));
  now.Stop();
  EXPECT_FALSE(now.Playing());
  // The new row at each start, and the old row at the next change.
  const std::vector<std::pair<const TPlayItemList*, int32_t>> expected = {{&list, 1}, {&list, 1}, {&list, 3}, {&list, 3}};
  EXPECT_EQ(repaints.Rows, expected);
  // A row out of range is nothing playing.
  now.PlayEntry(list, 7);
  EXPECT_FALSE(now.Playing());
}

TEST(NowPlaying, TheActivePlaylistFollowsTheRemovalOfPlaylists) {
  TNowPlaying now;
  EXPECT_EQ(now.ActivePlaylistIndex(), -1);
  now.SetActivePlaylistIndex(2);
  now.PlaylistRemoved(3);  // a later one
  EXPECT_EQ(now.ActivePlaylistIndex(), 2);
  now.PlaylistRemoved(0);  // an earlier one
  EXPECT_EQ(now.ActivePlaylistIndex(), 1);
  now.PlaylistRemoved(1);  // itself
  EXPECT_EQ(now.ActivePlaylistIndex(), -1);
  now.PlaylistRemoved(0);
  EXPECT_EQ(now.ActivePlaylistIndex(), -1);
  // What was last started stays through a stop.
  now.SetPlaybackType(TPlaybackType::radio);
  now.Stop();
  EXPECT_EQ(now.PlaybackType(), TPlaybackType::radio);
}

// The playback object's shuffle state, without a window or an engine.
TEST(PlaybackControl, TheShuffleOrderFollowsRemovalsAndTheButtons) {
  TPlaybackControl playback;
  playback.ShuffleIndexes() = {3, 0, 4, 1, 2};
  playback.SetShuffleIndex(2);  // rows 3, 0 and 4 have played
  playback.ShuffleRowRemoved(0);  // played: the place moves back with it
  EXPECT_EQ(playback.ShuffleIndexes(), (std::vector<int32_t>{2, 3, 0, 1}));
  EXPECT_EQ(playback.ShuffleIndex(), 1);
  playback.ShuffleRowRemoved(1);  // not played yet
  EXPECT_EQ(playback.ShuffleIndexes(), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(playback.ShuffleIndex(), 1);

  TEndOfTrackState state;
  state.Order = PlaybackOrderShuffle;
  state.Count = 3;
  state.Current = 2;
  TButtonChoice next = playback.ChooseButton(TTrackButton::Next, state);
  EXPECT_TRUE(next.Start);
  EXPECT_EQ(next.Row, 0);
  EXPECT_EQ(playback.ShuffleIndex(), 2);
  // At the end of the order Next starts nothing and builds none.
  next = playback.ChooseButton(TTrackButton::Next, state);
  EXPECT_FALSE(next.Start);
  EXPECT_EQ(playback.ShuffleIndex(), 2);
  // The end of a track builds a new order and starts its first row.
  const TEndOfTrackChoice end = playback.ChooseAtEnd(state);
  EXPECT_TRUE(end.NewShuffleOrder);
  EXPECT_EQ(playback.ShuffleIndex(), 0);
  ASSERT_EQ(playback.ShuffleIndexes().size(), 3u);
  EXPECT_EQ(end.Row, playback.ShuffleIndexes()[0]);
  playback.ClearShuffle();
  EXPECT_TRUE(playback.ShuffleIndexes().empty());
  EXPECT_EQ(playback.ShuffleIndex(), -1);
}
