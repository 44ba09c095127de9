// Handles, events, waits, threads, errors and time of the Windows layer.

#include "platform/win/WinInternal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace vvwin {

namespace {

thread_local DWORD tlsLastError = 0;
// 0 means that the thread has no id yet; gNextThreadId therefore starts at 1.
thread_local DWORD tlsThreadId = 0;
std::atomic<DWORD> gNextThreadId{1};
std::atomic<uint32_t> gNextHandle{0x100};

struct HandleTable {
  std::mutex Lock;
  std::unordered_map<uint32_t, std::shared_ptr<KernelObject>> Objects;
};
// Built on first use, which C++ makes safe against several threads arriving at once. Lock guards
// the map only, not the objects in it.
HandleTable& Handles() {
  static NoDestroy<HandleTable> table;
  return *table;
}

struct ExceptionReport {
  std::mutex Lock;
  TExceptionReport Report;
};
ExceptionReport& Reporter() {
  static NoDestroy<ExceptionReport> reporter;
  return *reporter;
}

DWORD ErrnoToError(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

uint32_t NewHandleValue() {
  for (;;) {
    // Relaxed order is enough, as only the uniqueness of the number matters and no other data is
    // published through it.
    const uint32_t v = gNextHandle.fetch_add(1, std::memory_order_relaxed);
    if (v != 0 && v != INVALID_HANDLE_VALUE) return v;
  }
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  auto& t = Handles();
  std::lock_guard<std::mutex> guard(t.Lock);
  for (;;) {
    const uint32_t v = NewHandleValue();
    // After the numbering has wrapped, a long-lived handle may still hold this value. The object
    // is moved only once a free value is found, so a retry still has it.
    if (t.Objects.count(v)) continue;
    t.Objects.emplace(v, std::move(object));
    return v;
  }
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  auto& t = Handles();
  std::lock_guard<std::mutex> guard(t.Lock);
  auto it = t.Objects.find(handle);
  return it == t.Objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  auto& t = Handles();
  std::lock_guard<std::mutex> guard(t.Lock);
  auto it = t.Objects.find(handle);
  if (it == t.Objects.end()) return nullptr;
  // The reference is handed to the caller, so when it is the last one the destructor runs after
  // the table lock is released and may use the table itself.
  auto object = std::move(it->second);
  t.Objects.erase(it);
  return object;
}

void EventFdSignal(int fd) {
  const uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(fd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

void EventFdDrain(int fd) {
  uint64_t value;
  ssize_t n;
  do {
    // One read takes the whole counter back to 0, however many signals were added. On a
    // non-blocking eventfd that is already empty the read fails with EAGAIN and the loop ends.
    n = ::read(fd, &value, sizeof value);
  } while (n < 0 && errno == EINTR);
}

// --- events ----------------------------------------------------------------

EventObject::EventObject(bool manualReset, bool initialState) : FManualReset(manualReset), FState(initialState) {
  // A failed eventfd leaves FFd at -1. A constructor cannot return that, so CreateEvent and
  // CreateThread ask Valid() before they hand out a handle.
  FFd = ::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
}

EventObject::~EventObject() {
  if (FFd >= 0) ::close(FFd);
}

void EventObject::Set() {
  // Must come before the signal: a waiter may wake as soon as the fd is readable, and its
  // AcquireSync has to see this increment to see the data written before Set.
  ReleaseSync();
  std::lock_guard<std::mutex> guard(FStateLock);
  if (FState) return;
  EventFdSignal(FFd);
  FState = true;
}

void EventObject::Reset() {
  // The counter and FState change under one lock. Otherwise a Set between the two steps could
  // leave FState false with the fd readable, or the reverse.
  std::lock_guard<std::mutex> guard(FStateLock);
  if (!FState) return;
  EventFdDrain(FFd);
  FState = false;
}

bool EventObject::IsSet() const {
  std::lock_guard<std::mutex> guard(FStateLock);
  return FState;
}

bool EventObject::Acquire() {
  if (!FManualReset) {
    // Of several waiters woken by one signal, only the first takes it.
    std::lock_guard<std::mutex> guard(FStateLock);
    // False sends PollObjects on to the next object or back to polling. A manual-reset event skips
    // this block and stays set for the other waiters.
    if (!FState) return false;
    EventFdDrain(FFd);
    FState = false;
  }
  AcquireSync();
  return true;
}

// --- waits -----------------------------------------------------------------

DWORD PollObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, const std::vector<int>& extraFds,
                  DWORD ms, int sliceMs) {
  using Clock = std::chrono::steady_clock;
  std::vector<pollfd> fds;
  fds.reserve(objects.size() + extraFds.size());
  for (const auto& o : objects) {
    // Entry i of fds belongs to objects[i], and the extra fds follow. The result indices below
    // depend on this order.
    const int fd = o ? o->WaitFd() : -1;
    if (fd < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    fds.push_back({fd, POLLIN, 0});
  }
  for (int fd : extraFds) fds.push_back({fd, POLLIN, 0});
  // Events know their state: the lowest signalled one wins without a poll
  // as long as every object before it is known to be unsignalled.
  bool allKnown = true;
  for (size_t i = 0; i < objects.size() && allKnown; ++i) {
    const int state = objects[i]->KnownState();
    // An object that only a poll can judge ends the shortcut, since a later signalled event must
    // not win over it. With a thread at index 0 and a set event at index 1, the poll decides.
    if (state < 0) allKnown = false;
    if (state == 1 && objects[i]->Acquire()) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
  }
  // Every object has just answered, so a zero wait needs no system call. Extra fds have no known
  // state and still need the poll.
  if (allKnown && ms == 0 && extraFds.empty()) return WAIT_TIMEOUT;
  const bool forever = ms == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : ms);
  for (;;) {
    int timeout = -1;
    if (!forever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // poll takes an int, so long waits are cut into pieces: 3000000000 ms does not fit, is
      // capped at 1073741824 and takes three rounds.
      timeout = left > 0 ? static_cast<int>(std::min<int64_t>(left, 1 << 30)) : 0;
    }
    bool sliced = false;
    // Only a slice that really shortens the wait counts as input. With sliceMs 10, a wait of 25 ms
    // ends after 10 as input, while a wait of 5 ms ends as WAIT_TIMEOUT.
    if (sliceMs > 0 && (timeout < 0 || timeout > sliceMs)) {
      timeout = sliceMs;
      sliced = true;
    }
    for (auto& p : fds) p.revents = 0;
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      // A signal handler interrupted the poll. The next round works out the time left from the
      // fixed deadline, so interruptions do not lengthen the wait.
      if (errno == EINTR) continue;
      SetLastError(ErrnoToError(errno));
      return WAIT_FAILED;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
      // Scanning upwards makes the lowest index win, and objects come before extra fds. When
      // Acquire loses the signal to another waiter, the scan and then the loop go on.
      if ((fds[i].revents & POLLIN) && objects[i]->Acquire()) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
    for (size_t i = objects.size(); i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
    }
    if (n == 0) {
      if (sliced) return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
      // The time left is rounded down to whole milliseconds, so poll can return just before the
      // deadline. Checking the clock again keeps the wait from ending early.
      if (!forever && Clock::now() >= deadline) return WAIT_TIMEOUT;
    }
  }
}

// --- threads ---------------------------------------------------------------

namespace {

// Shared by the handle table and the running thread, so closing the handle neither stops the
// thread nor frees its state. Waits go to FDone, a manual-reset event, so the end of the thread
// stays visible to every later wait.
class ThreadObject : public KernelObject {
 public:
  ThreadObject(std::function<DWORD()> start, DWORD tid) : FStart(std::move(start)), FTid(tid) {}
  int WaitFd() const override { return FDone.WaitFd(); }
  bool Acquire() override { return FDone.Acquire(); }

  std::function<DWORD()> FStart;
  const DWORD FTid;
  std::atomic<DWORD> FExitCode{STILL_ACTIVE};
  EventObject FDone{true, false};
  std::mutex FLock;
  bool FStarted = false;  // under FLock
  int FPriority = THREAD_PRIORITY_NORMAL;  // under FLock
  pid_t FKernelTid = 0;  // under FLock, 0 until running
  bool FRunning = false;  // under FLock
};

// Best effort: nice goes up one step for each level below normal.
void ApplyPriority(pid_t kernelTid, int priority) {
  // The base is the nice value of the process, not the thread's current one, so repeated calls do
  // not add up. With base 5, priority -2 gives 7 and priority 2 gives 5; 19 is the upper limit.
  const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  const int nice = base + (priority < 0 ? -priority : 0);
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid), std::min(nice, 19));
}

// Body of the new thread. The shared_ptr that std::thread copied keeps the object alive until the
// end. The closing order matters: exit code, then queue teardown, then FDone, so whoever wakes on
// the handle finds the final code and no windows left.
void RunThread(const std::shared_ptr<ThreadObject>& t) {
  // Takes over the id that CreateThread already gave its caller, so GetCurrentThreadId inside the
  // thread returns the same number.
  tlsThreadId = t->FTid;
  {
    std::lock_guard<std::mutex> guard(t->FLock);
    t->FKernelTid = ::gettid();
    t->FRunning = true;
    // A priority set while the thread was suspended had no kernel thread to act on and was only
    // stored, so it is applied here.
    if (t->FPriority != THREAD_PRIORITY_NORMAL) ApplyPriority(t->FKernelTid, t->FPriority);
  }
  DWORD code = 1;
  try {
    code = t->FStart();
  } catch (...) {
    ReportApplicationException(std::current_exception());
  }
  t->FStart = nullptr;  // what the function captured goes away in its own thread
  {
    std::lock_guard<std::mutex> guard(t->FLock);
    // From here on SetThreadPriority only stores its value. The kernel may give the id of an ended
    // thread to a new one, which must not be reniced by mistake.
    t->FRunning = false;
  }
  t->FExitCode.store(code, std::memory_order_release);
  EndCurrentThreadQueue();
  t->FDone.Set();
}

}  // namespace

}  // namespace vvwin

using namespace vvwin;

void SetApplicationExceptionReport(TExceptionReport report) {
  auto& r = Reporter();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Report = std::move(report);
}

void ReportApplicationException(std::exception_ptr error) {
  TExceptionReport report;
  {
    auto& r = Reporter();
    std::lock_guard<std::mutex> guard(r.Lock);
    // Copies the handler so that it runs without the lock. A handler that itself calls
    // SetApplicationExceptionReport would otherwise block on this non-recursive mutex.
    report = r.Report;
  }
  if (report) {
    try {
      report(error);
      return;
    } catch (...) {
      // A report that fails falls back to standard error.
    }
  }
  try {
    // Rethrowing is the way to reach the exception's type and text through an exception_ptr; error
    // must not be null.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unhandled exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception of an unknown type\n");
  }
}

EOSError::EOSError(DWORD code)
    : std::runtime_error("System Error.  Code: " + std::to_string(code) + "."), ErrorCode(code) {}

void RaiseLastOSError() { throw EOSError(GetLastError()); }

DWORD GetLastError() { return tlsLastError; }
void SetLastError(DWORD code) { tlsLastError = code; }

DWORD GetCurrentThreadId() {
  // Threads not made by CreateThread get their id on the first call. Both paths draw from the same
  // counter, so the ids do not collide.
  if (tlsThreadId == 0) tlsThreadId = gNextThreadId.fetch_add(1, std::memory_order_relaxed);
  return tlsThreadId;
}

uint64_t GetTickCount64() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Fractions of a millisecond are cut off: 12 s and 345678901 ns give 12345.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days. Unsigned
// subtraction of two readings stays right across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD ms) {
  if (ms == 0) {
    ::sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

HANDLE CreateThread(void*, size_t, std::function<DWORD()> start, DWORD creationFlags, DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD tid = gNextThreadId.fetch_add(1, std::memory_order_relaxed);
  // The object and its handle exist before the thread does, so a suspended thread can already be
  // waited on or given a priority.
  auto t = std::make_shared<ThreadObject>(std::move(start), tid);
  if (!t->FDone.Valid()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const HANDLE h = AddHandle(t);
  if (threadId) *threadId = tid;
  if (!(creationFlags & CREATE_SUSPENDED) && ResumeThread(h) == static_cast<DWORD>(-1)) {
    // ResumeThread has set the last error by now. Removing the handle drops the object along with
    // the start function.
    RemoveHandle(h);
    return 0;
  }
  return h;
}

DWORD ResumeThread(HANDLE thread) {
  auto t = LookupHandleAs<ThreadObject>(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  {
    std::lock_guard<std::mutex> guard(t->FLock);
    if (t->FStarted) return 0;
    // Set before the thread is made, so that of two simultaneous calls only one starts it. A
    // failed start clears it again, and the call can be repeated.
    t->FStarted = true;
  }
  try {
    std::thread(RunThread, t).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> guard(t->FLock);
    t->FStarted = false;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return static_cast<DWORD>(-1);
  }
  return 1;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto t = LookupHandleAs<ThreadObject>(thread);
  if (!t || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = t->FExitCode.load(std::memory_order_acquire);
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto t = LookupHandleAs<ThreadObject>(thread);
  return t ? t->FTid : 0;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto t = LookupHandleAs<ThreadObject>(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(t->FLock);
  t->FPriority = priority;
  // FLock is also held by RunThread when it publishes its kernel id, so a new priority is applied
  // either here or at the thread's start and is not lost between the two.
  if (t->FRunning) ApplyPriority(t->FKernelTid, priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto t = LookupHandleAs<ThreadObject>(thread);
  if (!t) return THREAD_PRIORITY_NORMAL;
  std::lock_guard<std::mutex> guard(t->FLock);
  return t->FPriority;
}

// --- events and waits ------------------------------------------------------

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const wchar_t*) {
  auto e = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  if (!e->Valid()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return AddHandle(std::move(e));
}

BOOL SetEvent(HANDLE event) {
  auto e = LookupHandleAs<EventObject>(event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = LookupHandleAs<EventObject>(event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->Reset();
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  auto object = RemoveHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Runs after the table lock is released and while the local reference still keeps the object
  // alive.
  object->Closed();
  return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
  auto object = LookupHandle(source);
  if (!object || !target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = AddHandle(std::move(object));
  return TRUE;
}

int HandleFd(HANDLE handle) {
  auto object = LookupHandle(handle);
  // The local reference ends on return, so the fd stays open only while a handle or another
  // reference holds the object.
  return object ? object->WaitFd() : -1;
}

namespace {

bool CollectObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                    std::vector<std::shared_ptr<KernelObject>>& objects) {
  // Wait-all is refused even for a single handle.
  if (waitAll || count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandle(handles[i]);
    if (!object || object->WaitFd() < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // These references keep the objects and their fds alive for the whole wait, even if another
    // thread closes the handles meanwhile.
    objects.push_back(std::move(object));
  }
  return true;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) { return WaitForMultipleObjects(1, &handle, FALSE, ms); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  std::vector<std::shared_ptr<KernelObject>> objects;
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (!CollectObjects(count, handles, waitAll, objects)) return WAIT_FAILED;
  return PollObjects(objects, {}, ms, 0);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
  std::vector<std::shared_ptr<KernelObject>> objects;
  // Unlike WaitForMultipleObjects, a count of 0 is accepted here: the wait is then for queue input
  // alone, reported as WAIT_OBJECT_0.
  if (!CollectObjects(count, handles, waitAll, objects)) return WAIT_FAILED;
  const QueueWakeFds q = CurrentQueueWakeFds();
  std::vector<int> extra;
  if (wakeMask & QS_SENDMESSAGE) extra.push_back(q.Sent);
  const bool otherInput = (wakeMask & ~QS_SENDMESSAGE) != 0;
  if (otherInput) extra.push_back(q.Posted);
  // The 10 ms slice applies only when the mask asks for more than sent messages and the thread is
  // attached to Qt. Other waits sleep for their full time.
  return PollObjects(objects, extra, ms, otherInput && q.QtAttached ? 10 : 0);
}

// --- system memory -----------------------------------------------------------------

TSystemMemory::~TSystemMemory() {
  if (FData) ::munmap(FData, FMapped);
}

TSystemMemory::TSystemMemory(TSystemMemory&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)),
      FSize(std::exchange(other.FSize, 0)),
      FMapped(std::exchange(other.FMapped, 0)) {}

TSystemMemory& TSystemMemory::operator=(TSystemMemory&& other) noexcept {
  // Assigning a buffer to itself must not unmap the memory it is about to keep.
  if (this != &other) {
    if (FData) ::munmap(FData, FMapped);
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
    FMapped = std::exchange(other.FMapped, 0);
  }
  return *this;
}

void TSystemMemory::Resize(size_t size) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (size == 0) {
    if (FData) ::munmap(FData, FMapped);
    FData = nullptr;
    FSize = FMapped = 0;
    return;
  }
  // Keeps the rounding below from overflowing, which would turn a huge request into a tiny
  // mapping.
  if (size > SIZE_MAX - page) throw std::bad_alloc();
  // With 4096-byte pages, 5000 bytes need 8192.
  const size_t mapped = (size + page - 1) / page * page;
  // Pages added by the system are zero; what lay beyond the old size in
  // the pages kept is cleared here.
  const size_t keptEnd = std::min(size, FMapped);
  if (mapped != FMapped) {
    void* p = FData ? ::mremap(FData, FMapped, mapped, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // No field has been changed yet, and a failed mremap leaves the old mapping in place. On
    // success the block may have moved, so earlier Data() pointers no longer hold.
    if (p == MAP_FAILED) throw std::bad_alloc();
    FData = static_cast<char*>(p);
    FMapped = mapped;
  }
  if (keptEnd > FSize) std::memset(FData + FSize, 0, keptEnd - FSize);
  FSize = size;
}
