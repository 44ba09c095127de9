#pragma once
// A thread that owns one message window and pumps its queue until stopped.

#include "platform/win/Windows.h"

#include <atomic>
#include <future>
#include <thread>

class TPumpThread {
 public:
  explicit TPumpThread(WNDPROC proc) {
    FStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::promise<HWND> made;
    auto window = made.get_future();
    FThread = std::thread([this, proc = std::move(proc), made = std::move(made)]() mutable {
      FTid = GetCurrentThreadId();
      made.set_value(CreateMessageWindow(std::move(proc)));
      while (MsgWaitForMultipleObjects(1, &FStop, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
        ProcessPendingMessages();
    });
    FHwnd = window.get();
  }
  ~TPumpThread() { Stop(); }
  TPumpThread(const TPumpThread&) = delete;
  TPumpThread& operator=(const TPumpThread&) = delete;

  void Stop() {
    if (!FThread.joinable()) return;
    SetEvent(FStop);
    FThread.join();
    CloseHandle(FStop);
  }
  HWND Window() const { return FHwnd; }
  DWORD ThreadId() const { return FTid; }

 private:
  HANDLE FStop = 0;
  HWND FHwnd = 0;
  std::atomic<DWORD> FTid{0};
  std::thread FThread;
};

// Pumps the calling thread until done() or the time is up; true when done.
template <class F>
bool PumpUntil(F done, DWORD ms = 5000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > ms) return false;
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT) == WAIT_OBJECT_0) ProcessPendingMessages();
  }
  return true;
}
