#pragma once
// Inside the Windows layer: the handle table, waitable objects and the
// per-thread queue.  Not for the layer's users.

#include "platform/win/Windows.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace vvwin {

// A global that is never destroyed, so that threads still running while
// the process exits never meet a destroyed registry.
template <class T>
class NoDestroy {
 public:
  template <class... Args>
  explicit NoDestroy(Args&&... args) {
    ::new (static_cast<void*>(FStorage)) T(std::forward<Args>(args)...);
  }
  T& operator*() { return *std::launder(reinterpret_cast<T*>(FStorage)); }
  T* operator->() { return &**this; }

 private:
  alignas(T) unsigned char FStorage[sizeof(T)];
};

// Something a HANDLE stands for.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // The fd that polls readable while the object is signalled, or -1.
  virtual int WaitFd() const { return -1; }
  // 1 signalled, 0 not, -1 only a poll can tell: lets a wait skip the
  // system call when the answer is known.
  virtual int KnownState() const { return -1; }
  // Called by a wait that found WaitFd readable; false when another waiter
  // took the signal first (auto-reset events).
  virtual bool Acquire() {
    AcquireSync();
    return true;
  }
  // Memory ordering between the signalling thread and the woken waiter:
  // poll() on an eventfd carries none that the thread sanitizer can see.
  void ReleaseSync() { FSync.fetch_add(1, std::memory_order_release); }
  // CloseHandle ran: end what the handle stands for even when other
  // references (a running wait, a pending operation) keep the object alive.
  virtual void Closed() {}
  void AcquireSync() { (void)FSync.load(std::memory_order_acquire); }

 private:
  std::atomic<uint64_t> FSync{0};
};

// A manual- or auto-reset event on an eventfd (signalled while the counter
// is above 0).
class EventObject : public KernelObject {
 public:
  EventObject(bool manualReset, bool initialState);
  ~EventObject() override;
  int WaitFd() const override { return FFd; }
  int KnownState() const override { return IsSet() ? 1 : 0; }
  bool Acquire() override;
  bool Valid() const { return FFd >= 0; }
  void Set();
  void Reset();
  bool IsSet() const;

 private:
  int FFd = -1;
  bool FManualReset;
  // Mirrors "the counter is above 0", so that setting a set event or
  // resetting a reset one costs no system call.
  mutable std::mutex FStateLock;
  bool FState;  // under FStateLock
};

// A fresh handle or window value: never 0, never INVALID_HANDLE_VALUE.
// Handles and windows share the numbering, which wraps only after 2^32
// values; the tables skip a value still in use.
uint32_t NewHandleValue();

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the handle; the object lives on while references to it exist.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

// The calling thread's queue fds for waits: the fd readable while sent
// messages are pending, and the one readable while posted messages are.
struct QueueWakeFds {
  int Sent = -1;
  int Posted = -1;
  bool QtAttached = false;
};
QueueWakeFds CurrentQueueWakeFds();
// Lets the Qt event loop of this thread run (ProcessPendingMessages).
void ProcessQtEvents();
// Ends the calling thread's queue: its windows are destroyed, waiting
// senders released with 0.  Run by the thread wrapper before the thread's
// handle is signalled; a thread-local guard runs it for other threads.
void EndCurrentThreadQueue();

// Writes 1 to an eventfd / empties it; both ignore a full or empty counter.
void EventFdSignal(int fd);
void EventFdDrain(int fd);

// Core of every wait: polls the objects' fds plus extra fds; the lowest
// signalled object wins, and a readable extra fd (queue input) reports
// WAIT_OBJECT_0 + objects.size().  sliceMs > 0 ends each poll after
// sliceMs with that same "input" result (Qt's own events on a Qt thread).
DWORD PollObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, const std::vector<int>& extraFds,
                  DWORD ms, int sliceMs);

}  // namespace vvwin
