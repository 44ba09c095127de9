// Per-thread message queues, message windows, SendMessage/PostMessage/
// PeekMessage and the bridge that lets a Qt event loop deliver the queue.

#include "platform/win/WinInternal.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <deque>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>

namespace vvwin {

namespace {

struct ThreadQueue;

struct SentMessage {
  HWND Hwnd = 0;
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;  // written by the receiver before Done
  std::atomic<bool> Done{false};
  std::shared_ptr<ThreadQueue> Sender;
};

struct ThreadQueue {
  explicit ThreadQueue(DWORD tid)
      : Tid(tid),
        SentFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        PostedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        ReplyFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ThreadQueue() {
    for (int fd : {SentFd, PostedFd, ReplyFd})
      if (fd >= 0) ::close(fd);
  }
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
  // False when the process ran out of descriptors as the queue was made:
  // nothing can be sent or posted to this thread then, and what it sends
  // itself waits for its reply by looking now and then.
  bool Valid() const { return SentFd >= 0 && PostedFd >= 0 && ReplyFd >= 0; }

  const DWORD Tid;
  // SentFd / PostedFd poll readable exactly while their FIFO is not empty;
  // ReplyFd is signalled whenever a message this thread sent is done.
  const int SentFd;
  const int PostedFd;
  const int ReplyFd;

  std::mutex Lock;
  std::deque<std::shared_ptr<SentMessage>> Sent;  // under Lock
  std::deque<MSG> Posted;                         // under Lock
  bool Dead = false;                              // under Lock

  // Owner thread only.
  int InSendDepth = 0;
  QPointer<QObject> Bridge;             // the Qt bridge, while there is one
  std::unique_ptr<QObject> OwnBridge;   // set when no application object owns it
};

struct WindowRecord {
  HWND Hwnd = 0;
  std::shared_ptr<ThreadQueue> Owner;
  WNDPROC Proc;
  std::atomic<bool> Alive{true};
};

struct WindowTable {
  std::mutex Lock;
  std::unordered_map<HWND, std::shared_ptr<WindowRecord>> Windows;
};
WindowTable& Windows() {
  static NoDestroy<WindowTable> table;
  return *table;
}

// Ends the thread's queue when a thread not started by CreateThread exits.
struct QueueGuard {
  std::shared_ptr<ThreadQueue> Queue;
  ~QueueGuard() {
    if (Queue) EndCurrentThreadQueue();
  }
};
thread_local QueueGuard tlsQueue;

const std::shared_ptr<ThreadQueue>& CurrentQueue() {
  if (!tlsQueue.Queue) tlsQueue.Queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
  return tlsQueue.Queue;
}

std::shared_ptr<WindowRecord> FindWindow(HWND hwnd) {
  auto& t = Windows();
  std::lock_guard<std::mutex> guard(t.Lock);
  auto it = t.Windows.find(hwnd);
  return it == t.Windows.end() ? nullptr : it->second;
}

LRESULT CallProc(const WindowRecord& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!w.Proc) return DefWindowProc(w.Hwnd, msg, wParam, lParam);
  try {
    return w.Proc(w.Hwnd, msg, wParam, lParam);
  } catch (...) {
    ReportApplicationException(std::current_exception());
    return 0;
  }
}

void Complete(const std::shared_ptr<SentMessage>& m, LRESULT result) {
  m->Result = result;
  m->Done.store(true, std::memory_order_release);
  EventFdSignal(m->Sender->ReplyFd);
}

bool PushSent(ThreadQueue& q, const WindowRecord& w, std::shared_ptr<SentMessage> m) {
  std::lock_guard<std::mutex> guard(q.Lock);
  if (q.Dead || !q.Valid() || !w.Alive.load()) return false;
  const bool wasEmpty = q.Sent.empty();
  q.Sent.push_back(std::move(m));
  if (wasEmpty) EventFdSignal(q.SentFd);
  return true;
}

std::shared_ptr<SentMessage> PopSent(ThreadQueue& q) {
  std::lock_guard<std::mutex> guard(q.Lock);
  if (q.Sent.empty()) return nullptr;
  auto m = std::move(q.Sent.front());
  q.Sent.pop_front();
  if (q.Sent.empty()) EventFdDrain(q.SentFd);
  return m;
}

bool PushPosted(ThreadQueue& q, const WindowRecord* w, const MSG& msg) {
  std::lock_guard<std::mutex> guard(q.Lock);
  if (q.Dead || !q.Valid() || (w && !w->Alive.load())) return false;
  const bool wasEmpty = q.Posted.empty();
  q.Posted.push_back(msg);
  if (wasEmpty) EventFdSignal(q.PostedFd);
  return true;
}

// Handles every message other threads have sent to this thread.
void DeliverSentMessages(const std::shared_ptr<ThreadQueue>& q) {
  while (auto m = PopSent(*q)) {
    auto w = FindWindow(m->Hwnd);
    if (!w || !w->Alive.load() || w->Owner != q) {
      Complete(m, 0);
      continue;
    }
    ++q->InSendDepth;
    const LRESULT result = CallProc(*w, m->Msg, m->WParam, m->LParam);
    --q->InSendDepth;
    Complete(m, result);
  }
}

bool Matches(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd != 0 && m.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

// Takes (or copies) the first posted message that matches.
bool TakePosted(ThreadQueue& q, MSG* out, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
  std::lock_guard<std::mutex> guard(q.Lock);
  for (auto it = q.Posted.begin(); it != q.Posted.end(); ++it) {
    if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
    if (out) *out = *it;
    if (remove) {
      q.Posted.erase(it);
      if (q.Posted.empty()) EventFdDrain(q.PostedFd);
    }
    return true;
  }
  return false;
}

size_t PostedCount(ThreadQueue& q) {
  std::lock_guard<std::mutex> guard(q.Lock);
  return q.Posted.size();
}

// The Qt side: a notifier on each wake fd; each drains sent messages, then
// the posted ones that were there when it started (a handler that posts
// again does not starve Qt).
void DrainQueueForQt() {
  const auto& q = CurrentQueue();
  DeliverSentMessages(q);
  for (size_t n = PostedCount(*q); n > 0; --n) {
    MSG m;
    if (!PeekMessage(&m, 0, 0, 0, PM_REMOVE)) break;
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
}

class QueueBridge : public QObject {
 public:
  QueueBridge(int sentFd, int postedFd, QObject* parent) : QObject(parent) {
    for (int fd : {sentFd, postedFd}) {
      auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
      QObject::connect(n, &QSocketNotifier::activated, this, [] { DrainQueueForQt(); });
    }
  }
};

}  // namespace

QueueWakeFds CurrentQueueWakeFds() {
  const auto& q = CurrentQueue();
  return {q->SentFd, q->PostedFd, !q->Bridge.isNull()};
}

thread_local int tlsQtEventsHeld = 0;

void ProcessQtEvents() {
  if (QCoreApplication::instance() && !TQtEventsHeld::Active()) QCoreApplication::processEvents();
}

void EndCurrentThreadQueue() {
  std::shared_ptr<ThreadQueue> q = std::move(tlsQueue.Queue);
  if (!q) return;
  q->OwnBridge.reset();  // in its own thread, as Qt wants
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard<std::mutex> guard(q->Lock);
    q->Dead = true;
    pending.swap(q->Sent);
    q->Posted.clear();
  }
  for (auto& m : pending) Complete(m, 0);
  std::vector<std::shared_ptr<WindowRecord>> mine;
  {
    auto& t = Windows();
    std::lock_guard<std::mutex> guard(t.Lock);
    for (auto it = t.Windows.begin(); it != t.Windows.end();) {
      if (it->second->Owner == q) {
        mine.push_back(std::move(it->second));
        it = t.Windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : mine) w->Alive.store(false);
}

}  // namespace vvwin

using namespace vvwin;

HWND CreateMessageWindow(WNDPROC proc) {
  auto w = std::make_shared<WindowRecord>();
  w->Owner = CurrentQueue();
  if (!w->Owner->Valid()) {
    // Nothing could ever reach it.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  w->Proc = std::move(proc);
  auto& t = Windows();
  std::lock_guard<std::mutex> guard(t.Lock);
  for (;;) {
    const HWND hwnd = NewHandleValue();
    if (t.Windows.count(hwnd)) continue;
    w->Hwnd = hwnd;
    t.Windows.emplace(hwnd, std::move(w));
    return hwnd;
  }
}

BOOL DestroyWindow(HWND hwnd) {
  std::shared_ptr<WindowRecord> w;
  {
    auto& t = Windows();
    std::lock_guard<std::mutex> guard(t.Lock);
    auto it = t.Windows.find(hwnd);
    if (it != t.Windows.end()) {
      w = std::move(it->second);
      t.Windows.erase(it);
    }
  }
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->Alive.store(false);
  // Senders still waiting on this window get 0; posted messages are dropped.
  std::vector<std::shared_ptr<SentMessage>> released;
  {
    ThreadQueue& q = *w->Owner;
    std::lock_guard<std::mutex> guard(q.Lock);
    for (auto it = q.Sent.begin(); it != q.Sent.end();) {
      if ((*it)->Hwnd == hwnd) {
        released.push_back(std::move(*it));
        it = q.Sent.erase(it);
      } else {
        ++it;
      }
    }
    if (q.Sent.empty()) EventFdDrain(q.SentFd);
    for (auto it = q.Posted.begin(); it != q.Posted.end();) it = it->hwnd == hwnd ? q.Posted.erase(it) : it + 1;
    if (q.Posted.empty()) EventFdDrain(q.PostedFd);
  }
  for (auto& m : released) Complete(m, 0);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  auto w = FindWindow(hwnd);
  return w && w->Alive.load() ? TRUE : FALSE;
}

DWORD GetWindowThreadId(HWND hwnd) {
  auto w = FindWindow(hwnd);
  return w && w->Alive.load() ? w->Owner->Tid : 0;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = FindWindow(hwnd);
  if (!w || !w->Alive.load()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const auto& self = CurrentQueue();
  if (w->Owner == self) return CallProc(*w, msg, wParam, lParam);

  auto m = std::make_shared<SentMessage>();
  m->Hwnd = hwnd;
  m->Msg = msg;
  m->WParam = wParam;
  m->LParam = lParam;
  m->Sender = self;
  if (!PushSent(*w->Owner, *w, m)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  w.reset();
  // Wait for the reply; messages sent to this thread meanwhile are handled,
  // so that two threads sending to each other do not deadlock.  A thread
  // without its wake fds (none could be made) cannot be woken: it looks
  // every millisecond instead of waiting for a signal that never comes.
  const bool wakeable = self->Valid();
  while (!m->Done.load(std::memory_order_acquire)) {
    pollfd fds[2] = {{self->ReplyFd, POLLIN, 0}, {self->SentFd, POLLIN, 0}};
    if (::poll(fds, wakeable ? 2 : 0, wakeable ? -1 : 1) < 0) {
      if (errno == EINTR) continue;
      if (!wakeable) continue;
      break;  // cannot happen with valid fds; the message stays with its owner
    }
    if (fds[0].revents & POLLIN) EventFdDrain(self->ReplyFd);
    if (fds[1].revents & POLLIN) DeliverSentMessages(self);
  }
  return m->Done.load(std::memory_order_acquire) ? m->Result : 0;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const MSG m{hwnd, msg, wParam, lParam};
  if (hwnd == 0) return PushPosted(*CurrentQueue(), nullptr, m) ? TRUE : FALSE;
  auto w = FindWindow(hwnd);
  if (!w || !PushPosted(*w->Owner, w.get(), m)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void PostQuitMessage(int exitCode) { PostMessage(0, WM_QUIT, static_cast<WPARAM>(exitCode), 0); }

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  const auto& q = CurrentQueue();
  DeliverSentMessages(q);
  return TakePosted(*q, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  for (;;) {
    if (PeekMessage(msg, hwnd, filterMin, filterMax, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    const auto& q = CurrentQueue();
    if (PostedCount(*q) > 0) {
      // Only messages outside the filter are queued: wait for sent ones,
      // looking again now and then.
      pollfd p{q->SentFd, POLLIN, 0};
      ::poll(&p, 1, 1);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
      if (!q->Bridge.isNull()) ProcessQtEvents();
    }
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || msg->hwnd == 0) return 0;
  auto w = FindWindow(msg->hwnd);
  if (!w || !w->Alive.load() || w->Owner != CurrentQueue()) return 0;
  return CallProc(*w, msg->message, msg->wParam, msg->lParam);
}

BOOL InSendMessage() { return CurrentQueue()->InSendDepth > 0 ? TRUE : FALSE; }

TQtEventsHeld::TQtEventsHeld() { ++tlsQtEventsHeld; }
TQtEventsHeld::~TQtEventsHeld() { --tlsQtEventsHeld; }
bool TQtEventsHeld::Active() { return tlsQtEventsHeld > 0; }

void ProcessPendingMessages() {
  const auto& q = CurrentQueue();
  if (!q->Bridge.isNull()) ProcessQtEvents();
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessage(&m);
    Sleep(0);
  }
}

void EnsureMessageQueue() { (void)CurrentQueue(); }

BOOL AttachQtEventLoop() {
  QThread* thread = QThread::currentThread();
  if (!QAbstractEventDispatcher::instance(thread)) return FALSE;
  const auto& q = CurrentQueue();
  if (!q->Valid()) return FALSE;
  if (!q->Bridge.isNull()) return TRUE;
  // On the application's thread the bridge goes with the application object;
  // on another thread it goes when the thread's queue ends.
  QCoreApplication* app = QCoreApplication::instance();
  QObject* parent = app && app->thread() == thread ? app : nullptr;
  if (parent) {
    q->Bridge = new QueueBridge(q->SentFd, q->PostedFd, parent);
  } else {
    q->OwnBridge = std::make_unique<QueueBridge>(q->SentFd, q->PostedFd, nullptr);
    q->Bridge = q->OwnBridge.get();
  }
  return TRUE;
}
