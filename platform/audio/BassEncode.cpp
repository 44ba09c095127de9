// Encoders as child processes fed through a pipe by a writer thread.

#include "platform/audio/BassCoreImpl.h"
#include "platform/audio/BassEnc.h"
#include "platform/ui/CommandLine.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vvaudio {

// One running encoder.  Blocks of PCM wait in Queue for the writer thread.
class TEncoder {
 public:
  HENCODE Handle = 0;
  DWORD Channel = 0;
  int Rate = 0;
  int Chans = 0;
  pid_t Pid = -1;
  int Fd = -1;     // the write end of the encoder's standard input
  int ErrFd = -1;  // the read end of its standard error
  // Readable once the encoder is given up: its writer and error reader end
  // even where something still holds the other end of their pipes.
  int WakeFd = -1;

  std::mutex M;  // guards everything below
  std::condition_variable Cv;
  std::deque<QByteArray> Queue;
  int64_t QueuedBytes = 0;
  bool Closing = false;
  std::atomic<bool> Dead{false};  // exited early or refused its input
  QByteArray ErrorTail;            // the last bytes of its standard error
  bool ErrorDone = false;          // its standard error has ended
  std::condition_variable ErrorCv;

  std::thread Writer;
  std::thread ErrorReader;

  ~TEncoder();
  void Push(const float* data, int64_t frames);
  // Lets the writer drain the queue, close the pipe and end, then reaps the
  // encoder.  An encoder that has not ended a short while later is ended
  // (SIGTERM, then SIGKILL to its process group), so this returns within
  // about a second whatever the encoder does.  With waitFreely (a freed
  // channel's encoder) the encoder takes the time it needs until the sound
  // layer ends, and only then the bounds begin.
  void Finish(bool waitFreely = false);
  // The writer thread.
  void Run();
  // The error reader thread: keeps the end of what the encoder reports.
  void ReadErrors();
  // The last lines of the error output, waiting up to waitMs for its end.
  QStringList ErrorLines(int waitMs);

 private:
  bool WriteAll(const char* data, int64_t size);
};

namespace {

// About 45 s of 44.1 kHz stereo: a stalled encoder loses sound rather than
// growing the queue without end.
constexpr int64_t kMaxQueuedBytes = 8 << 20;
// Enough for the few lines that say why an encoder gave up.
constexpr qsizetype kMaxErrorTail = 4096;
constexpr int kErrorLinesKept = 5;
// Ends of finished encoders kept for BASS_Encode_GetExit.
constexpr size_t kEndsKept = 64;
// Once its input has ended an encoder writes its last frames and exits in
// a few ms; one still there after this is asked to end with SIGTERM, and
// killed when it has not after the second wait.  A stop, and so the
// program's close, never waits on an encoder for longer.
constexpr int kEncoderEndMs = 700;
constexpr int kEncoderTermMs = 300;
// What its standard error still holds is waited for this long at most.
constexpr int kErrorEndMs = 250;
// Set while BASS_Free waits for the encoders of freed channels.
std::atomic<bool> LayerEnding{false};

std::mutex RegistryLock;
std::map<HENCODE, std::shared_ptr<TEncoder>>& Registry() {
  static auto* r = new std::map<HENCODE, std::shared_ptr<TEncoder>>();
  return *r;
}

QByteArray WavHeader(int rate, int chans) {
  auto le32 = [](QByteArray& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
  };
  auto le16 = [](QByteArray& b, uint16_t v) {
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
  };
  QByteArray h;
  h.append("RIFF");
  le32(h, 0xFFFFFFFFu);  // unknown length: encoders read to the end
  h.append("WAVEfmt ");
  le32(h, 16);
  le16(h, 1);
  le16(h, uint16_t(chans));
  le32(h, uint32_t(rate));
  le32(h, uint32_t(rate * chans * 2));
  le16(h, uint16_t(chans * 2));
  le16(h, 16);
  h.append("data");
  le32(h, 0xFFFFFFFFu);
  return h;
}

std::map<HENCODE, TEncodeExit>& Ends() {
  static auto* e = new std::map<HENCODE, TEncodeExit>();
  return *e;
}

void KeepEnd(HENCODE handle, const TEncodeExit& end) {
  std::lock_guard<std::mutex> lk(RegistryLock);
  Ends()[handle] = end;
  while (Ends().size() > kEndsKept) Ends().erase(Ends().begin());
}

using TClock = std::chrono::steady_clock;

// Whether pid has ended by the deadline; it is left unreaped, so that its
// pid and process group stay its own.
bool EndedBy(pid_t pid, TClock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc < 0 && errno != EINTR) return true;  // not ours to wait for any more
    if (rc == 0 && info.si_pid != 0) return true;
    if (TClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The CPU time pid has used, in clock ticks; -1 when it cannot be read.
long long CpuTicks(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray stat = f.readAll();
  // pid (comm) state ppid ... utime stime: the 14th and 15th fields.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// The exit code, or 128 + the signal, of an ended pid; -1 when it is not
// ours.
int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Waits until fd is ready for events; false once wake is readable and fd
// is not ready (what is ready still gets done).
bool WaitFor(int fd, short events, int wake) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int rc = ::poll(fds, wake >= 0 ? 2 : 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (fds[0].revents) return true;
    if (wake >= 0 && fds[1].revents) return false;
  }
}

std::shared_ptr<TEncoder> TakeEncoder(HENCODE handle) {
  std::lock_guard<std::mutex> lk(RegistryLock);
  auto it = Registry().find(handle);
  if (it == Registry().end()) return nullptr;
  auto enc = it->second;
  Registry().erase(it);
  return enc;
}

void Detach(const std::shared_ptr<TEncoder>& enc) {
  if (auto ch = FindChannel(enc->Channel)) {
    std::lock_guard<std::mutex> lk(ch->Lock);
    std::erase(ch->Encoders, enc);
  }
}

}  // namespace

TEncoder::~TEncoder() {
  {
    std::lock_guard<std::mutex> lk(M);
    Closing = true;
    Cv.notify_one();
  }
  if (WakeFd >= 0) ::eventfd_write(WakeFd, 1);
  if (Writer.joinable()) Writer.join();
  if (ErrorReader.joinable()) ErrorReader.join();
  if (Fd >= 0) ::close(Fd);
  if (WakeFd >= 0) ::close(WakeFd);
}

void TEncoder::ReadErrors() {
  char buf[1024];
  for (;;) {
    if (!WaitFor(ErrFd, POLLIN, WakeFd)) break;
    const ssize_t n = ::read(ErrFd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lk(M);
    ErrorTail.append(buf, qsizetype(n));
    if (ErrorTail.size() > kMaxErrorTail) ErrorTail.remove(0, ErrorTail.size() - kMaxErrorTail);
  }
  ::close(ErrFd);
  std::lock_guard<std::mutex> lk(M);
  ErrFd = -1;
  ErrorDone = true;
  ErrorCv.notify_all();
}

QStringList TEncoder::ErrorLines(int waitMs) {
  std::unique_lock<std::mutex> lk(M);
  ErrorCv.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return ErrorDone; });
  QStringList lines;
  for (const QByteArray& line : ErrorTail.split('\n')) {
    const QString text = QString::fromUtf8(line).trimmed();
    if (!text.isEmpty()) lines << text;
  }
  return lines.mid(std::max<qsizetype>(0, lines.size() - kErrorLinesKept));
}

void TEncoder::Push(const float* data, int64_t frames) {
  if (frames <= 0 || Dead) return;
  QByteArray block(qsizetype(frames * Chans * 2), Qt::Uninitialized);
  auto* out = reinterpret_cast<uchar*>(block.data());
  for (int64_t i = 0; i < frames * Chans; ++i) {
    const float s = data[i] * 32768.0f;
    const int16_t v = s >= 32767.0f ? 32767 : (s > -32768.0f ? int16_t(std::lrint(s)) : -32768);
    out[2 * i] = uchar(uint16_t(v) & 0xFF);
    out[2 * i + 1] = uchar(uint16_t(v) >> 8);
  }
  std::lock_guard<std::mutex> lk(M);
  if (Closing || QueuedBytes + block.size() > kMaxQueuedBytes) return;
  QueuedBytes += block.size();
  Queue.push_back(std::move(block));
  Cv.notify_one();
}

bool TEncoder::WriteAll(const char* data, int64_t size) {
  while (size > 0) {
    // Fd does not block: an encoder that stops reading is given up by the
    // wake-up, not waited for in a write.
    if (!WaitFor(Fd, POLLOUT, WakeFd)) return false;
    const ssize_t n = ::write(Fd, data, size_t(size));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;  // EPIPE: the encoder is gone
    data += n;
    size -= n;
  }
  return true;
}

void TEncoder::Run() {
  // A closed pipe must give EPIPE here, not end the program.
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);

  const QByteArray header = WavHeader(Rate, Chans);
  bool ok = WriteAll(header.constData(), header.size());
  for (;;) {
    QByteArray block;
    {
      std::unique_lock<std::mutex> lk(M);
      Cv.wait(lk, [&] { return Closing || !Queue.empty(); });
      if (Queue.empty()) break;
      block = std::move(Queue.front());
      Queue.pop_front();
      QueuedBytes -= block.size();
    }
    if (ok) ok = WriteAll(block.constData(), block.size());
    if (!ok) Dead = true;
  }
  if (!ok) Dead = true;
  ::close(Fd);
  Fd = -1;
}

void TEncoder::Finish(bool waitFreely) {
  {
    std::lock_guard<std::mutex> lk(M);
    Closing = true;
    Cv.notify_one();
  }
  TEncodeExit end;
  end.Ended = true;
  if (Pid > 0) {
    // The writer drains the queue and closes the pipe; the encoder then
    // ends by itself.
    if (waitFreely)
      while (!LayerEnding.load() && !EndedBy(Pid, TClock::now() + std::chrono::milliseconds(50))) {
      }
    // An encoder still at work (taking its input or using the CPU) is
    // waited for, except while the sound layer ends; the bounds count from
    // its last work.
    long long cpu = CpuTicks(Pid);
    int64_t queued;
    {
      std::lock_guard<std::mutex> lk(M);
      queued = QueuedBytes;
    }
    bool ended = false;
    for (;;) {
      if ((ended = EndedBy(Pid, TClock::now() + std::chrono::milliseconds(kEncoderEndMs)))) break;
      if (LayerEnding.load()) break;
      const long long nowCpu = CpuTicks(Pid);
      int64_t nowQueued;
      {
        std::lock_guard<std::mutex> lk(M);
        nowQueued = QueuedBytes;
      }
      if (nowCpu == cpu && nowQueued == queued) break;
      cpu = nowCpu;
      queued = nowQueued;
    }
    if (!ended) {
      ::kill(-Pid, SIGTERM);
      if (!EndedBy(Pid, TClock::now() + std::chrono::milliseconds(kEncoderTermMs))) {
        // What it wrote stays the recording.
        ::kill(-Pid, SIGKILL);
      }
      // What it started goes with it, while its group is still its own.
      ::kill(-Pid, SIGKILL);
    }
    end.Status = Reap(Pid);
  }
  Pid = -1;
  // The encoder is gone: nothing more is written, and its error output is
  // read to what it holds now.
  ::eventfd_write(WakeFd, 1);
  if (Writer.joinable()) Writer.join();
  end.ErrorLines = ErrorLines(kErrorEndMs);
  KeepEnd(Handle, end);
}

void TChannel::FeedEncoders(const float* data, int64_t frames) {
  for (auto& enc : Encoders) enc->Push(data, frames);
}

namespace {
// Encoders finishing on threads of their own, for the sound layer's end.
std::mutex ReleasedLock;
std::condition_variable ReleasedCv;
int Released = 0;
}  // namespace

void ReleaseEncoders(std::vector<std::shared_ptr<TEncoder>> encoders) {
  for (auto& enc : encoders) {
    if (!TakeEncoder(enc->Handle)) continue;
    {
      std::lock_guard<std::mutex> lk(ReleasedLock);
      ++Released;
    }
    // Freeing may happen on the mixing thread: the encoder finishes alone.
    std::thread([enc] {
      enc->Finish(true);
      std::lock_guard<std::mutex> lk(ReleasedLock);
      --Released;
      ReleasedCv.notify_all();
    }).detach();
  }
}

bool WaitForReleasedEncoders(std::chrono::milliseconds ms) {
  LayerEnding.store(true);
  std::unique_lock<std::mutex> lk(ReleasedLock);
  const bool none = ReleasedCv.wait_for(lk, ms, [] { return Released == 0; });
  LayerEnding.store(false);
  return none;
}

}  // namespace vvaudio

using namespace vvaudio;

HENCODE BASS_Encode_Start(DWORD handle, const QString& cmdline, DWORD, ENCODEPROC* proc, void*) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  if (proc) return Fail(BASS_ERROR_NOTAVAIL, HENCODE(0));
  const QStringList args = SplitCommandLine(cmdline);
  if (args.isEmpty() || args.first().isEmpty()) return Fail(BASS_ERROR_CREATE, HENCODE(0));

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(BASS_ERROR_CREATE, HENCODE(0));
  int errFds[2];
  if (::pipe2(errFds, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail(BASS_ERROR_CREATE, HENCODE(0));
  }
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  TSpawnOptions options;
  options.StdinFd = fds[0];
  options.StdoutFd = devNull;
  options.StderrFd = errFds[1];
  // Signals for the encoder reach what it starts too.
  options.OwnProcessGroup = true;
  // lame drops non-ASCII titles under any other locale.
  options.ExtraEnvironment << QStringLiteral("LC_ALL=C.UTF-8");
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  const pid_t pid = devNull >= 0 && wake >= 0 ? SpawnProcess(args.first(), args, options) : -1;
  ::close(fds[0]);
  ::close(errFds[1]);
  if (devNull >= 0) ::close(devNull);
  if (pid < 0) {
    ::close(fds[1]);
    ::close(errFds[0]);
    if (wake >= 0) ::close(wake);
    return Fail(BASS_ERROR_CREATE, HENCODE(0));
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);

  auto enc = std::make_shared<TEncoder>();
  enc->Handle = NewHandle();
  enc->Channel = handle;
  enc->Rate = ch->Rate;
  enc->Chans = ch->Chans;
  enc->Pid = pid;
  enc->Fd = fds[1];
  enc->ErrFd = errFds[0];
  enc->WakeFd = wake;
  enc->Writer = std::thread([e = enc.get()] { e->Run(); });
  enc->ErrorReader = std::thread([e = enc.get()] { e->ReadErrors(); });
  bool freed = false;
  {
    std::lock_guard<std::mutex> lk(ch->Lock);
    freed = ch->Freed;
    if (!freed) ch->Encoders.push_back(enc);
  }
  {
    std::lock_guard<std::mutex> lk(RegistryLock);
    Registry()[enc->Handle] = enc;
  }
  if (freed) {
    ReleaseEncoders({enc});
    return Fail(BASS_ERROR_HANDLE, HENCODE(0));
  }
  SetError(BASS_OK);
  return enc->Handle;
}

BOOL BASS_Encode_Stop(DWORD handle) {
  std::vector<std::shared_ptr<TEncoder>> stopping;
  if (auto enc = TakeEncoder(handle)) {
    stopping.push_back(enc);
  } else {
    std::lock_guard<std::mutex> lk(RegistryLock);
    for (auto it = Registry().begin(); it != Registry().end();) {
      if (it->second->Channel == handle) {
        stopping.push_back(it->second);
        it = Registry().erase(it);
      } else {
        ++it;
      }
    }
  }
  if (stopping.empty()) return Fail(BASS_ERROR_HANDLE, 0);
  for (auto& enc : stopping) {
    Detach(enc);
    enc->Finish();
  }
  SetError(BASS_OK);
  return 1;
}

DWORD BASS_Encode_IsActive(DWORD handle) {
  std::shared_ptr<TEncoder> enc;
  {
    std::lock_guard<std::mutex> lk(RegistryLock);
    auto it = Registry().find(handle);
    if (it != Registry().end()) enc = it->second;
  }
  if (!enc) return Fail(BASS_ERROR_HANDLE, BASS_ACTIVE_STOPPED);
  // An encoder that exited on its own is seen before any write fails.
  siginfo_t info{};
  if (!enc->Dead && ::waitid(P_PID, id_t(enc->Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
    SetError(BASS_OK);
    return BASS_ACTIVE_PLAYING;
  }
  return Fail(BASS_ERROR_ENDED, BASS_ACTIVE_STOPPED);
}

BOOL BASS_Encode_GetExit(HENCODE handle, TEncodeExit* exit) {
  if (!exit) return Fail(BASS_ERROR_ILLPARAM, 0);
  std::shared_ptr<TEncoder> enc;
  {
    std::lock_guard<std::mutex> lk(RegistryLock);
    auto it = Registry().find(handle);
    if (it != Registry().end()) {
      enc = it->second;
    } else if (auto end = Ends().find(handle); end != Ends().end()) {
      *exit = end->second;
      SetError(BASS_OK);
      return 1;
    }
  }
  if (!enc) return Fail(BASS_ERROR_HANDLE, 0);
  *exit = {};
  // Still running, or ended and not reaped yet: look without reaping.
  siginfo_t info{};
  if (::waitid(P_PID, id_t(enc->Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
    exit->Ended = true;
    exit->Status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    exit->ErrorLines = enc->ErrorLines(1000);
  }
  SetError(BASS_OK);
  return 1;
}
