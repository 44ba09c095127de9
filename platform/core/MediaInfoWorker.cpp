#include "platform/core/MediaInfoWorker.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>
#include <spawn.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr qint64 kFeedChunk = 64 * 1024;      // bytes handed to MediaInfo at a time
constexpr size_t kMediaInfoFinalized = 0x08;  // a status bit of the buffer interface
constexpr uint32_t kMaxChars = 1u << 20;      // longest text either side sends
constexpr int kValueCount = 8;

static_assert(sizeof(wchar_t) == 4, "MediaInfo's texts are UTF-32 here");

// --- the wire: a u32 count of UTF-32 units, then the units ---------------------

void PutU32(QByteArray& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

void PutText(QByteArray& out, const QString& s) {
  const std::wstring w = s.toStdWString();
  const uint32_t n = uint32_t(std::min<size_t>(w.size(), kMaxChars));
  PutU32(out, n);
  out.append(reinterpret_cast<const char*>(w.data()), qsizetype(n * sizeof(wchar_t)));
}

bool WriteAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  size_t left = size_t(bytes.size());
  while (left > 0) {
    // A worker that died must not kill us with SIGPIPE; the worker's own
    // output may be a pipe (it ignores SIGPIPE).
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= size_t(n);
  }
  return true;
}

bool ReadAll(int fd, void* buffer, size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool ReadU32(int fd, uint32_t& v) { return ReadAll(fd, &v, sizeof v); }

bool ReadText(int fd, QString& s) {
  uint32_t n = 0;
  if (!ReadU32(fd, n) || n > kMaxChars) return false;
  std::wstring w(n, L'\0');
  if (!ReadAll(fd, w.data(), n * sizeof(wchar_t))) return false;
  s = QString::fromStdWString(w);
  return true;
}

QString* ValueSlot(TMediaInfoValues& v, int i) {
  QString* fields[kValueCount] = {&v.Duration3, &v.Bitrate,    &v.Channels,      &v.Codec,
                                 &v.Format,    &v.SampleRate, &v.VideoDuration, &v.GeneralDuration};
  return fields[i];
}

// The library's own ParseSpeed.
const QString kDefaultParseSpeed = QStringLiteral("0.5");

void SetOpenOptions(MediaInfoHandle handle) {
  // "Codec" and "Codec/String" stay empty unless set before the open.
  MediaInfo_Option(handle, QStringLiteral("Legacy"), QStringLiteral("1"));
  MediaInfo_Option(handle, QStringLiteral("Complete"), QStringLiteral("1"));
}

}  // namespace

// --- reading one file ---------------------------------------------------------

int64_t LeadingID3v2Size(const QString& fileName) {
  QFile f(fileName);
  return f.open(QIODevice::ReadOnly) ? LeadingID3v2Size(f) : 0;
}

int64_t LeadingID3v2Size(QIODevice& f) {
  if (!f.seek(0)) return 0;
  const QByteArray h = f.read(10);
  if (h.size() != 10 || !h.startsWith("ID3")) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(h.constData());
  // A version or size byte out of range: not a tag MediaInfo would skip.
  if (u[3] == 0xFF || u[4] == 0xFF || ((u[6] | u[7] | u[8] | u[9]) & 0x80)) return 0;
  int64_t size = 10 + (int64_t(u[6]) << 21 | int64_t(u[7]) << 14 | int64_t(u[8]) << 7 | u[9]);
  if (u[3] >= 4 && (u[5] & 0x10)) size += 10;  // a footer
  return size < f.size() ? size : 0;
}

size_t OpenMediaInfoSkippingID3v2(void* handle, const QString& fileName) {
  const int64_t skip = MediaInfo_HasBufferInterface() ? LeadingID3v2Size(fileName) : 0;
  QFile f(fileName);
  if (skip <= 0 || !f.open(QIODevice::ReadOnly) || !f.seek(skip)) return MediaInfo_Open(handle, fileName);
  // The tag (covers included) is read by our tag reader; MediaInfo sees the
  // audio as if it were the whole file.
  const uint64_t size = uint64_t(f.size() - skip);
  MediaInfo_Open_Buffer_Init(handle, size, 0);
  QByteArray buffer(kFeedChunk, Qt::Uninitialized);
  // Each step feeds a chunk or seeks; a library that keeps seeking back is cut off.
  for (uint64_t steps = 0, maxSteps = 64 + 4 * (size / kFeedChunk); steps < maxSteps; ++steps) {
    const qint64 n = f.read(buffer.data(), kFeedChunk);
    if (n <= 0) break;
    const size_t status =
        MediaInfo_Open_Buffer_Continue(handle, reinterpret_cast<const uint8_t*>(buffer.constData()), size_t(n));
    if (status & kMediaInfoFinalized) break;
    const uint64_t goTo = MediaInfo_Open_Buffer_Continue_GoTo_Get(handle);
    if (goTo == UINT64_MAX) continue;
    if (goTo >= size || !f.seek(skip + int64_t(goTo))) break;
    MediaInfo_Open_Buffer_Init(handle, size, goTo);
  }
  MediaInfo_Open_Buffer_Finalize(handle);
  if (!MediaInfo_Get(handle, MediaInfo_Stream_Audio, 0, QStringLiteral("Format")).isEmpty()) return 1;
  // Nothing recognised without the tag: the whole file, as MediaInfo would.
  MediaInfo_Close(handle);
  return MediaInfo_Open(handle, fileName);
}

bool IsMp4File(const QString& fileName) {
  QFile f(fileName);
  return f.open(QIODevice::ReadOnly) && f.read(8).mid(4) == "ftyp";
}

bool QuickValuesHold(const TMediaInfoValues& v) {
  // What the lowest speed skips is the audio frames: AAC's SBR, when the
  // file does not declare it, is seen only there, and it halves the rate the
  // file declares, to 24 kHz at most.  ALAC's frames add nothing.
  return v.Opened && (v.Format == QLatin1String("ALAC") ||
                      (v.Format == QLatin1String("AAC") && v.SampleRate.trimmed().toInt() > 24000));
}

namespace {

TMediaInfoValues ReadOnce(MediaInfoHandle handle, const QString& fileName, TMediaInfoRead how) {
  TMediaInfoValues v;
  v.Opened = (how == TMediaInfoRead::Entry ? OpenMediaInfoSkippingID3v2(handle, fileName)
                                           : MediaInfo_Open(handle, fileName)) != 0;
  const auto audio = [&](const char* parameter) {
    return MediaInfo_Get(handle, MediaInfo_Stream_Audio, 0, QLatin1String(parameter));
  };
  v.Duration3 = audio("Duration/String3");
  v.Bitrate = audio("BitRate/String");
  v.Channels = audio("Channel(s)/String");
  v.Codec = audio("Codec/String");
  v.Format = audio("Format");
  v.SampleRate = audio("SamplingRate");
  if (how == TMediaInfoRead::Whole) {
    v.VideoDuration = MediaInfo_Get(handle, MediaInfo_Stream_Video, 0, QStringLiteral("Duration"));
    v.GeneralDuration = MediaInfo_Get(handle, MediaInfo_Stream_General, 0, QStringLiteral("Duration"));
  }
  MediaInfo_Close(handle);
  return v;
}

// A process-wide setting: set before every file, so that one file's speed
// never carries over to the next.
void SetParseSpeed(MediaInfoHandle handle, bool lowest) {
  MediaInfo_Option(handle, QStringLiteral("ParseSpeed"), lowest ? QStringLiteral("0") : kDefaultParseSpeed);
}

}  // namespace

TMediaInfoValues ReadMediaInfoValues(MediaInfoHandle handle, const QString& fileName, TMediaInfoRead how,
                                     bool quickWhereSame) {
  if (!quickWhereSame) return ReadOnce(handle, fileName, how);
  if (how == TMediaInfoRead::Entry && IsMp4File(fileName)) {
    SetParseSpeed(handle, true);
    TMediaInfoValues v = ReadOnce(handle, fileName, how);
    if (QuickValuesHold(v)) return v;
  }
  SetParseSpeed(handle, false);
  return ReadOnce(handle, fileName, how);
}

// --- the worker's side ----------------------------------------------------------

namespace {

constexpr uint32_t kFork = 4;    // with a socket: a copy of this process serves it; answers its pid

// Reads a request's first word; a socket that comes with it lands in fd.
bool ReadRequestKind(int in, uint32_t& kind, int& fd) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{&kind, sizeof kind};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(in, &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n < 0 && errno == ENOTSOCK) return ReadU32(in, kind);
  if (n <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return size_t(n) == sizeof kind || ReadAll(in, reinterpret_cast<char*>(&kind) + n, sizeof kind - size_t(n));
}

// The library makes its tables on first use: a short WAV read once here
// makes them before the copies are taken.
void WarmUp(MediaInfoHandle handle) {
  constexpr uint32_t kData = 4410 * 2;  // a tenth of a second, mono 16-bit
  QByteArray wav("RIFF");
  PutU32(wav, 36 + kData);
  wav += "WAVEfmt ";
  PutU32(wav, 16);
  PutU32(wav, 1 | 1u << 16);  // PCM, one channel
  PutU32(wav, 44100);
  PutU32(wav, 44100 * 2);
  PutU32(wav, 2 | 16u << 16);  // block align, bits
  wav += "data";
  PutU32(wav, kData);
  wav += QByteArray(kData, '\0');
  MediaInfo_Open_Buffer_Init(handle, uint64_t(wav.size()), 0);
  MediaInfo_Open_Buffer_Continue(handle, reinterpret_cast<const uint8_t*>(wav.constData()), size_t(wav.size()));
  MediaInfo_Open_Buffer_Finalize(handle);
  MediaInfo_Get(handle, MediaInfo_Stream_Audio, 0, QStringLiteral("BitRate/String"));
  MediaInfo_Close(handle);
}

}  // namespace

int ServeMediaInfoRequests(int in, int out) {
  if (!MediaInfoDLL_Load()) return 2;
  // Set once for the process: each setting takes the library's global lock.
  SetOpenOptions(nullptr);
  const MediaInfoHandle handle = MediaInfo_New();
  if (!handle) return 2;
  WarmUp(handle);
  // The copies made; the first process waits for them at its end, so that
  // their CPU time is counted with ours.
  std::vector<pid_t> copies;
  const pid_t first = ::getpid();
  for (;;) {
    uint32_t how = 0;
    int passed = -1;
    QString fileName;
    if (!ReadRequestKind(in, how, passed)) break;
    if (how == kFork) {
      const pid_t pid = passed >= 0 ? ::fork() : -1;
      if (pid == 0) {
        // The copy: it has the library loaded and warmed, and ends with
        // the process it was copied from.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != first) ::_exit(0);
        if (in != out) ::close(out);
        ::close(in);
        in = out = passed;
        copies.clear();
        continue;
      }
      if (passed >= 0) ::close(passed);
      if (pid > 0) copies.push_back(pid);
      QByteArray reply;
      PutU32(reply, pid > 0 ? uint32_t(pid) : 0);
      if (!WriteAll(out, reply)) break;
      continue;
    }
    if (!ReadText(in, fileName)) break;
    if (how != uint32_t(TMediaInfoRead::Entry) && how != uint32_t(TMediaInfoRead::Whole)) break;
    TMediaInfoValues v = ReadMediaInfoValues(handle, fileName, TMediaInfoRead(how), true);
    QByteArray reply;
    PutU32(reply, v.Opened ? 1 : 0);
    for (int i = 0; i < kValueCount; ++i) PutText(reply, *ValueSlot(v, i));
    if (!WriteAll(out, reply)) break;
  }
  // Not yet waited for, a copy's pid cannot go to another process.  All
  // are ended first, so that they go away side by side.
  for (pid_t pid : copies) ::kill(pid, SIGKILL);
  for (pid_t pid : copies)
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  MediaInfo_Delete(handle);
  return 0;
}

// --- the caller's side ----------------------------------------------------------

namespace {

constexpr int kMaxStarts = 4;     // first processes a command may start (one died: another)
constexpr int kPollSliceMs = 250;  // how often a waiting read looks at its copy's progress

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU time of a process (ns), -1 when it cannot be read.
int64_t ProcessCpuNs(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (pid <= 0 || ::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return -1;
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool SendFork(int socket, int passed) {
  uint32_t kind = kFork;
  iovec iov{&kind, sizeof kind};
  char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
  ssize_t n;
  do n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == ssize_t(sizeof kind);
}

}  // namespace

// The first process and the thread that started it.  The process ends with
// that thread (it asks so at its start), so the thread lives until the
// command is done with the process and then ends it.
struct TMediaInfoWorkers::TFirst {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Started = false;
  bool Ending = false;
  pid_t Pid = -1;
  int Socket = -1;
};

namespace {

// Runs on the first process's own thread: starts it, waits for the end and
// ends it.  Its end of input ends it, after it has ended every copy, reading
// or not; that takes a few ms a copy, so nobody else waits for it, and one
// that does not end soon is killed.
void KeepFirstProcess(const std::shared_ptr<TMediaInfoWorkers::TFirst>& first, const QByteArray& path) {
  int fds[2];
  pid_t pid = -1;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its end as its standard input and output; dup2 drops close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    if (posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid <= 0) ::close(fds[0]);
  }
  std::unique_lock<std::mutex> lock(first->Lock);
  first->Started = true;
  first->Pid = pid;
  first->Socket = pid > 0 ? fds[0] : -1;
  first->Changed.notify_all();
  first->Changed.wait(lock, [&] { return first->Ending; });
  lock.unlock();
  if (pid <= 0) return;
  ::close(fds[0]);
  for (int waited = 0; waited < 2000; ++waited) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(1000);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void EndFirst(const std::shared_ptr<TMediaInfoWorkers::TFirst>& first) {
  if (!first) return;
  const std::lock_guard<std::mutex> lock(first->Lock);
  first->Ending = true;
  first->Changed.notify_all();
}

}  // namespace

TMediaInfoWorkers::TMediaInfoWorkers(const QString& program) : FProgram(program) {
  FFailed = program.isEmpty() || !QFileInfo(program).isExecutable();
}

TMediaInfoWorkers::~TMediaInfoWorkers() { End(); }

void TMediaInfoWorkers::End() {
  const std::lock_guard<std::mutex> lock(FLock);
  for (const TCopy& copy : FIdle) ::close(copy.Socket);
  FIdle.clear();
  EndFirst(FFirst);
  FFirst = nullptr;
  FFailed = true;
  FCopyFree.notify_all();
}

bool TMediaInfoWorkers::Running() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return !FFailed;
}

int TMediaInfoWorkers::CopiesMade() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FCopies;
}

int TMediaInfoWorkers::ProcessesStarted() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FStarts;
}

bool TMediaInfoWorkers::Fork(TFirst& first, TCopy& copy) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const bool sent = SendFork(first.Socket, fds[1]);
  ::close(fds[1]);
  // It answers at once; one that does not (stopped, hung) is replaced.
  pollfd p{first.Socket, POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, kMediaInfoStallMs);
  while (ready < 0 && errno == EINTR);
  uint32_t pid = 0;
  if (!sent || ready <= 0 || !ReadU32(first.Socket, pid) || pid == 0) {
    ::close(fds[0]);
    return false;
  }
  copy.Socket = fds[0];
  copy.Pid = pid_t(pid);
  return true;
}

TMediaInfoWorkers::TCopy TMediaInfoWorkers::NewCopy() {
  // Under FLock.  A first process that died (the OOM killer, a crash) is
  // replaced a few times; after that, and when none can be started, none.
  TCopy copy;
  while (!FFailed) {
    if (!FFirst) {
      if (FStarts >= kMaxStarts) {
        FFailed = true;
        break;
      }
      ++FStarts;
      auto first = std::make_shared<TFirst>();
      std::thread(KeepFirstProcess, first, QFile::encodeName(FProgram)).detach();
      std::unique_lock<std::mutex> wait(first->Lock);
      first->Changed.wait(wait, [&] { return first->Started; });
      const bool started = first->Pid > 0;
      wait.unlock();
      FFirst = first;
      if (!started) {
        EndFirst(FFirst);
        FFirst = nullptr;
        FFailed = true;
        break;
      }
    }
    if (Fork(*FFirst, copy)) {
      ++FCopies;
      break;
    }
    EndFirst(FFirst);
    FFirst = nullptr;
  }
  return copy;
}

TMediaInfoWorkers::TCopy TMediaInfoWorkers::Acquire(std::atomic<int64_t>* heartbeat) {
  std::unique_lock<std::mutex> lock(FLock);
  ++FRequests;
  for (;;) {
    if (!FIdle.empty()) {
      const TCopy copy = FIdle.back();
      FIdle.pop_back();
      return copy;
    }
    if (FFailed) return {};
    // A few files that need MediaInfo among many that do not get one copy;
    // a run of them gets more.
    if (FLive < 1 + (FRequests - 1) / kReadsPerCopy) {
      const TCopy copy = NewCopy();
      if (copy.Socket >= 0) ++FLive;
      return copy;
    }
    // Every copy's read has deadlines of its own: this wait ends.
    FCopyFree.wait_for(lock, std::chrono::milliseconds(kPollSliceMs));
    if (heartbeat) heartbeat->store(SteadyNs());
  }
}

void TMediaInfoWorkers::Release(TCopy copy) {
  if (copy.Socket < 0) return;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FIdle.push_back(copy);
  }
  FCopyFree.notify_one();
}

void TMediaInfoWorkers::Discarded() {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    --FLive;
  }
  FCopyFree.notify_one();
}

TMediaInfoReader::TMediaInfoReader(TMediaInfoWorkers* workers)
    : FWorkers(workers && workers->Running() ? workers : nullptr) {}

TMediaInfoReader::~TMediaInfoReader() { Drop(false); }

void TMediaInfoReader::Drop(bool endCopy) {
  // Taken first: a Kill from now on finds no socket to shut.
  const int socket = FSocket.exchange(-1);
  if (socket < 0) return;
  // A copy that stalled is ended now: its first process ends it only at
  // the command's end.  It is not waited for until then, so its pid stays
  // its own.
  if (endCopy && FPid > 0) ::kill(FPid, SIGKILL);
  ::close(socket);
  FPid = -1;
  if (FWorkers) FWorkers->Discarded();
}

void TMediaInfoReader::Kill() {
  FKilled = true;
  // Ends a read under way at once; the copy itself ends with the first
  // process.  The socket is closed only by the owning thread.  (One that
  // went back to the idle copies just now is shut with it: the read that
  // takes it next fails and is tried again by a fresh copy.)
  const int socket = FSocket.load();
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

bool TMediaInfoReader::Send() {
  QByteArray request;
  PutU32(request, uint32_t(FHow));
  PutText(request, FFileName);
  // An idle copy may have died meanwhile: then a second one.
  for (int tries = 0; tries < 2; ++tries) {
    if (FSocket < 0) {
      const TMediaInfoWorkers::TCopy copy = FWorkers->Acquire(FHeartbeat);
      if (copy.Socket < 0) return false;
      FPid = copy.Pid;
      FSocket = copy.Socket;
      // Killed meanwhile: the new socket is shut as well.
      if (FKilled) ::shutdown(copy.Socket, SHUT_RDWR);
    }
    if (WriteAll(FSocket, request)) return true;
    Drop(true);
  }
  return false;
}

void TMediaInfoReader::Start(const QString& fileName, TMediaInfoRead how) {
  FFileName = fileName;
  FHow = how;
  FLost = false;
  FSent = false;
  if (!FWorkers || FKilled) return;
  FSent = Send();
  // No copy can be made at all: read in this process from now on.
  if (!FSent && !FWorkers->Running()) FWorkers = nullptr;
}

TMediaInfoReader::TAwait TMediaInfoReader::Await(TMediaInfoValues& values) {
  const int socket = FSocket;
  if (socket < 0) return TAwait::Failed;
  const int64_t start = SteadyNs();
  int64_t lastCpu = ProcessCpuNs(FPid);
  int64_t lastLook = start;
  int64_t lastProgress = start;
  for (;;) {
    pollfd p{socket, POLLIN, 0};
    const int n = ::poll(&p, 1, kPollSliceMs);
    if (FKilled) return TAwait::Killed;
    if (n < 0 && errno == EINTR) continue;
    if (n != 0) break;
    const int64_t now = SteadyNs();
    const int64_t cpu = ProcessCpuNs(FPid);
    if (cpu >= 0 && lastCpu >= 0 && IsWorking(cpu - lastCpu, now - lastLook)) lastProgress = now;
    lastCpu = cpu;
    lastLook = now;
    if (now - lastProgress > int64_t(kMediaInfoStallMs) * 1000000 ||
        now - start > int64_t(kMediaInfoMaxReadMs) * 1000000)
      return TAwait::Failed;
    if (FHeartbeat) FHeartbeat->store(now);
  }
  uint32_t opened = 0;
  bool ok = ReadU32(socket, opened);
  for (int i = 0; ok && i < kValueCount; ++i) ok = ReadText(socket, *ValueSlot(values, i));
  values.Opened = opened != 0;
  if (FKilled) return TAwait::Killed;
  return ok ? TAwait::Answered : TAwait::Failed;
}

bool TMediaInfoReader::Finish(TMediaInfoValues& values) {
  FLost = false;
  if (FKilled) return false;
  if (!FWorkers) {
    const MediaInfoHandle handle = MediaInfo_New();
    if (!handle) return false;
    SetOpenOptions(handle);
    values = ReadMediaInfoValues(handle, FFileName, FHow);
    MediaInfo_Delete(handle);
    return true;
  }
  // A copy that died on the file or stalled is replaced and the file read
  // once more by the fresh copy: the death may have been the OOM killer's
  // or a signal's, not the file's.
  // Without a copy to read it again it is lost too: reading it here might
  // take the player down with MediaInfo.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) FSent = FWorkers && !FKilled && Send();
    if (!FSent) break;
    FSent = false;
    const TAwait result = Await(values);
    if (result == TAwait::Answered) {
      const int socket = FSocket.exchange(-1);
      FWorkers->Release({socket, FPid});
      FPid = -1;
      return true;
    }
    Drop(true);
    if (result == TAwait::Killed) return false;
    values = TMediaInfoValues();
  }
  FLost = !FKilled;
  return false;
}
