// The engine's pure parts: the end-of-track choice, the creator by
// extension, IntToTime.

#include "platform/audio/BassAddons.h"
#include "player/UnitMusicPlayer.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <deque>

namespace {

// Gives the queued numbers, then 0.
TRandomSource Scripted(std::deque<int32_t> values, std::vector<int32_t>* asked = nullptr) {
  // The queue sits behind a shared pointer so that every copy of the lambda draws from the same
  // sequence, and so that it can pop without being declared mutable.
  auto q = std::make_shared<std::deque<int32_t>>(std::move(values));
  return [q, asked](int32_t count) {
    // The count is recorded before the empty check, so a draw answered by the fallback 0 is
    // recorded too. A vector given here must outlive the callable, which keeps only the pointer.
    if (asked) asked->push_back(count);
    if (q->empty()) return int32_t(0);
    const int32_t v = q->front();
    // The value goes out as it was scripted and is not reduced to the count, so a test has to
    // script numbers that suit its list.
    q->pop_front();
    return v;
  };
}

// The defaults describe a plain list: -1 for an empty queue and for no selection, and the cursor
// option off. The shuffle order and its index are not set here; the shuffle tests fill them in
// afterwards.
TEndOfTrackState State(int32_t order, int32_t count, int32_t current, int32_t queueHead = -1, bool cursor = false,
                       int32_t selected = -1) {
  TEndOfTrackState s;
  s.Order = order;
  s.Count = count;
  s.Current = current;
  s.QueueHead = queueHead;
  s.PlaybackFollowsCursor = cursor;
  s.SelectedRow = selected;
  return s;
}

// The cases fix the precedence: queue head, then a selected row other than the current one, then
// current + 1. A Row of -1 means nothing starts. With five rows and row 4 current, current + 1 = 5
// is no row and gives -1, but if the cursor option is on and row 4 is also selected, the choice
// wraps to row 0.
TEST(EndOfTrackChoice, NormalOrder) {
  struct TCase {
    const char* What;
    TEndOfTrackState In;
    int32_t Row;
    bool FromQueue;
  } cases[] = {
      {"next row", State(0, 5, 2), 3, false},
      {"last row, option off: nothing", State(0, 5, 4), -1, false},
      {"queue first", State(0, 5, 1, 3), 3, true},
      {"queue even with the cursor option", State(0, 5, 1, 0, true, 4), 0, true},
      {"cursor, no selection", State(0, 5, 1, -1, true, -1), 2, false},
      {"cursor, no selection, last row", State(0, 5, 4, -1, true, -1), -1, false},
      {"cursor, another row selected", State(0, 5, 1, -1, true, 3), 3, false},
      {"cursor, current selected", State(0, 5, 1, -1, true, 1), 2, false},
      {"cursor, last row selected: wraps", State(0, 5, 4, -1, true, 4), 0, false},
      {"nothing played yet", State(0, 5, -1), 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TEndOfTrackChoice r = ChooseNextTrack(c.In, Scripted({}));
    EXPECT_FALSE(r.StopEngine);
    EXPECT_EQ(r.Row, c.Row);
    EXPECT_EQ(r.Started(), c.Row >= 0);
    EXPECT_EQ(r.FromQueue, c.FromQueue);
    // Normal order leaves this flag unset whether or not a row starts, unlike Repeat Track and
    // Shuffle below.
    EXPECT_FALSE(r.TimersOn);
  }
}

TEST(EndOfTrackChoice, AnEmptyListStopsTheEngineInEveryOrder) {
  for (int32_t order = 0; order < 4; ++order) {
    TEndOfTrackState s = State(order, 0, -1, -1, true, -1);
    // A leftover order of two entries and a scripted draw of 1 would both offer a row, so the loop
    // proves that the empty list is decided first, in all four orders.
    s.ShuffleIndexes = {0, 1};
    const TEndOfTrackChoice r = ChooseNextTrack(s, Scripted({1}));
    EXPECT_TRUE(r.StopEngine) << order;
    EXPECT_FALSE(r.Started());
    EXPECT_FALSE(r.NewShuffleOrder);
  }
}

TEST(EndOfTrackChoice, RandomAndRepeat) {
  std::vector<int32_t> asked;
  const TEndOfTrackChoice r = ChooseNextTrack(State(1, 7, 2), Scripted({5}, &asked));
  EXPECT_EQ(r.Row, 5);
  // One draw only, over the seven rows of the list.
  EXPECT_EQ(asked, std::vector<int32_t>{7});
  // Repeat Track needs a current row that still exists. Of seven rows 0 to 6 are valid, so 3
  // repeats, while -1 (none current) and 7 (past the end) give -1.
  for (auto [current, row] : {std::pair{3, 3}, {-1, -1}, {7, -1}}) {
    const TEndOfTrackChoice rep = ChooseNextTrack(State(2, 7, current), Scripted({}));
    EXPECT_EQ(rep.Row, row) << current;
    EXPECT_TRUE(rep.TimersOn) << "timers back on even when nothing starts";
  }
}

TEST(EndOfTrackChoice, ShuffleWalksTheOrderThenBuildsANewOne) {
  TEndOfTrackState s = State(3, 4, 0);
  s.ShuffleIndexes = {2, 0, 3, 1};
  // The index names the entry played last, so -1 stands before the first entry and the first call
  // moves to index 0, which is row 2.
  s.ShuffleIndex = -1;
  std::vector<int32_t> started;
  for (int i = 0; i < 4; ++i) {
    const TEndOfTrackChoice r = ChooseNextTrack(s, Scripted({}));
    EXPECT_TRUE(r.TimersOn);
    EXPECT_FALSE(r.NewShuffleOrder);
    started.push_back(r.Row);
    // The choice hands the new index back in its result. The caller has to store it, or the next
    // call would start from the old place and pick the same entry again.
    s.ShuffleIndex = r.ShuffleIndex;
  }
  EXPECT_EQ(started, (std::vector<int32_t>{2, 0, 3, 1}));
  // The fifth end: a new order (built by the random source), its first entry.
  const TEndOfTrackChoice r = ChooseNextTrack(s, Scripted({1, 3, 0, 2}));
  EXPECT_TRUE(r.NewShuffleOrder);
  EXPECT_EQ(r.ShuffleIndex, 0);
  // A fresh script is needed, since the first one was used up by the call above. With draws 1, 3,
  // 0, 2 the list goes [0,1,2,3] -> [0,3,2,1] -> [0,3,1,2] -> [3,0,1,2] -> [1,0,3,2], so row 1
  // starts.
  EXPECT_EQ(r.ShuffleIndexes, ShuffleOrder(4, Scripted({1, 3, 0, 2})));
  EXPECT_EQ(r.Row, r.ShuffleIndexes[0]);
  // An entry that is no row any more starts nothing.
  s.ShuffleIndexes = {9, 1};
  // The next entry is 9, which a list of four rows does not have. The valid 1 behind it is not
  // tried within the same call.
  s.ShuffleIndex = -1;
  EXPECT_FALSE(ChooseNextTrack(s, Scripted({})).Started());
}

TEST(EndOfTrackChoice, ShuffleOrderSwapsOverTheWholeList) {
  std::vector<int32_t> asked;
  // Every draw 0: [0,1,2,3] -> i=3 [3,1,2,0] -> i=2 [2,1,3,0] -> i=1
  // [1,2,3,0] -> i=0 unchanged.
  EXPECT_EQ(ShuffleOrder(4, Scripted({0, 0, 0, 0}, &asked)), (std::vector<int32_t>{1, 2, 3, 0}));
  // Each of the four draws is asked over the full count of 4; the range does not shrink as i goes
  // down.
  EXPECT_EQ(asked, (std::vector<int32_t>{4, 4, 4, 4}));
  // Draws from the clock cannot be predicted, so only the permutation is checked: once sorted,
  // entry i must equal i. Sizes 0 and 1 are the edges where there is nothing to swap.
  for (int n : {0, 1, 10}) {
    std::vector<int32_t> order = ShuffleOrder(n, ClockRandom());
    std::sort(order.begin(), order.end());
    for (int i = 0; i < n; ++i) EXPECT_EQ(order[size_t(i)], i);
  }
}

// The buttons in every order, as one table: the state is five rows, the
// third current; a queue of [4], the selection, the cursor option and the
// shuffle order [3, 0, 4, 1, 2] at index 1 (row 0) as each row gives them.
TEST(ButtonChoice, EveryButtonInEveryOrder) {
  using B = TTrackButton;
  constexpr int32_t N = PlaybackOrderNormal, R = PlaybackOrderRandom, T = PlaybackOrderRepeatTrack,
                    S = PlaybackOrderShuffle;
  // The fields up to ShuffleIndex are input, the rest is what the choice must return. Start and
  // Row are separate on purpose: Play while stopped on an empty list has Start true with Row -1.
  struct TRow {
    const char* Name;
    int32_t Order;
    B Button;
    int32_t Count, Current, QueueHead, Selected;
    bool Cursor;
    int32_t ShuffleIndex;
    // expected
    bool TimersOff, Start;
    int32_t Row;
    bool FromQueue, TimersOn;
    int32_t ShuffleAfter;
  };
  // The buttons differ from the end of a track at the edges. Next on the last row starts nothing
  // even with that row selected, where the end of a track wraps to 0. In Shuffle the index moves
  // even when the entry is unusable: with three rows, index 1 steps to 2, whose entry 4 is no row,
  // so nothing starts but the index stays at 2.
  const TRow rows[] = {
      // Normal: Next takes the queue, then a cursor elsewhere, then current + 1; it never wraps.
      {"normal next queue", N, B::Next, 5, 2, 4, 1, true, 1, true, true, 4, true, false, 1},
      {"normal next cursor", N, B::Next, 5, 2, -1, 0, true, 1, true, true, 0, false, false, 1},
      {"normal next cursor on current", N, B::Next, 5, 2, -1, 2, true, 1, true, true, 3, false, false, 1},
      {"normal next no selection", N, B::Next, 5, 2, -1, -1, true, 1, true, true, 3, false, false, 1},
      {"normal next cursor off", N, B::Next, 5, 2, -1, 0, false, 1, true, true, 3, false, false, 1},
      {"normal next at the end", N, B::Next, 5, 4, -1, 4, true, 1, true, false, -1, false, false, 1},
      {"normal next none current", N, B::Next, 5, -1, -1, -1, false, 1, true, true, 0, false, false, 1},
      // Previous ignores the queue and the cursor.
      {"normal prev", N, B::Prev, 5, 2, 4, 0, true, 1, true, true, 1, false, false, 1},
      {"normal prev at the top", N, B::Prev, 5, 0, 4, 3, true, 1, true, false, -1, false, false, 1},
      // Play while playing: only a cursor elsewhere starts, and only then are the timers touched.
      {"normal play on", N, B::PlayWhilePlaying, 5, 2, 4, 2, true, 1, false, false, -1, false, false, 1},
      {"normal play cursor", N, B::PlayWhilePlaying, 5, 2, 4, 0, true, 1, true, true, 0, false, false, 1},
      {"normal play cursor off", N, B::PlayWhilePlaying, 5, 2, 4, 0, false, 1, false, false, -1, false, false, 1},
      // Play while stopped starts the selection, whatever it is (an empty list says so).
      {"normal play stopped", N, B::PlayWhileStopped, 5, 2, 4, 2, false, 1, true, true, 2, false, false, 1},
      {"normal play stopped empty", N, B::PlayWhileStopped, 0, -1, -1, -1, false, 1, true, true, -1, false, false, 1},
      // Random: the source's row for every button, the timers left off.
      {"random next", R, B::Next, 5, 2, 4, 2, true, 1, true, true, 3, false, false, 1},
      {"random prev", R, B::Prev, 5, 2, 4, 2, true, 1, true, true, 3, false, false, 1},
      {"random play", R, B::PlayWhilePlaying, 5, 2, 4, 2, true, 1, true, true, 3, false, false, 1},
      {"random play stopped", R, B::PlayWhileStopped, 5, 2, 4, 2, true, 1, true, true, 3, false, false, 1},
      // Repeat Track: the current row again, the timers back on even when none starts.
      {"repeat next", T, B::Next, 5, 2, 4, 0, true, 1, true, true, 2, false, true, 1},
      {"repeat prev", T, B::Prev, 5, 2, 4, 0, true, 1, true, true, 2, false, true, 1},
      {"repeat play", T, B::PlayWhilePlaying, 5, 2, 4, 0, true, 1, true, true, 2, false, true, 1},
      {"repeat play stopped", T, B::PlayWhileStopped, 5, 2, 4, 0, true, 1, true, true, 2, false, true, 1},
      {"repeat no current", T, B::Next, 5, -1, 4, 0, true, 1, true, false, -1, false, true, 1},
      {"repeat current gone", T, B::Prev, 5, 5, 4, 0, true, 1, true, false, -1, false, true, 1},
      // Shuffle: one step along the order; past either end nothing starts and no order is built.
      {"shuffle next", S, B::Next, 5, 0, 4, 2, true, 1, true, true, 4, false, true, 2},
      {"shuffle prev", S, B::Prev, 5, 0, 4, 2, true, 1, true, true, 3, false, true, 0},
      {"shuffle play", S, B::PlayWhilePlaying, 5, 0, 4, 2, true, 1, true, true, 4, false, true, 2},
      {"shuffle play stopped", S, B::PlayWhileStopped, 5, 0, 4, 2, true, 1, true, true, 4, false, true, 2},
      {"shuffle next at the end", S, B::Next, 5, 2, 4, 2, true, 4, true, false, -1, false, true, 4},
      {"shuffle prev at the start", S, B::Prev, 5, 3, 4, 2, true, 0, true, false, -1, false, true, 0},
      {"shuffle prev before the start", S, B::Prev, 5, 3, 4, 2, true, -1, true, false, -1, false, true, -1},
      {"shuffle entry no row any more", S, B::Next, 3, 0, -1, 2, true, 1, true, false, -1, false, true, 2},
      // An order the list does not have does nothing.
      {"no such order", 4, B::Next, 5, 2, 4, 0, true, 1, false, false, -1, false, false, 1},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TEndOfTrackState s = State(r.Order, r.Count, r.Current, r.QueueHead, r.Cursor, r.Selected);
    s.ShuffleIndexes = {3, 0, 4, 1, 2};
    s.ShuffleIndex = r.ShuffleIndex;
    std::vector<int32_t> asked;
    // The same single draw of 3 is offered to every case, so a 3 from Random can only come from
    // the source, as neither the current nor the selected row is 3 there.
    const TButtonChoice c = ChooseButtonTrack(r.Button, s, Scripted({3}, &asked));
    EXPECT_EQ(c.TimersOff, r.TimersOff);
    EXPECT_EQ(c.Start, r.Start);
    // Row has a meaning only together with Start, so the -1 in the cases that start nothing is not
    // an expectation.
    if (r.Start) {
      EXPECT_EQ(c.Row, r.Row);
    }
    EXPECT_EQ(c.FromQueue, r.FromQueue);
    EXPECT_EQ(c.TimersOn, r.TimersOn);
    // Checked in every order: outside Shuffle the index must come back as it went in.
    EXPECT_EQ(c.ShuffleIndex, r.ShuffleAfter);
    // Only Random draws, over the whole list.
    EXPECT_EQ(asked, r.Order == R ? std::vector<int32_t>{r.Count} : std::vector<int32_t>{});
  }
}

// The extension is what follows the last dot of the file name, in any case: "/m/a.tar.flac" is
// FLAC, while the dot in the folder of "/m.flac/a" does not count. Extensions without a creator of
// their own, such as mp3, wma and tak, fall back to BASS_StreamCreateFile.
TEST(EngineUnits, CreatorByLowerCaseExtension) {
  struct TCase {
    const char* File;
    bool Alac;
    TStreamCreator Creator;
  } cases[] = {
      {"/m/a.aac", false, BASS_AAC_StreamCreateFile},   {"/m/a.M4B", false, BASS_AAC_StreamCreateFile},
      {"/m/a.m4a", true, BASS_ALAC_StreamCreateFile},   {"/m/a.M4A", false, BASS_AAC_StreamCreateFile},
      {"/m/a.FLAC", false, BASS_FLAC_StreamCreateFile}, {"/m/a.flac", false, BASS_FLAC_StreamCreateFile},
      {"/m/a.ape", false, BASS_APE_StreamCreateFile},   {"/m/a.Ac3", false, BASS_AC3_StreamCreateFile},
      {"/m/a.wv", false, BASS_WV_StreamCreateFile},     {"/m/a.ofr", false, BASS_OFR_StreamCreateFile},
      {"/m/a.spx", false, BASS_SPX_StreamCreateFile},   {"/m/a.TTA", false, BASS_TTA_StreamCreateFile},
      {"/m/a.opus", false, BASS_OPUS_StreamCreateFile}, {"/m/a.mp3", false, BASS_StreamCreateFile},
      {"/m/a.wma", false, BASS_StreamCreateFile},       {"/m/a.tak", false, BASS_StreamCreateFile},
      {"/m.flac/a", false, BASS_StreamCreateFile},      {"/m/a.tar.flac", false, BASS_FLAC_StreamCreateFile},
  };
  for (const TCase& c : cases) {
    int asked = 0;
    // An m4a file can hold either ALAC or AAC, so its extension does not settle the creator. The
    // answer comes through a callback, and the counter shows when it is asked for.
    const TStreamCreator got = CreatorForFile(QString::fromLatin1(c.File), [&] {
      ++asked;
      return c.Alac;
    });
    EXPECT_EQ(got, c.Creator) << c.File;
    // Exactly one question for .m4a in either case, and none for the other extensions, .M4B
    // included.
    EXPECT_EQ(asked, QString::fromLatin1(c.File).endsWith(QLatin1String(".m4a"), Qt::CaseInsensitive) ? 1 : 0)
        << c.File;
  }
}

// Hours take at least two digits and are not folded into days: 3725 = 1 x 3600 + 2 x 60 + 5 gives
// 01:02:05, and 360000 / 3600 = 100 gives three digits.
TEST(EngineUnits, IntToTime) {
  struct TCase {
    int32_t Seconds;
    const char* Text;
  } cases[] = {{0, "00:00:00"},     {9, "00:00:09"},       {59, "00:00:59"},      {60, "00:01:00"},
               {3599, "00:59:59"},  {3725, "01:02:05"},    {36000, "10:00:00"},   {360000, "100:00:00"}};
  for (const TCase& c : cases) EXPECT_EQ(TMusicPlayer::IntToTime(c.Seconds), QLatin1String(c.Text)) << c.Seconds;
}

}  // namespace
