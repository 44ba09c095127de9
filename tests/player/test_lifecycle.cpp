// The main window's life stages, the scope of its message-pumping loops and
// the hand-overs kept until they are rows: none of them needs a window.
#include "player/UnitHandOvers.h"
#include "player/UnitMainMessages.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {
constexpr UINT kHub = WM_USER + 101;
constexpr UINT kRadioSync = WM_USER + 102;
}  // namespace

TEST(WindowLife, EachStageIsEnteredOnceAndInOrder) {
  TWindowMessageGuard g;
  EXPECT_FALSE(g.Shown());
  EXPECT_TRUE(g.Running());
  EXPECT_TRUE(g.Handles(kHub, kRadioSync));  // before the show, as the creation's messages come
  EXPECT_TRUE(g.BeginShow());
  EXPECT_FALSE(g.BeginShow());  // a second show runs no start-up
  EXPECT_TRUE(g.Shown());
  EXPECT_FALSE(g.Closed());
  EXPECT_TRUE(g.BeginClose());
  EXPECT_FALSE(g.BeginClose());
  EXPECT_TRUE(g.Closed());
  EXPECT_FALSE(g.Running());
  EXPECT_FALSE(g.Handles(kHub, kRadioSync));
  EXPECT_TRUE(g.Handles(kRadioSync, kRadioSync));  // the close waits for the radio thread
  EXPECT_FALSE(g.BeginShow());
  EXPECT_FALSE(g.Destroyed());
  EXPECT_TRUE(g.BeginDestroy());
  EXPECT_FALSE(g.BeginDestroy());
  EXPECT_TRUE(g.Destroyed());
  EXPECT_TRUE(g.Closed());
  EXPECT_FALSE(g.Handles(kRadioSync, kRadioSync));
}

TEST(WindowLife, AWindowClosedOrFreedBeforeItShowsNeverShows) {
  TWindowMessageGuard closed;
  EXPECT_TRUE(closed.BeginClose());
  EXPECT_FALSE(closed.BeginShow());
  EXPECT_TRUE(closed.Shown());  // past the show: nothing waits for it
  TWindowMessageGuard freed;
  EXPECT_TRUE(freed.BeginDestroy());
  EXPECT_FALSE(freed.BeginShow());
  EXPECT_FALSE(freed.BeginClose());
  EXPECT_TRUE(freed.Closed());
}

TEST(MessageLoopScope, HoldsTheDepthOnEveryWayOut) {
  TWindowMessageGuard window;
  int depth = 0;
  {
    TMessageLoopScope outer(depth, window);
    EXPECT_EQ(depth, 1);
    {
      TMessageLoopScope inner(depth, window);
      EXPECT_EQ(depth, 2);
    }
    EXPECT_EQ(depth, 1);
    outer.Release();  // before the loop's own hand-overs
    EXPECT_EQ(depth, 0);
    EXPECT_FALSE(outer.Held());
    outer.Release();
    EXPECT_EQ(depth, 0);
  }
  EXPECT_EQ(depth, 0);
  try {
    TMessageLoopScope thrown(depth, window);
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(depth, 0);
}

TEST(MessageLoopScope, StopsForTheWindowTheCommandOrThePlaylist) {
  struct Case {
    const char* what;
    bool close;
    bool stopCommand;
    TLoopPlaylist now;
    bool stopped;
  };
  int list = 0, other = 0;
  const TLoopPlaylist start{2, &list, 7};
  const Case cases[] = {
      {"all there", false, false, start, false},
      {"window closing", true, false, start, true},
      {"command stopped", false, true, start, true},
      {"other playlist selected", false, false, {3, &other, 7}, true},
      {"same index, another list", false, false, {2, &other, 7}, true},
      {"list removed and made again", false, false, {2, &list, 8}, true},
  };
  for (const Case& c : cases) {
    TWindowMessageGuard window;
    window.BeginShow();
    int depth = 0;
    bool command = false;
    TLoopPlaylist now = start;
    TMessageLoopScope loop(depth, window, [&] { return command; });
    loop.WatchPlaylist(start, [&] { return now; });
    EXPECT_FALSE(loop.Stopped()) << c.what;
    if (c.close) window.BeginClose();
    command = c.stopCommand;
    now = c.now;
    EXPECT_EQ(loop.Stopped(), c.stopped) << c.what;
    EXPECT_EQ(loop.PlaylistGone(), !(c.now == start)) << c.what;
  }
  // Without a command or a playlist to watch, only the window counts.
  TWindowMessageGuard window;
  int depth = 0;
  TMessageLoopScope plain(depth, window);
  EXPECT_FALSE(plain.Stopped());
  window.BeginDestroy();
  EXPECT_TRUE(plain.Stopped());
}

TEST(HandOvers, WhatIsNotARowYetIsTakenInTheOrderOfArrival) {
  THandOvers h;
  EXPECT_TRUE(h.TakeUnadded().isEmpty());
  // One being added, two waiting.
  h.BeginAdding({"/m/folder", "/m/a.mp3"});
  h.Wait({"/m/w1.mp3", "/m/w2.mp3"});
  h.Wait({"/m/w3.mp3"});
  // While its folders are searched: its arguments.
  EXPECT_EQ(h.TakeUnadded(), QStringList({"/m/folder", "/m/a.mp3", "/m/w1.mp3", "/m/w2.mp3", "/m/w3.mp3"}));
  EXPECT_TRUE(h.TakeUnadded().isEmpty());
  EXPECT_FALSE(h.AnyWaiting());

  h.BeginAdding({"/m/folder"});
  h.SetFiles({"/m/folder/1.mp3", "/m/folder/2.mp3", "/m/folder/3.mp3"});
  h.Added(1);
  h.Wait({"/m/w.mp3"});
  EXPECT_EQ(h.TakeUnadded(), QStringList({"/m/folder/2.mp3", "/m/folder/3.mp3", "/m/w.mp3"}));

  // Added whole, then the waiting one runs.
  h.BeginAdding({"/m/x.mp3"});
  h.SetFiles({"/m/x.mp3"});
  h.Added(1);
  h.Wait({"/m/y.mp3"});
  h.EndAdding();
  ASSERT_TRUE(h.AnyWaiting());
  EXPECT_EQ(h.TakeNext(), QStringList({"/m/y.mp3"}));
  EXPECT_FALSE(h.AnyWaiting());
  EXPECT_TRUE(h.TakeUnadded().isEmpty());
}
