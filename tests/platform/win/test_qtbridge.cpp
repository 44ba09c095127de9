// The Qt event loop of a thread delivers its message queue, also inside
// modal (nested) loops.

#include "WinTestUtil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr UINT kSent = WM_USER + 10;
constexpr UINT kPosted = WM_USER + 11;
constexpr UINT kOpenModal = WM_USER + 12;

class QtBridge : public ::testing::Test {
 protected:
  int FArgc = 1;
  char FName[8] = "test";
  char* FArgv[2] = {FName, nullptr};
  QCoreApplication FApp{FArgc, FArgv};
};

TEST_F(QtBridge, ModalLoopDeliversSentAndPostedMessages) {
  ASSERT_TRUE(AttachQtEventLoop());
  ASSERT_TRUE(AttachQtEventLoop());  // once is enough, twice is harmless
  QEventLoop modal;
  std::vector<UINT> seen;
  const HWND hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    seen.push_back(msg);
    if (msg == kPosted) modal.quit();
    return static_cast<LRESULT>(w + 1);
  });
  LRESULT reply = 0;
  std::thread worker;
  QTimer::singleShot(0, [&] {
    worker = std::thread([&] {
      reply = SendMessage(hwnd, kSent, 41, 0);
      PostMessage(hwnd, kPosted, 0, 0);
    });
  });
  QTimer::singleShot(5000, &modal, &QEventLoop::quit);
  modal.exec();
  worker.join();
  EXPECT_EQ(reply, 42);
  EXPECT_EQ(seen, (std::vector<UINT>{kSent, kPosted}));
  DestroyWindow(hwnd);
}

// A handler that opens a modal loop of its own still gets the next
// messages inside it (what a message box shown by a handler needs).
TEST_F(QtBridge, NestedModalLoopInsideAHandler) {
  ASSERT_TRUE(AttachQtEventLoop());
  QEventLoop outer;
  std::vector<UINT> seen;
  std::thread worker;
  const HWND hwnd = CreateMessageWindow([&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> LRESULT {
    seen.push_back(msg);
    if (msg == kOpenModal) {
      QEventLoop inner;
      worker = std::thread([hwnd] {
        SendMessage(hwnd, kSent, 0, 0);
        PostMessage(hwnd, kPosted, 0, 0);
      });
      QObject::connect(&FApp, &QCoreApplication::aboutToQuit, &inner, &QEventLoop::quit);
      QTimer::singleShot(5000, &inner, &QEventLoop::quit);
      QTimer probe;
      QObject::connect(&probe, &QTimer::timeout, [&] {
        if (seen.size() >= 3) inner.quit();
      });
      probe.start(5);
      inner.exec();
      outer.quit();
    }
    return 0;
  });
  PostMessage(hwnd, kOpenModal, 0, 0);
  QTimer::singleShot(6000, &outer, &QEventLoop::quit);
  outer.exec();
  if (worker.joinable()) worker.join();
  EXPECT_EQ(seen, (std::vector<UINT>{kOpenModal, kSent, kPosted}));
  DestroyWindow(hwnd);
}

// A QThread with its own event loop works the same way, and the waits of a
// Qt thread let Qt's own events run.
TEST_F(QtBridge, WorkerQThreadAndQtEventsDuringAWait) {
  std::atomic<HWND> window{0};
  QThread thread;
  QObject context;
  context.moveToThread(&thread);
  QObject::connect(&thread, &QThread::started, &context, [&] {
    AttachQtEventLoop();
    window = CreateMessageWindow([](HWND, UINT, WPARAM w, LPARAM) -> LRESULT { return static_cast<LRESULT>(w * 3); });
  });
  thread.start();
  while (!window) Sleep(1);
  EXPECT_EQ(SendMessage(window, kSent, 5, 0), 15);

  ASSERT_TRUE(AttachQtEventLoop());
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const DWORD t0 = GetTickCount();
  while (!timerRan && GetTickCount() - t0 < 2000) {
    if (MsgWaitForMultipleObjects(1, &never, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) ProcessPendingMessages();
  }
  EXPECT_TRUE(timerRan);
  CloseHandle(never);
  thread.quit();
  thread.wait();
  // The thread's windows go when its thread-local state does, just after.
  for (int i = 0; i < 1000 && IsWindow(window); ++i) Sleep(1);
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace

namespace {

// While the events are held, a pump answers another thread's sent message
// but runs no timer and no queued call; both run once the hold ends.
TEST_F(QtBridge, HeldQtEventsWaitWhileSentMessagesAreAnswered) {
  ASSERT_TRUE(AttachQtEventLoop());
  int timers = 0;
  int queued = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++timers; });
  timer.start(1);
  QMetaObject::invokeMethod(&FApp, [&] { ++queued; }, Qt::QueuedConnection);
  const HWND hwnd = CreateMessageWindow([](HWND, UINT, WPARAM w, LPARAM) -> LRESULT { return LRESULT(w + 1); });
  std::atomic<LRESULT> reply{0};
  {
    const TQtEventsHeld held;
    EXPECT_TRUE(TQtEventsHeld::Active());
    std::thread worker([&] { reply = SendMessage(hwnd, kSent, 41, 0); });
    QElapsedTimer t;
    t.start();
    while (reply.load() == 0 && t.elapsed() < 5000) {
      ProcessPendingMessages();
      QThread::msleep(2);
    }
    worker.join();
    for (int i = 0; i < 20; ++i) {
      QThread::msleep(2);
      ProcessPendingMessages();
    }
    EXPECT_EQ(reply.load(), 42);
    EXPECT_EQ(timers, 0);
    EXPECT_EQ(queued, 0);
  }
  EXPECT_FALSE(TQtEventsHeld::Active());
  QElapsedTimer t;
  t.start();
  while ((timers == 0 || queued == 0) && t.elapsed() < 5000) {
    ProcessPendingMessages();
    QThread::msleep(2);
  }
  EXPECT_GT(timers, 0);
  EXPECT_EQ(queued, 1);
  DestroyWindow(hwnd);
}

}  // namespace
