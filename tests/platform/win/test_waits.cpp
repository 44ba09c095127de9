// Events, waits, threads, handles and the per-thread last error.

#include "WinTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since t0, rounded down. The steady clock keeps a change of the system time
// out of the bounds checked with it.
int64_t MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

TEST(Wait, LowestSignalledIndexWins) {
  HANDLE e[3];
  for (auto& h : e) h = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(e[2]);
  SetEvent(e[1]);
  // Event 2 was set first, yet the answer is index 1: the place in the array decides, not the
  // order of signalling.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  SetEvent(e[0]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, INFINITE), WAIT_OBJECT_0 + 0);
  // Manual reset: still set, also after several sets; one reset clears it.
  EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);
  SetEvent(e[0]);
  ResetEvent(e[0]);
  EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_TIMEOUT);
  for (auto h : e) CloseHandle(h);
}

TEST(Wait, AutoResetReleasesOneWaiter) {
  // The third argument starts the event signalled, so the first wait succeeds at once and uses the
  // signal up, and the second finds nothing.
  HANDLE e = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      // The timeout is finite so that the two waiters which get no signal return as well; with
      // INFINITE the joins below would hang.
      if (WaitForSingleObject(e, 300) == WAIT_OBJECT_0) ++woken;
    });
  Sleep(50);
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 1);
  CloseHandle(e);
}

TEST(Wait, TimeoutsAndFailures) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto t0 = Clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 60), WAIT_TIMEOUT);
  // Five milliseconds of slack under the requested 60, for timer granularity and for the rounding
  // down in MsSince.
  EXPECT_GE(MsSince(t0), 55);
  // The first entry is valid and the second is not: one bad handle must fail the whole call. The
  // last error is cleared first, so the code read afterwards comes from this wait.
  const HANDLE bad[] = {e, 0x7FFFFFF0u};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(1, &e, TRUE, 0), WAIT_FAILED);  // wait-all is not offered
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
  CloseHandle(e);
  // The closed handle's value is stale now, and both calls must refuse it rather than reach some
  // other object.
  EXPECT_FALSE(SetEvent(e));
  EXPECT_FALSE(CloseHandle(e));
}

// Closing a handle does not end a wait already running on it: the wait
// goes on until another of its objects is signalled.
TEST(Wait, CloseDuringAWaitKeepsTheWait) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const HANDLE both[2] = {e, stop};
  std::atomic<DWORD> result{0};
  std::atomic<pid_t> tid{0};
  std::thread waiter([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    result = WaitForMultipleObjects(2, both, FALSE, INFINITE);
  });
  while (tid == 0) Sleep(1);
  // The thread publishes its id just before it waits, so a nonzero tid does not yet prove that the
  // wait runs. Closing e too early would hand the wait an invalid handle and test something else.
  EXPECT_TRUE(BlockedInPoll(tid, 30000));
  EXPECT_TRUE(CloseHandle(e));
  SetEvent(stop);
  waiter.join();
  // The stop event still reports index 1, although the handle at index 0 was closed meanwhile.
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
  CloseHandle(stop);
}

TEST(Wait, MsgWaitSeesTheQueueByKind) {
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> handled{0};
  const HWND hwnd = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; });
  // A posted message is not a sent one.
  PostMessage(hwnd, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 30, QS_SENDMESSAGE), WAIT_TIMEOUT);
  // With one handle in the array, input is reported as the index after it, WAIT_OBJECT_0 + 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 30, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  ProcessPendingMessages();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);

  std::thread sender([&] { SendMessage(hwnd, WM_USER, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 5000, QS_SENDMESSAGE), WAIT_OBJECT_0 + 1);
  // SendMessage holds the sender until this thread runs the handler, so the pump must come before
  // the join or both threads would wait for each other.
  ProcessPendingMessages();
  sender.join();
  EXPECT_EQ(handled, 2);
  // An object that is signalled comes before input.
  SetEvent(never);
  PostMessage(hwnd, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  ProcessPendingMessages();
  DestroyWindow(hwnd);
  CloseHandle(never);
}

TEST(Thread, SuspendedStartExitCodeAndEnd) {
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> innerTid{0};
  std::atomic<HWND> innerWindow{0};
  DWORD tid = 0;
  const HANDLE h = CreateThread(
      nullptr, 0,
      [&]() -> DWORD {
        innerTid = GetCurrentThreadId();
        // The window belongs to the new thread, which lets the end of the test check that it goes
        // away with its owner.
        innerWindow = CreateMessageWindow(nullptr);
        WaitForSingleObject(go, INFINITE);
        return 42;
      },
      CREATE_SUSPENDED, &tid);
  ASSERT_NE(h, 0u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  Sleep(20);
  EXPECT_EQ(innerTid, 0u);  // not started yet
  EXPECT_TRUE(SetThreadPriority(h, THREAD_PRIORITY_BELOW_NORMAL));
  // ResumeThread returns the suspend count from before the call: 1 for a thread created suspended.
  EXPECT_EQ(ResumeThread(h), 1u);
  // Whether or not the thread has run by now, it cannot end before the go event is set, so its
  // handle stays unsignalled.
  EXPECT_EQ(WaitForSingleObject(h, 50), WAIT_TIMEOUT);
  // A busy machine may run the thread later than that.
  for (int waited = 0; waited < 60000 && !innerWindow; ++waited) Sleep(1);
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(innerTid, tid);
  EXPECT_EQ(GetThreadId(h), tid);
  EXPECT_TRUE(IsWindow(innerWindow));
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(IsWindow(innerWindow));  // gone before the handle was signalled
  CloseHandle(h);
  CloseHandle(go);
}

TEST(Thread, IdsAndHandlesAreNotReused) {
  std::set<DWORD> ids{GetCurrentThreadId()};
  std::set<HANDLE> handles;
  for (int i = 0; i < 20; ++i) {
    DWORD id = 0;
    std::thread([&] { id = GetCurrentThreadId(); }).join();
    EXPECT_TRUE(ids.insert(id).second);
    // Thread and event handles go into one set, so an event that took the value of a closed thread
    // handle would also be caught: insert gives false in second for a repeat.
    const HANDLE h = CreateThread(nullptr, 0, [] { return DWORD{0}; }, 0, &id);
    EXPECT_TRUE(ids.insert(id).second);
    WaitForSingleObject(h, INFINITE);
    EXPECT_TRUE(handles.insert(h).second);
    CloseHandle(h);
  }
  for (int i = 0; i < 500; ++i) {
    const HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(e, 0u);
    EXPECT_NE(e, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(handles.insert(e).second);
    CloseHandle(e);
  }
}

TEST(Thread, LastErrorIsPerThread) {
  SetLastError(ERROR_BROKEN_PIPE);
  // A new thread starts with 0, not with its creator's error, and the value it sets must not show
  // up in the creator.
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(ERROR_MORE_DATA);
  }).join();
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

TEST(Handle, DuplicateKeepsTheObject) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = 0;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, 0));
  EXPECT_NE(copy, e);
  // The event must live on through the copy: setting and waiting below use only the second handle.
  CloseHandle(e);
  SetEvent(copy);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_GE(HandleFd(copy), 0);
  CloseHandle(copy);
  EXPECT_EQ(HandleFd(copy), -1);
}

TEST(CriticalSection, IsReentrant) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Asked from another thread, since the owner would simply get in again.
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
  // Two entries need two leaves before the section is free.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

}  // namespace
