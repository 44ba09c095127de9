// Named pipes of the Windows layer: message-mode pipes as SOCK_SEQPACKET
// Unix sockets in a private folder, with overlapped I/O completed in the
// background by one process-wide epoll thread.
//
// Glue for what a SEQPACKET socket lacks:
// - a message longer than a read: the whole message is received at once
//   (its length peeked first) into the caller's buffer and a remainder
//   kept per handle; the read answers ERROR_MORE_DATA and the next read
//   is served from the remainder;
// - FlushFileBuffers ("the peer has read everything"): SIOCOUTQ is 0, woken
//   by an edge-triggered EPOLLOUT, which the kernel raises each time the
//   peer frees one of our messages;
// - the peer closing, a reset and a send to a closed peer are all
//   ERROR_BROKEN_PIPE.

#include "platform/win/PipeSockets.h"
#include "platform/win/WinInternal.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace vvwin {

namespace {

using namespace pipes;

constexpr DWORD kAgain = 0xFFFFFFFEu;  // not done yet: the operation stays pending
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

// --- the background poll thread -------------------------------------------

class PollTarget {
 public:
  virtual ~PollTarget() = default;
  virtual void OnPollEvents(uint32_t events) = 0;
};

class Poller {
 public:
  // The id of the registration, 0 when fd cannot be watched (no
  // descriptor or thread left): nothing would ever complete on it.
  uint64_t Add(int fd, uint32_t events, std::weak_ptr<PollTarget> target) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FEp < 0) FEp = ::epoll_create1(EPOLL_CLOEXEC);
    if (FEp < 0) return 0;  // tried again by the next registration
    if (!FStarted) {
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        return 0;
      }
      FStarted = true;
    }
    const uint64_t id = FNextId++;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    if (::epoll_ctl(FEp, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
    FTargets.emplace(id, std::move(target));
    return id;
  }

  void Modify(uint64_t id, int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    ::epoll_ctl(FEp, EPOLL_CTL_MOD, fd, &ev);
  }

  void Remove(uint64_t id, int fd) {
    std::lock_guard<std::mutex> guard(FLock);
    ::epoll_ctl(FEp, EPOLL_CTL_DEL, fd, nullptr);
    FTargets.erase(id);
  }

 private:
  void Run() {
    epoll_event events[64];
    for (;;) {
      const int n = ::epoll_wait(FEp, events, 64, -1);
      for (int i = 0; i < n; ++i) {
        std::shared_ptr<PollTarget> target;
        {
          std::lock_guard<std::mutex> guard(FLock);
          auto it = FTargets.find(events[i].data.u64);
          if (it != FTargets.end()) target = it->second.lock();
        }
        if (target) target->OnPollEvents(events[i].events);
      }
    }
  }

  std::atomic<int> FEp{-1};  // made once under FLock; never closed
  std::mutex FLock;
  bool FStarted = false;                                          // under FLock
  uint64_t FNextId = 1;                                           // under FLock
  std::unordered_map<uint64_t, std::weak_ptr<PollTarget>> FTargets;  // under FLock
};

Poller& ThePoller() {
  static NoDestroy<Poller> poller;
  return *poller;
}

// --- pipe handles ------------------------------------------------------------

struct PendingOp {
  OVERLAPPED* Ov = nullptr;
  std::shared_ptr<EventObject> Event;
  void* Buffer = nullptr;
  DWORD Size = 0;
  bool Active = false;
};

void StoreStatus(OVERLAPPED* ov, uintptr_t status, DWORD bytes) {
  ov->InternalHigh = bytes;
  std::atomic_ref<uintptr_t>(ov->Internal).store(status, std::memory_order_release);
}

uintptr_t LoadStatus(OVERLAPPED* ov) {
  return std::atomic_ref<uintptr_t>(ov->Internal).load(std::memory_order_acquire);
}

void Finish(PendingOp& op, DWORD status, DWORD bytes) {
  StoreStatus(op.Ov, status, bytes);
  op.Event->Set();
  op = PendingOp{};
}

class PipeListener;

class PipeObject : public KernelObject, public PollTarget, public std::enable_shared_from_this<PipeObject> {
 public:
  explicit PipeObject(bool server) : Server(server) {}
  ~PipeObject() override {
    for (int fd : Retired) ::close(fd);
    if (Fd >= 0) ::close(Fd);
    if (FlushEp >= 0) ::close(FlushEp);
  }
  void Closed() override;
  void OnPollEvents(uint32_t events) override;

  // All below under Lock.
  // Takes fd (closed on failure); false when it cannot be served.
  bool Attach(int fd);
  void Detach();
  void CancelAll();
  DWORD DoRead(void* buffer, DWORD size, DWORD& bytes);
  DWORD DoWrite(const void* buffer, DWORD size);
  DWORD NotConnectedError() const { return WasConnected ? ERROR_BROKEN_PIPE : ERROR_PIPE_NOT_CONNECTED; }

  std::mutex Lock;
  const bool Server;
  std::string Path;                        // server instances: the name they count on
  std::shared_ptr<PipeListener> Listener;  // server instances, until closed
  int Fd = -1;                             // the connected socket
  int FlushEp = -1;                        // EPOLLOUT|EPOLLET of Fd: the peer freed a message
  uint64_t PollId = 0;
  bool WasConnected = false;
  bool HandleClosed = false;
  std::vector<int> Retired;  // fds of earlier connections, closed with the object
  TSystemMemory Remainder;  // the rest of a message longer than its read
  size_t RemainderPos = 0;
  PendingOp ReadOp, WriteOp, ConnectOp;
};

// The listening socket of one name, shared by all its instances.
class PipeListener : public PollTarget, public std::enable_shared_from_this<PipeListener> {
 public:
  void OnPollEvents(uint32_t) override { AcceptWaiting(); }
  // A connection of this user, or -1 when none is waiting; strangers are
  // closed on the way.
  int AcceptOne();
  void AcceptWaiting();
  void Shutdown();

  std::mutex Lock;  // taken before any instance's lock
  std::string Path;
  int Fd = -1;
  ino_t Inode = 0;
  uint64_t PollId = 0;
  std::deque<std::weak_ptr<PipeObject>> Waiting;  // instances with a pending connect
};

struct NameRegistry {
  struct Entry {
    std::shared_ptr<PipeListener> Listener;
    int Instances = 0;
  };
  std::mutex Lock;
  std::unordered_map<std::string, Entry> Names;
};
NameRegistry& Names() {
  static NoDestroy<NameRegistry> registry;
  return *registry;
}

int PipeListener::AcceptOne() {
  for (;;) {
    const int fd = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    if (PeerIsUs(fd)) return fd;
    ::close(fd);  // another user: never handed to the server
  }
}

void PipeListener::AcceptWaiting() {
  std::lock_guard<std::mutex> guard(Lock);
  while (!Waiting.empty() && Fd >= 0) {
    auto instance = Waiting.front().lock();
    if (!instance) {
      Waiting.pop_front();
      continue;
    }
    std::lock_guard<std::mutex> inner(instance->Lock);
    if (!instance->ConnectOp.Active || instance->HandleClosed) {
      Waiting.pop_front();
      continue;
    }
    const int fd = AcceptOne();
    if (fd < 0) {
      // Out of descriptors: no new edge may come for the connections that
      // wait, so the listener is told and tries again after its pause.
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        const DWORD error = SocketError(errno);
        Waiting.pop_front();
        Finish(instance->ConnectOp, error, 0);
      }
      break;
    }
    Waiting.pop_front();
    const bool attached = instance->Attach(fd);
    Finish(instance->ConnectOp, attached ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY, 0);
  }
}

void PipeListener::Shutdown() {
  std::lock_guard<std::mutex> guard(Lock);
  if (Fd < 0) return;
  ThePoller().Remove(PollId, Fd);
  ::close(Fd);
  Fd = -1;
  struct stat st{};
  if (::lstat(Path.c_str(), &st) == 0 && st.st_ino == Inode) ::unlink(Path.c_str());
}

// Binds and listens under a temporary name and only then links the socket
// to path, so that a client never finds a file that refuses connections
// yet.  A stale file (nobody listening) is replaced; a live one is kept.
std::shared_ptr<PipeListener> BindListener(const std::string& path, DWORD& error) {
  static std::atomic<uint32_t> counter{0};
  auto l = std::make_shared<PipeListener>();
  l->Path = path;
  l->Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l->Fd < 0) {
    error = SocketError(errno);
    return nullptr;
  }
  // '%' is always escaped in pipe names, so "%t" names no pipe.
  char tmpName[40];
  std::snprintf(tmpName, sizeof tmpName, "/%%t%x.%x", static_cast<unsigned>(::getpid()), counter.fetch_add(1));
  const std::string tmp = path.substr(0, path.rfind('/')) + tmpName;
  const sockaddr_un a = SocketAddress(tmp);
  struct stat st{};
  ::unlink(tmp.c_str());  // left by a process that died before its unlink
  bool ready = false;
  if (tmp.size() >= sizeof a.sun_path)
    error = ERROR_BAD_PATHNAME;
  else if (::bind(l->Fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    error = SocketError(errno);
  else if (::chmod(tmp.c_str(), 0600) != 0 || ::lstat(tmp.c_str(), &st) != 0 || ::listen(l->Fd, SOMAXCONN) != 0)
    error = ERROR_ACCESS_DENIED;
  else
    ready = true;
  bool linked = ready && ::link(tmp.c_str(), path.c_str()) == 0;
  if (ready && !linked && errno == EEXIST) {
    DWORD probeError = 0;
    const int probe = ConnectTo(path, probeError);
    if (probe >= 0) {
      ::close(probe);
      error = ERROR_PIPE_BUSY;  // a live server holds the name
    } else if (probeError == ERROR_FILE_NOT_FOUND) {
      ::unlink(path.c_str());
      linked = ::link(tmp.c_str(), path.c_str()) == 0;
    } else {
      error = probeError;
    }
  }
  if (!linked && error == 0) error = SocketError(errno);
  ::unlink(tmp.c_str());
  if (!linked) {
    ::close(l->Fd);
    return nullptr;
  }
  l->Inode = st.st_ino;
  l->PollId = ThePoller().Add(l->Fd, EPOLLIN | EPOLLET, l);
  if (l->PollId == 0) {
    // Nobody would ever be accepted.
    struct stat now{};
    if (::lstat(path.c_str(), &now) == 0 && now.st_ino == l->Inode) ::unlink(path.c_str());
    ::close(l->Fd);
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return l;
}

void ReleaseName(const std::string& path) {
  auto& r = Names();
  std::lock_guard<std::mutex> guard(r.Lock);
  auto it = r.Names.find(path);
  if (it == r.Names.end() || --it->second.Instances > 0) return;
  it->second.Listener->Shutdown();
  r.Names.erase(it);
}

bool PipeObject::Attach(int fd) {
  SetSendBuffer(fd);
  const int flushEp = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLOUT | EPOLLET;
  // Edge-triggered: every operation first tries at once under Lock, and the
  // poll thread looks at the pending ones on each edge, so none is missed.
  // EPOLLOUT only while a write waits: each message the peer takes raises
  // one, which would wake the poll thread for nothing.
  const uint64_t pollId = flushEp >= 0 && ::epoll_ctl(flushEp, EPOLL_CTL_ADD, fd, &ev) == 0
                              ? ThePoller().Add(fd, kReadEvents, weak_from_this())
                              : 0;
  if (pollId == 0) {
    // A connection nothing could complete or flush: refused.
    if (flushEp >= 0) ::close(flushEp);
    ::close(fd);
    return false;
  }
  Fd = fd;
  FlushEp = flushEp;
  PollId = pollId;
  WasConnected = true;
  return true;
}

void PipeObject::Detach() {
  if (Fd < 0) return;
  ThePoller().Remove(PollId, Fd);
  ::shutdown(Fd, SHUT_RDWR);
  // Closed with the object, so that a flush still waiting on them in
  // another thread never meets a reused fd.
  Retired.push_back(Fd);
  Retired.push_back(FlushEp);
  Fd = -1;
  FlushEp = -1;
  Remainder.Resize(0);
  RemainderPos = 0;
}

void PipeObject::CancelAll() {
  for (PendingOp* op : {&ReadOp, &WriteOp, &ConnectOp})
    if (op->Active) Finish(*op, ERROR_OPERATION_ABORTED, 0);
}

void PipeObject::Closed() {
  std::shared_ptr<PipeListener> listener;
  {
    std::lock_guard<std::mutex> guard(Lock);
    HandleClosed = true;
    CancelAll();
    Detach();
    listener = std::move(Listener);
  }
  if (listener) ReleaseName(Path);
}

void PipeObject::OnPollEvents(uint32_t) {
  std::lock_guard<std::mutex> guard(Lock);
  if (ReadOp.Active) {
    DWORD bytes = 0;
    const DWORD status = DoRead(ReadOp.Buffer, ReadOp.Size, bytes);
    if (status != kAgain) Finish(ReadOp, status, bytes);
  }
  if (WriteOp.Active) {
    const DWORD status = DoWrite(WriteOp.Buffer, WriteOp.Size);
    if (status != kAgain) {
      Finish(WriteOp, status, status == ERROR_SUCCESS ? WriteOp.Size : 0);
      if (Fd >= 0) ThePoller().Modify(PollId, Fd, kReadEvents);
    }
  }
}

DWORD PipeObject::DoRead(void* buffer, DWORD size, DWORD& bytes) {
  bytes = 0;
  if (RemainderPos < Remainder.Size()) {
    const size_t left = Remainder.Size() - RemainderPos;
    const size_t n = std::min<size_t>(left, size);
    std::memcpy(buffer, Remainder.Data() + RemainderPos, n);
    RemainderPos += n;
    bytes = static_cast<DWORD>(n);
    if (RemainderPos < Remainder.Size()) return ERROR_MORE_DATA;
    Remainder.Resize(0);
    RemainderPos = 0;
    return ERROR_SUCCESS;
  }
  if (Fd < 0) return NotConnectedError();
  for (;;) {
    const ssize_t len = ::recv(Fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (len < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? kAgain : SocketError(errno);
    }
    if (len == 0) {
      // A zero-length message, or the end: only a hang-up tells them apart.
      if (PeerHungUp(Fd)) return ERROR_BROKEN_PIPE;
      ::recv(Fd, buffer, 0, MSG_DONTWAIT);
      return ERROR_SUCCESS;
    }
    if (static_cast<size_t>(len) <= size) {
      const ssize_t n = ::recv(Fd, buffer, size, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN ? kAgain : SocketError(errno);
      }
      bytes = static_cast<DWORD>(n);
      return ERROR_SUCCESS;
    }
    // Longer than the read: take it whole, keep what does not fit.
    Remainder.Resize(static_cast<size_t>(len) - size);
    iovec iov[2] = {{buffer, size}, {Remainder.Data(), Remainder.Size()}};
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    const ssize_t n = ::recvmsg(Fd, &mh, MSG_DONTWAIT);
    if (n < 0) {
      Remainder.Resize(0);
      if (errno == EINTR) continue;
      return errno == EAGAIN ? kAgain : SocketError(errno);
    }
    if (static_cast<size_t>(n) <= size) {
      Remainder.Resize(0);
      bytes = static_cast<DWORD>(n);
      return ERROR_SUCCESS;
    }
    Remainder.Resize(static_cast<size_t>(n) - size);
    RemainderPos = 0;
    bytes = size;
    return ERROR_MORE_DATA;
  }
}

DWORD PipeObject::DoWrite(const void* buffer, DWORD size) {
  if (Fd < 0) return NotConnectedError();
  for (;;) {
    const ssize_t n = ::send(Fd, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return ERROR_SUCCESS;  // a message goes whole or not at all
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return kAgain;
    return SocketError(errno);
  }
}

std::shared_ptr<PipeObject> LookupPipe(HANDLE h) {
  auto p = LookupHandleAs<PipeObject>(h);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

std::shared_ptr<EventObject> OverlappedEvent(OVERLAPPED* ov) {
  auto e = ov ? LookupHandleAs<EventObject>(ov->hEvent) : nullptr;
  if (!e) SetLastError(ERROR_INVALID_PARAMETER);
  return e;
}

// The connection WaitNamedPipe found, for this thread's next CreateFile.
struct Reservation {
  std::string Path;
  int Fd = -1;
  void Drop() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
    Path.clear();
  }
  ~Reservation() { Drop(); }
};
thread_local Reservation tlsReservation;

// Runs a read or write to its end for a caller without an OVERLAPPED.
template <class Op>
BOOL RunSynchronously(HANDLE file, DWORD* transferred, Op start) {
  const HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (event == 0) return FALSE;  // its error is set
  OVERLAPPED ov;
  ov.hEvent = event;
  DWORD bytes = 0;
  BOOL ok = start(&ov, &bytes);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(file, &ov, &bytes, TRUE);
  const DWORD error = GetLastError();
  CloseHandle(event);
  SetLastError(error);
  if (transferred) *transferred = bytes;
  return ok;
}

}  // namespace

}  // namespace vvwin

using namespace vvwin;

std::string NamedPipeFolder() { return FolderPath(); }

std::string NamedPipeSocketPath(const wchar_t* name) {
  PipePath p;
  return MapPipeName(name, p) == ERROR_SUCCESS ? p.Socket : std::string();
}

HANDLE CreateNamedPipe(const wchar_t* name, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, SECURITY_ATTRIBUTES*) {
  PipePath path;
  DWORD error = MapPipeName(name, path);
  if (error == ERROR_BAD_NETPATH) error = ERROR_INVALID_PARAMETER;  // no instance on another machine
  if (error == ERROR_SUCCESS) error = EnsureFolder(path.Folder);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  auto pipe = std::make_shared<PipeObject>(true);
  pipe->Path = path.Socket;
  {
    auto& r = Names();
    std::lock_guard<std::mutex> guard(r.Lock);
    auto& entry = r.Names[path.Socket];
    if (!entry.Listener) {
      entry.Listener = BindListener(path.Socket, error);
      if (!entry.Listener) {
        r.Names.erase(path.Socket);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
      }
    }
    ++entry.Instances;
    pipe->Listener = entry.Listener;
  }
  return AddHandle(std::move(pipe));
}

BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped) {
  auto p = LookupPipe(pipe);
  if (!p) return FALSE;
  auto event = OverlappedEvent(overlapped);
  if (!event) return FALSE;
  std::shared_ptr<PipeListener> listener;
  {
    std::lock_guard<std::mutex> guard(p->Lock);
    listener = p->Listener;
  }
  if (!p->Server || !listener) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> outer(listener->Lock);
  std::lock_guard<std::mutex> guard(p->Lock);
  if (p->Fd >= 0) {
    SetLastError(ERROR_PIPE_CONNECTED);
    return FALSE;
  }
  if (p->ConnectOp.Active || p->HandleClosed || listener->Fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int fd = listener->AcceptOne();
  if (fd >= 0) {
    SetLastError(p->Attach(fd) ? ERROR_PIPE_CONNECTED : ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (errno != EAGAIN) {
    SetLastError(SocketError(errno));
    return FALSE;
  }
  event->Reset();
  StoreStatus(overlapped, STATUS_PENDING, 0);
  p->ConnectOp = PendingOp{overlapped, std::move(event), nullptr, 0, true};
  listener->Waiting.push_back(p);
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto p = LookupPipe(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->Lock);
  p->CancelAll();
  p->Detach();
  return TRUE;
}

BOOL WaitNamedPipe(const wchar_t* name, DWORD timeOut) {
  PipePath path;
  DWORD error = MapPipeName(name, path);
  if (error == ERROR_SUCCESS) error = CheckFolder(path.Folder);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  tlsReservation.Drop();
  const uint64_t start = GetTickCount64();
  for (;;) {
    const int fd = ConnectTo(path.Socket, error);
    if (fd >= 0) {
      tlsReservation.Path = path.Socket;
      tlsReservation.Fd = fd;
      return TRUE;
    }
    // Only a full backlog is worth waiting for.
    const uint64_t waited = GetTickCount64() - start;
    if (error != ERROR_PIPE_BUSY || (timeOut != NMPWAIT_WAIT_FOREVER && waited >= timeOut)) {
      SetLastError(error == ERROR_PIPE_BUSY ? ERROR_SEM_TIMEOUT : error);
      return FALSE;
    }
    Sleep(10);
  }
}

HANDLE CreateFile(const wchar_t* name, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE) {
  PipePath path;
  DWORD error = MapPipeName(name, path);
  if (error == ERROR_SUCCESS) error = CheckFolder(path.Folder);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  int fd = -1;
  if (tlsReservation.Fd >= 0 && tlsReservation.Path == path.Socket) {
    fd = tlsReservation.Fd;
    tlsReservation.Fd = -1;
  }
  tlsReservation.Drop();
  if (fd < 0) fd = ConnectTo(path.Socket, error);
  if (fd < 0) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  auto pipe = std::make_shared<PipeObject>(false);
  {
    std::lock_guard<std::mutex> guard(pipe->Lock);
    if (!pipe->Attach(fd)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }
  }
  return AddHandle(std::move(pipe));
}

BOOL SetNamedPipeHandleState(HANDLE pipe, DWORD*, DWORD*, DWORD*) { return LookupPipe(pipe) ? TRUE : FALSE; }

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
  if (!overlapped)
    return RunSynchronously(file, bytesRead, [&](OVERLAPPED* ov, DWORD* n) {
      return ReadFile(file, buffer, bytesToRead, n, ov);
    });
  auto p = LookupPipe(file);
  if (!p) return FALSE;
  auto event = OverlappedEvent(overlapped);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> guard(p->Lock);
  if (p->ReadOp.Active) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  event->Reset();
  DWORD bytes = 0;
  const DWORD status = p->DoRead(buffer, bytesToRead, bytes);
  if (status == kAgain) {
    StoreStatus(overlapped, STATUS_PENDING, 0);
    p->ReadOp = PendingOp{overlapped, std::move(event), buffer, bytesToRead, true};
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  StoreStatus(overlapped, status, bytes);
  event->Set();
  if (bytesRead) *bytesRead = bytes;
  if (status == ERROR_SUCCESS) return TRUE;
  SetLastError(status);
  return FALSE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped) {
  if (!overlapped)
    return RunSynchronously(file, bytesWritten, [&](OVERLAPPED* ov, DWORD* n) {
      return WriteFile(file, buffer, bytesToWrite, n, ov);
    });
  auto p = LookupPipe(file);
  if (!p) return FALSE;
  auto event = OverlappedEvent(overlapped);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> guard(p->Lock);
  if (p->WriteOp.Active) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  event->Reset();
  const DWORD status = p->DoWrite(buffer, bytesToWrite);
  if (status == kAgain) {
    StoreStatus(overlapped, STATUS_PENDING, 0);
    p->WriteOp = PendingOp{overlapped, std::move(event), const_cast<void*>(buffer), bytesToWrite, true};
    // Re-arming reports the socket writable at once if it already is.
    ThePoller().Modify(p->PollId, p->Fd, kReadEvents | EPOLLOUT);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  const DWORD bytes = status == ERROR_SUCCESS ? bytesToWrite : 0;
  StoreStatus(overlapped, status, bytes);
  event->Set();
  if (bytesWritten) *bytesWritten = bytes;
  if (status == ERROR_SUCCESS) return TRUE;
  SetLastError(status);
  return FALSE;
}

BOOL GetOverlappedResult(HANDLE, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) {
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uintptr_t status = LoadStatus(overlapped);
  while (status == STATUS_PENDING) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    // The caller may have reset the event already; look at the status again
    // now and then rather than trusting it alone.
    if (WaitForSingleObject(overlapped->hEvent, 50) == WAIT_FAILED) return FALSE;
    status = LoadStatus(overlapped);
  }
  if (bytesTransferred) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (status == ERROR_SUCCESS) return TRUE;
  SetLastError(static_cast<DWORD>(status));
  return FALSE;
}

BOOL CancelIo(HANDLE file) {
  auto p = LookupPipe(file);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->Lock);
  p->CancelAll();
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD* totalBytesAvail,
                   DWORD* bytesLeftThisMessage) {
  auto p = LookupPipe(pipe);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(p->Lock);
  DWORD copied = 0, left = 0, queued = 0;
  const size_t held = p->Remainder.Size() - p->RemainderPos;
  if (held > 0) {
    left = static_cast<DWORD>(held);
    copied = static_cast<DWORD>(std::min<size_t>(held, buffer ? bufferSize : 0));
    if (copied) std::memcpy(buffer, p->Remainder.Data() + p->RemainderPos, copied);
  } else if (p->Fd < 0) {
    SetLastError(p->NotConnectedError());
    return FALSE;
  } else {
    const ssize_t len = ::recv(p->Fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (len < 0 && errno != EAGAIN) {
      SetLastError(SocketError(errno));
      return FALSE;
    }
    if (len == 0 && PeerHungUp(p->Fd)) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
    if (len > 0) {
      left = static_cast<DWORD>(len);
      if (buffer && bufferSize > 0) {
        const ssize_t n = ::recv(p->Fd, buffer, bufferSize, MSG_PEEK | MSG_DONTWAIT);
        copied = n > 0 ? static_cast<DWORD>(n) : 0;
      }
    }
  }
  if (p->Fd >= 0) {
    int inq = 0;
    if (::ioctl(p->Fd, SIOCINQ, &inq) == 0 && inq > 0) queued = static_cast<DWORD>(inq);
  }
  if (bytesRead) *bytesRead = copied;
  if (totalBytesAvail) *totalBytesAvail = static_cast<DWORD>(held) + queued;
  if (bytesLeftThisMessage) *bytesLeftThisMessage = left;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) { return FlushFileBuffers(file, 0, 0); }

BOOL FlushFileBuffers(HANDLE file, HANDLE abortEvent) { return FlushFileBuffers(file, abortEvent, 0); }

BOOL FlushFileBuffers(HANDLE file, HANDLE abortEvent, HANDLE readDone) {
  auto p = LookupPipe(file);
  if (!p) return FALSE;
  auto waitable = [](HANDLE h, std::shared_ptr<KernelObject>& object) {
    if (h == 0) return true;
    object = LookupHandle(h);
    return object && object->WaitFd() >= 0;
  };
  std::shared_ptr<KernelObject> abort, read;
  if (!waitable(abortEvent, abort) || !waitable(readDone, read)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int fd, ep;
  {
    std::lock_guard<std::mutex> guard(p->Lock);
    fd = p->Fd;
    ep = p->FlushEp;
    if (fd < 0) {
      SetLastError(p->NotConnectedError());
      return FALSE;
    }
  }
  // Each message the peer frees raises an edge-triggered EPOLLOUT on ep.
  // The kernel raises it while it still holds one unit of the count, which
  // it drops a moment later: a count of 1 is no message (a message counts
  // hundreds of bytes at least) but the last one being freed, so it is
  // taken as read.  Waiting for the 0 instead cost a whole poll time-out
  // whenever the reader was preempted in between.  The wait is never
  // endless: it looks again after 1 ms, then up to every 50 ms.
  int waitMs = 1;
  for (;;) {
    int outq = 0;
    if (::ioctl(fd, SIOCOUTQ, &outq) != 0) {
      SetLastError(SocketError(errno));
      return FALSE;
    }
    if (outq <= 1) return TRUE;
    // ep and the hang-up of fd need no separate poll: EPOLLHUP and EPOLLERR
    // always come through ep as well.
    // A negative fd is left out by poll.
    pollfd fds[3] = {{ep, POLLIN, 0},
                     {abort ? abort->WaitFd() : -1, POLLIN, 0},
                     {read ? read->WaitFd() : -1, POLLIN, 0}};
    const int n = ::poll(fds, 3, waitMs);
    if (n < 0 && errno != EINTR) {
      SetLastError(SocketError(errno));
      return FALSE;
    }
    if (abort && (fds[1].revents & POLLIN)) {
      abort->AcquireSync();
      SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    // Not flushed yet: the caller's read has ended and waits to be taken.
    if (read && (fds[2].revents & POLLIN)) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    if (fds[0].revents & POLLIN) {
      epoll_event ev{};
      if (::epoll_wait(ep, &ev, 1, 0) == 1) {  // one fd: one event takes the edge
        if (ev.events & (EPOLLHUP | EPOLLERR)) {
          SetLastError(ERROR_BROKEN_PIPE);
          return FALSE;
        }
        waitMs = 1;
      }
    } else if (n == 0) {
      waitMs = std::min(waitMs * 2, 50);
    }
  }
}

BOOL GetComputerName(wchar_t* buffer, DWORD* size) {
  char host[256] = {};
  if (!size || ::gethostname(host, sizeof host - 1) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::wstring name = QString::fromLocal8Bit(host).toStdWString();
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::wmemcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}
