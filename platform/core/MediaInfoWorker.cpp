#include "platform/core/MediaInfoWorker.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>
#include <spawn.h>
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
  if (!f.open(QIODevice::ReadOnly)) return 0;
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

TMediaInfoWorkers::TMediaInfoWorkers(const QString& program) {
  if (program.isEmpty()) return;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its end as its standard input and output; dup2 drops close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const QByteArray path = QFile::encodeName(program);
  char* argv[] = {const_cast<char*>(path.constData()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return;
  }
  FSocket = fds[0];
  FPid = pid;
}

TMediaInfoWorkers::~TMediaInfoWorkers() {
  if (FPid <= 0) return;
  // Its end of input ends it, after it has ended every copy, reading or
  // not.  That takes a few ms a copy, so it is waited for on a thread of
  // its own, not by the window; one that does not end soon is killed.
  ::close(FSocket);
  std::thread([pid = FPid] {
    for (int waited = 0; waited < 2000; ++waited) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      ::usleep(1000);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

int TMediaInfoWorkers::NewWorker() {
  const std::lock_guard<std::mutex> lock(FLock);
  if (FSocket < 0) return -1;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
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
  std::memcpy(CMSG_DATA(c), &fds[1], sizeof(int));
  ssize_t n;
  do n = ::sendmsg(FSocket, &msg, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  ::close(fds[1]);
  uint32_t pid = 0;
  if (n != ssize_t(sizeof kind) || !ReadU32(FSocket, pid) || pid == 0) {
    ::close(fds[0]);
    return -1;
  }
  return fds[0];
}

TMediaInfoReader::TMediaInfoReader(TMediaInfoWorkers* workers)
    : FWorkers(workers && workers->Running() ? workers : nullptr) {}

TMediaInfoReader::~TMediaInfoReader() { Drop(); }

void TMediaInfoReader::Drop() {
  // Taken first: a Kill from now on finds no socket to shut.
  const int socket = FSocket.exchange(-1);
  if (socket >= 0) ::close(socket);
}

void TMediaInfoReader::Kill() {
  FKilled = true;
  // Ends a read under way at once; the copy itself ends with the first
  // process.  The socket is closed only by the owning thread.
  const int socket = FSocket.load();
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

void TMediaInfoReader::Start(const QString& fileName, TMediaInfoRead how) {
  FFileName = fileName;
  FHow = how;
  FSent = false;
  if (!FWorkers || FKilled) return;
  if (FSocket < 0) {
    FSocket = FWorkers->NewWorker();
    // Killed meanwhile: the new socket is shut as well.
    if (FKilled && FSocket >= 0) ::shutdown(FSocket, SHUT_RDWR);
    if (FSocket < 0) {
      // No copy can be made: read in this process from now on.
      FWorkers = nullptr;
      return;
    }
  }
  QByteArray request;
  PutU32(request, uint32_t(how));
  PutText(request, fileName);
  FSent = WriteAll(FSocket, request);
  if (!FSent) Drop();
}

bool TMediaInfoReader::Finish(TMediaInfoValues& values) {
  if (FKilled) return false;
  if (!FWorkers) {
    const MediaInfoHandle handle = MediaInfo_New();
    if (!handle) return false;
    SetOpenOptions(handle);
    values = ReadMediaInfoValues(handle, FFileName, FHow);
    MediaInfo_Delete(handle);
    return true;
  }
  if (!FSent) return false;
  FSent = false;
  uint32_t opened = 0;
  bool ok = ReadU32(FSocket, opened);
  for (int i = 0; ok && i < kValueCount; ++i) ok = ReadText(FSocket, *ValueSlot(values, i));
  values.Opened = opened != 0;
  // A worker that died on this file is replaced for the next one.
  if (!ok) Drop();
  return ok;
}
