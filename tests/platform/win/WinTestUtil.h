#pragma once
// A thread that owns one message window and pumps its queue until stopped.

#include "platform/win/Windows.h"

#include <atomic>
#include <string>
#include <cstdio>
#include <future>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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

// Waits until the thread of the kernel id tid sleeps in poll(), as every
// wait of the layer does: the moment a wait is known to be running.
inline bool BlockedInPoll(pid_t tid, DWORD ms = 5000) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const DWORD start = GetTickCount();
  while (GetTickCount() - start <= ms) {
    long nr = -1;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      if (std::fscanf(f, "%ld", &nr) != 1) nr = -1;
      std::fclose(f);
    }
    if (nr == SYS_poll || nr == SYS_ppoll) return true;
    Sleep(1);
  }
  return false;
}
