// Message windows, SendMessage across threads, posted order, InSendMessage.

#include "WinTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

constexpr UINT kAsk = WM_USER + 1;
constexpr UINT kPosted = WM_USER + 2;

TEST(SendMessage, ManyThreadsToAPumpingThread) {
  const DWORD mainTid = GetCurrentThreadId();
  std::atomic<int> calls{0};
  std::atomic<bool> wrongThread{false}, notInSend{false};
  const HWND hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg != kAsk) return 0;
    if (GetCurrentThreadId() != mainTid) wrongThread = true;
    if (!InSendMessage()) notInSend = true;
    ++calls;
    return static_cast<LRESULT>(w * 2 + 1);
  });
  // Same thread: a direct call, not "inside a sent message".
  EXPECT_EQ(SendMessage(hwnd, kAsk, 20, 0), 41);
  EXPECT_TRUE(notInSend.exchange(false));
  calls = 0;

  constexpr int kThreads = 4, kEach = 500;
  std::atomic<int> finished{0}, wrongResults{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const WPARAM w = static_cast<WPARAM>(t * kEach + i);
        if (SendMessage(hwnd, kAsk, w, 0) != static_cast<LRESULT>(w * 2 + 1)) ++wrongResults;
      }
      ++finished;
    });
  }
  EXPECT_TRUE(PumpUntil([&] { return finished == kThreads; }, 20000));
  for (auto& s : senders) s.join();
  EXPECT_EQ(calls, kThreads * kEach);
  EXPECT_EQ(wrongResults, 0);
  EXPECT_FALSE(wrongThread);
  EXPECT_FALSE(notInSend);
  EXPECT_FALSE(InSendMessage());
  DestroyWindow(hwnd);
}

// A sender keeps handling what other threads send to it: two threads that
// send to each other, nested a few levels deep, do not deadlock.
TEST(SendMessage, WaitingSenderHandlesMessagesSentToItsThread) {
  const DWORD mainTid = GetCurrentThreadId();
  HWND mainWindow = 0, otherWindow = 0;
  std::vector<DWORD> path;  // threads that handled each level, in order
  std::mutex pathLock;
  // Each window passes the message on to the other one, one level down.
  auto bounce = [&](const HWND* target) {
    return [&, target](HWND, UINT msg, WPARAM level, LPARAM) -> LRESULT {
      if (msg != kAsk) return 0;
      {
        std::lock_guard<std::mutex> guard(pathLock);
        path.push_back(GetCurrentThreadId());
      }
      if (level == 0) return 1000;
      return SendMessage(*target, kAsk, level - 1, 0) + 1;
    };
  };
  mainWindow = CreateMessageWindow(bounce(&otherWindow));
  auto other = std::make_unique<TPumpThread>(bounce(&mainWindow));
  otherWindow = other->Window();
  // main -> other -> main -> other -> main (level 4 .. 0)
  EXPECT_EQ(SendMessage(otherWindow, kAsk, 4, 0), 1004);
  ASSERT_EQ(path.size(), 5u);
  for (size_t i = 0; i < path.size(); ++i) EXPECT_EQ(path[i] == mainTid, i % 2 == 1) << "level " << i;
  other->Stop();
  DestroyWindow(mainWindow);
}

TEST(SendMessage, DeadWindowGivesZeroAtOnce) {
  std::atomic<int> calls{0};
  const HWND hwnd = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetWindowThreadId(hwnd), GetCurrentThreadId());
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(GetWindowThreadId(hwnd), 0u);
  SetLastError(0);
  std::thread([&] { EXPECT_EQ(SendMessage(hwnd, kAsk, 0, 0), 0); }).join();
  EXPECT_EQ(SendMessage(hwnd, kAsk, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessage(hwnd, kPosted, 0, 0));
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(calls, 0);
}

// A sender blocked on a window whose thread does not pump is released with
// 0 when the window is destroyed, or when its thread ends.
TEST(SendMessage, DestructionDuringTheWaitReleasesTheSender) {
  for (const bool endThread : {false, true}) {
    SCOPED_TRACE(endThread ? "owner thread ends" : "window destroyed");
    std::atomic<int> calls{0};
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::promise<HWND> made;
    std::thread owner([&] {
      made.set_value(CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; }));
      WaitForSingleObject(release, INFINITE);  // no pumping
    });
    const HWND hwnd = made.get_future().get();
    std::thread killer([&] {
      Sleep(100);
      if (endThread)
        SetEvent(release);
      else
        DestroyWindow(hwnd);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(SendMessage(hwnd, kAsk, 0, 0), 0);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::seconds(2));
    killer.join();
    SetEvent(release);
    owner.join();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    CloseHandle(release);
  }
}

// Every descriptor of the process taken while it lives.
class TDescriptorsUsedUp {
 public:
  TDescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &FOld);
    rlimit low = FOld;
    low.rlim_cur = std::min<rlim_t>(FOld.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::dup(0)) >= 0;) FTaken.push_back(fd);
  }
  ~TDescriptorsUsedUp() {
    for (int fd : FTaken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &FOld);
  }

 private:
  rlimit FOld{};
  std::vector<int> FTaken;
};

// A thread that finds no descriptor for its queue still gets the reply to
// what it sends, and says so for what can never reach it.
TEST(SendMessage, ThreadWithoutDescriptorsStillGetsItsReply) {
  const HWND hwnd = CreateMessageWindow([](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    return msg == kAsk ? static_cast<LRESULT>(w + 1) : 0;
  });
  std::atomic<LRESULT> reply{0};
  std::atomic<bool> go{false}, done{false}, windowMade{true}, postTaken{true};
  auto released = std::make_shared<std::atomic<bool>>(false);
  // Started before the descriptors go and ended after they are back (the
  // sanitizers need some to start and end a thread); its queue is made
  // while they are gone.
  std::thread([&, released] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reply = SendMessage(hwnd, kAsk, 41, 0);
    windowMade = CreateMessageWindow(nullptr) != 0;
    postTaken = PostMessage(0, kPosted, 0, 0) != FALSE;
    done = true;
    while (!*released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }).detach();  // joined by the flags: a sender that hangs must not hang the test
  {
    TDescriptorsUsedUp full;
    go = true;
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 3000));
  }
  *released = true;
  EXPECT_EQ(reply, 42);
  EXPECT_FALSE(windowMade);
  EXPECT_FALSE(postTaken);
  DestroyWindow(hwnd);
}

TEST(SendMessage, ExceptionStaysWithTheReceiver) {
  std::vector<std::string> reported;
  std::mutex lock;
  SetApplicationExceptionReport([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::lock_guard<std::mutex> guard(lock);
      reported.push_back(ex.what());
    }
  });
  TPumpThread thread([](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kAsk) throw std::runtime_error("handler failed");
    return 7;
  });
  EXPECT_EQ(SendMessage(thread.Window(), kAsk, 0, 0), 0);
  EXPECT_EQ(SendMessage(thread.Window(), kPosted, 0, 0), 7);
  thread.Stop();
  SetApplicationExceptionReport(nullptr);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "handler failed");
}

TEST(PostMessage, OrderFilterAndSentFirst) {
  std::vector<std::pair<UINT, WPARAM>> seen;
  const HWND hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    seen.emplace_back(msg, w);
    return 0;
  });
  for (WPARAM i = 0; i < 5; ++i) ASSERT_TRUE(PostMessage(hwnd, i % 2 ? kPosted : kAsk, i, 0));

  // Another thread sends while only posted messages outside the filter wait:
  // PeekMessage handles the sent one anyway.
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    SendMessage(hwnd, WM_USER + 50, 99, 0);
    sent = true;
  });
  MSG m;
  while (!sent) {
    EXPECT_FALSE(PeekMessage(&m, 0, WM_USER + 60, WM_USER + 70, PM_REMOVE));
    Sleep(1);
  }
  sender.join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(WM_USER + 50, WPARAM{99}));
  seen.clear();

  // NOREMOVE leaves it; a range takes the first posted message inside it.
  ASSERT_TRUE(PeekMessage(&m, 0, kPosted, kPosted, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessage(&m, hwnd, kPosted, kPosted, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  std::vector<WPARAM> order;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) order.push_back(m.wParam);
  EXPECT_EQ(order, (std::vector<WPARAM>{0, 2, 3, 4}));

  // Two posting threads: each one's messages stay in its own order.
  constexpr int kEach = 2000;
  std::thread a([&] {
    for (int i = 0; i < kEach; ++i) PostMessage(hwnd, kAsk, static_cast<WPARAM>(i), 0);
  });
  std::thread b([&] {
    for (int i = 0; i < kEach; ++i) PostMessage(hwnd, kPosted, static_cast<WPARAM>(i), 0);
  });
  a.join();
  b.join();
  ProcessPendingMessages();
  ASSERT_EQ(seen.size(), 2u * kEach);
  WPARAM next[2] = {0, 0};
  for (const auto& [msg, w] : seen) {
    const int k = msg == kAsk ? 0 : 1;
    EXPECT_EQ(w, next[k]);
    next[k] = w + 1;
  }
  DestroyWindow(hwnd);
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
}

TEST(PostMessage, DestroyWindowDropsItsPostedMessages) {
  int calls = 0;
  const HWND a = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
  const HWND b = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
  PostMessage(a, kPosted, 0, 0);
  PostMessage(b, kPosted, 0, 0);
  DestroyWindow(a);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, b);
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  DestroyWindow(b);
}

// "Inside a sent message" holds through nested pumps, and counts levels.
TEST(InSendMessage, HoldsThroughNestedPumps) {
  std::vector<int> inSend;
  HWND hwnd = 0;
  hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    inSend.push_back(InSendMessage() ? 1 : 0);
    if (msg == kAsk) {
      PostMessage(hwnd, kPosted, 0, 0);
      ProcessPendingMessages();  // the posted one runs in here
      inSend.push_back(InSendMessage() ? 1 : 0);
    }
    return 0;
  });
  std::thread sender([&] { SendMessage(hwnd, kAsk, 0, 0); });
  EXPECT_TRUE(PumpUntil([&] { return inSend.size() == 3; }));
  sender.join();
  EXPECT_EQ(inSend, (std::vector<int>{1, 1, 1}));
  EXPECT_FALSE(InSendMessage());
  PostMessage(hwnd, kPosted, 0, 0);
  ProcessPendingMessages();
  EXPECT_EQ(inSend.back(), 0);
  DestroyWindow(hwnd);
}

TEST(GetMessage, PumpsUntilQuit) {
  std::vector<WPARAM> got;
  std::promise<HWND> made;
  std::thread t([&] {
    made.set_value(CreateMessageWindow([&](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
      got.push_back(w);
      if (w == 3) PostQuitMessage(0);
      return static_cast<LRESULT>(w);
    }));
    MSG m;
    while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
  });
  const HWND hwnd = made.get_future().get();
  EXPECT_EQ(SendMessage(hwnd, kAsk, 1, 0), 1);
  PostMessage(hwnd, kPosted, 2, 0);
  PostMessage(hwnd, kPosted, 3, 0);
  t.join();
  EXPECT_EQ(got, (std::vector<WPARAM>{1, 2, 3}));
  EXPECT_FALSE(IsWindow(hwnd));  // the thread's windows end with it
}

}  // namespace
