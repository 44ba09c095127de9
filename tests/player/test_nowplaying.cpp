// What plays, without a window: the playing entry is followed through the
// moves and removals of its list, and each change repaints the old and the
// new mark.
#include "player/UnitNowPlaying.h"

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
