// Pipe speed between two processes: our pipe components against a raw
// SOCK_SEQPACKET socket between the same two processes, each pipe case
// beside the raw case doing the same: a round trip beside a round trip, a
// one-way stream beside a one-way stream.  cpu_us_per_msg is the CPU time
// of both processes (user and system) per message.
//
//   RawEcho100        100-byte round trips, raw: the peer echoes each one
//   PipeEcho100       100-byte round trips: the TPipeServer writes, the
//                     peer's TPipeClient echoes each message back
//   RawStream100      100-byte messages one way, raw
//   PipeToServer100   100-byte messages from a TPipeClient to the TPipeServer
//   RawStream1M       1 MiB messages, raw, as 65534-byte packets
//   RawSingle1M       1 MiB messages, raw, as one packet each (when the
//                     socket buffer allows)
//   RawAcked1M        1 MiB messages, raw, as 65534-byte packets each of
//                     which waits until the peer has read it: the pipe's
//                     own rule (a flush after every write) on a bare socket
//   PipeToServer1M    1 MiB messages from a TPipeClient to the TPipeServer
//   Broadcast10       the four skin messages to 10 client processes: time
//                     from the first Broadcast call to the last client's
//                     handler (clocks of the same machine)
//
// The peer is this program again: bench_pipes --peer MODE ARGS.

#include "pipes/Pipes.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn, so a peer inherits the XDG_RUNTIME_DIR that TRuntimeDir has set and looks
// for the pipe in the same folder.
extern char** environ;

namespace {

// A 1 MiB message becomes 17 packets: 16 of 65,534 bytes make 1,048,544, and the last carries the
// remaining 32.
constexpr int kPacket = 65534;

// The monotonic clock is common to all processes of the machine, so Broadcast10 can subtract its
// own reading from one taken in a client.
int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// --- processes ------------------------------------------------------------------

class TPeer {
 public:
  explicit TPeer(const std::vector<std::string>& args) {
    std::vector<std::string> all{"/proc/self/exe", "--peer"};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, so they are taken once that vector is complete;
    // growing it later could move the strings. posix_spawn needs the null at the end.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The peer sees "--peer" as argv[1] and its mode as argv[2], which is what main and PeerMain
    // expect. On failure FPid stays -1 and the destructor has nothing to wait for.
    if (posix_spawn(&FPid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) FPid = -1;
  }
  pid_t Pid() const { return FPid; }
  ~TPeer() {
    if (FPid <= 0) return;
    // Give it a moment to see the disconnect, then make sure.
    for (int i = 0; i < 200; ++i) {
      // Polls for up to 200 x 5 ms, one second in all, and reaps the process as soon as it has
      // ended.
      if (::waitpid(FPid, nullptr, WNOHANG) == FPid) return;
      ::usleep(5000);
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  // A copy would make two destructors wait for, and perhaps kill, the same process id.
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

 private:
  pid_t FPid = -1;
};

// CPU time of this process and of a peer, user and system together.
double ProcessCpuSeconds(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  std::FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char buf[1024] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The fields after the command's closing parenthesis; utime and stime
  // are the 12th and 13th of them.
  const char* p = std::strrchr(buf, ')');
  unsigned long utime = 0, stime = 0;
  // The search runs from the right because the command name may itself contain a parenthesis. p +
  // 2 skips ") ", then 11 fields are passed over before the two that are kept.
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
  // Clock ticks to seconds: at 100 ticks a second, 150 user and 50 system ticks are 2.0 seconds.
  // One tick is coarse beside one message, so the figure means something only over a long run.
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Takes the CPU time of both processes when constructed and again in Report. Construct it once the
// peer is connected, to leave start-up out, and call Report while the TPeer still exists, since a
// reaped process has no stat entry to read.
class TCpuMeter {
 public:
  explicit TCpuMeter(const TPeer& peer) : FPeer(peer.Pid()), FStart(Now()) {}
  // Both processes' CPU microseconds per item since the start.
  void Report(benchmark::State& state) const {
    // No iterations would mean dividing by zero. As an example, 3 CPU seconds over 1,000,000
    // messages are 3 us each.
    if (state.iterations() > 0)
      state.counters["cpu_us_per_msg"] = (Now() - FStart) / double(state.iterations()) * 1e6;
  }

 private:
  double Now() const { return ProcessCpuSeconds(::getpid()) + ProcessCpuSeconds(FPeer); }
  // Must stay declared before FStart: members are initialized in this order, and the initializer
  // of FStart calls Now(), which reads FPeer.
  pid_t FPeer;
  double FStart;
};

// --- raw sockets ----------------------------------------------------------------

sockaddr_un Address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  return a;
}

void BigBuffers(int fd) {
  // Asks for 4 MiB; the kernel may grant less, according to its own limit. What it grants decides
  // whether RawSingle1M can send its message as one packet.
  const int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// Listens from the constructor on, so a peer spawned afterwards can connect even before Accept is
// called: the connection waits in the backlog.
class TRawServer {
 public:
  TRawServer() {
    FPath = FDir.path().toStdString() + "/raw";
    FListen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un a = Address(FPath);
    ::bind(FListen, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::listen(FListen, 4);
  }
  ~TRawServer() {
    if (FConn >= 0) ::close(FConn);
    ::close(FListen);
  }
  const std::string& Path() const { return FPath; }
  // Blocks until the peer connects. The descriptor still belongs to this object, whose destructor
  // closes it, so callers must not close it; there is room for one connection.
  int Accept() {
    FConn = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    BigBuffers(FConn);
    return FConn;
  }

 private:
  QTemporaryDir FDir;
  std::string FPath;
  int FListen = -1;
  int FConn = -1;
};

// Returns -1 when the connection fails. The peer loops need no check of their own, as their first
// recv or send on -1 fails and ends them.
int RawConnect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  BigBuffers(fd);
  const sockaddr_un a = Address(path);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

// --- pumping --------------------------------------------------------------------

template <class F>
void PumpUntil(F done) {
  // The condition is tested before any wait, so one that already holds returns at once. It usually
  // turns true through a pipe handler that runs while messages are processed.
  while (!done()) {
    // The wait ends after 1000 ms even without input, so a condition that no message announces,
    // such as the socket file appearing in StartServer, is still looked at again.
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT) == WAIT_OBJECT_0) ProcessPendingMessages();
  }
}

// Must exist before the server starts and before a peer is spawned: the server side of the pipe
// and the inherited environment both depend on the variable. Its folder goes away with the object,
// so each pipe benchmark makes its own.
struct TRuntimeDir {
  TRuntimeDir() { ::setenv("XDG_RUNTIME_DIR", FDir.path().toLocal8Bit().constData(), 1); }
  QTemporaryDir FDir;
};

QString BenchName() {
  // The library may call a benchmark function several times while it settles the iteration count.
  // The counter gives each call a new name, so process 4242 uses BenchPipe4242x1, then
  // BenchPipe4242x2.
  static int n = 0;
  return QStringLiteral("BenchPipe%1x%2").arg(::getpid()).arg(++n);
}

// A server with its listener ready.
TPipeComponentPtr<TPipeServer> StartServer(const QString& name) {
  auto server = TPipeServer::CreateUnowned();
  server->SetPipeName(name);
  server->SetActive(true);
  const std::string socket = NamedPipeSocketPath((resPipeLocalPrefix + name).toStdWString().c_str());
  // Waits for the socket file, so a peer spawned after this returns finds something to connect to.
  PumpUntil([&] { return ::access(socket.c_str(), F_OK) == 0; });
  return server;
}

// --- benchmarks -----------------------------------------------------------------

void RawEcho100(benchmark::State& state) {
  TRawServer raw;
  TPeer peer({"raw-echo", raw.Path()});
  // Returns once the peer has connected, which keeps its start-up out of the CPU meter and the
  // timed loop.
  const int fd = raw.Accept();
  char buf[100] = {};
  const TCpuMeter cpu(peer);
  for (auto _ : state) {
    // SOCK_SEQPACKET keeps packet boundaries, so one recv gives the whole 100-byte echo and needs
    // no loop to gather it.
    if (::send(fd, buf, 100, MSG_NOSIGNAL) != 100 || ::recv(fd, buf, 100, 0) != 100) {
      state.SkipWithError("raw echo failed");
      break;
    }
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
}
// Real time, because most of a round trip may be spent waiting for the other process, which this
// process's CPU time would leave out.
BENCHMARK(RawEcho100)->UseRealTime()->MinTime(2.0);

void PipeEcho100(benchmark::State& state) {
  TRuntimeDir runtime;
  const QString name = BenchName();
  auto server = StartServer(name);
  HPIPE client = 0;
  int64_t received = 0;
  char buf[100] = {};
  // The handlers are set before the peer is spawned, so its connection cannot arrive unnoticed.
  // The pipe handle stored here is what Write needs to address that client.
  server->OnPipeConnect = [&](TPipeComponent*, HPIPE pipe) { client = pipe; };
  server->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream* s) {
    if (s->Read(buf, sizeof buf) == sizeof buf) ++received;
  };
  TPeer peer({"pipe-echo", name.toStdString()});
  PumpUntil([&] { return client != 0; });
  const TCpuMeter cpu(peer);
  for (auto _ : state) {
    // Taken before the write, so the iteration ends with the echo of this very message and one
    // message at most is under way.
    const int64_t target = received + 1;
    if (!server->Write(client, buf, sizeof buf)) {
      state.SkipWithError("pipe write failed");
      break;
    }
    PumpUntil([&] { return received >= target; });
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
  // Comes before the locals are destroyed. The peer, declared after the server, goes first, and
  // its destructor waits for a process whose loop runs as long as it is connected.
  server->SetActive(false);
}
BENCHMARK(PipeEcho100)->UseRealTime()->MinTime(2.0);

void PipeToServer(benchmark::State& state, int size) {
  TRuntimeDir runtime;
  const QString name = BenchName();
  auto server = StartServer(name);
  int64_t received = 0, bytes = 0;
  std::vector<char> sink(static_cast<size_t>(size));
  server->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream* s) {
    bytes += s->Read(sink.data(), static_cast<int64_t>(sink.size()));  // read it, as a handler would
    ++received;
  };
  TPeer peer({"pipe-send", name.toStdString(), std::to_string(size)});
  // The peer sends without being asked. Waiting for its first message keeps process start and
  // connection out of the measurement.
  PumpUntil([&] { return received > 0; });
  // Drops what arrived before timing, so the byte rate covers the timed part.
  bytes = 0;
  const TCpuMeter cpu(peer);
  for (auto _ : state) {
    // Nothing is requested here: the iteration ends when the count has risen above its value at
    // the start.
    const int64_t target = received + 1;
    PumpUntil([&] { return received >= target; });
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
  server->SetActive(false);
}
void PipeToServer100(benchmark::State& state) { PipeToServer(state, 100); }
void PipeToServer1M(benchmark::State& state) { PipeToServer(state, 1 << 20); }
BENCHMARK(PipeToServer100)->UseRealTime()->MinTime(2.0);
BENCHMARK(PipeToServer1M)->UseRealTime()->MinTime(2.0);

void RawStream(benchmark::State& state, const char* mode, int size) {
  // The mode text selects the behaviour at both ends: the peer gets it as its argument, so these
  // strings must match those in PeerMain.
  const bool single = std::strcmp(mode, "raw-send-single") == 0;
  const bool acked = std::strcmp(mode, "raw-send-acked") == 0;
  TRawServer raw;
  TPeer peer({mode, raw.Path(), std::to_string(size)});
  const int fd = raw.Accept();
  std::vector<char> message(static_cast<size_t>(size));
  const TCpuMeter cpu(peer);
  for (auto _ : state) {
    size_t got = 0;
    // Gathers one message from its packets. The sender starts a new packet at each message start,
    // so the space left always holds the next packet whole: after 16 packets of a 1 MiB message 32
    // bytes are left, and the last packet has 32. A packet larger than the space would lose its
    // tail.
    while (got < message.size()) {
      const ssize_t n = ::recv(fd, message.data() + got, message.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      // Answers each packet, the last one included, because the peer waits for this byte before it
      // sends again.
      if (acked && ::send(fd, "k", 1, MSG_NOSIGNAL) != 1) break;
    }
    if (got < message.size()) {
      // When the single packet is too large, the peer's send fails and the peer exits. Here that
      // shows as a closed connection, hence the separate text for this mode.
      state.SkipWithError(single ? "a 1 MiB packet does not fit the socket buffer here" : "raw stream failed");
      break;
    }
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}
void RawStream100(benchmark::State& state) { RawStream(state, "raw-send", 100); }
void RawStream1M(benchmark::State& state) { RawStream(state, "raw-send", 1 << 20); }
void RawSingle1M(benchmark::State& state) { RawStream(state, "raw-send-single", 1 << 20); }
void RawAcked1M(benchmark::State& state) { RawStream(state, "raw-send-acked", 1 << 20); }
BENCHMARK(RawStream100)->UseRealTime()->MinTime(2.0);
BENCHMARK(RawStream1M)->UseRealTime()->MinTime(2.0);
BENCHMARK(RawSingle1M)->UseRealTime()->MinTime(2.0);
BENCHMARK(RawAcked1M)->UseRealTime()->MinTime(2.0);

// The size counts bytes, two for each UTF-16 unit: "Hue:-5" has 6 units and gives 12 bytes. The
// bytes are copied, so the array outlives the string.
QByteArray Utf16(const QString& s) { return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2); }

void Broadcast10(benchmark::State& state) {
  constexpr int kClients = 10;
  TRuntimeDir runtime;
  const QString name = BenchName();
  auto server = StartServer(name);
  int connected = 0;
  std::vector<int64_t> replies;
  server->OnPipeConnect = [&](TPipeComponent*, HPIPE) { ++connected; };
  server->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream* s) {
    int64_t t = 0;
    // The reply holds the client's own clock reading from its handler, so the way back to this
    // process is not part of the result.
    if (s->Read(&t, sizeof t) == sizeof t) replies.push_back(t);
  };
  std::vector<std::unique_ptr<TPeer>> peers;
  for (int i = 0; i < kClients; ++i) peers.push_back(std::make_unique<TPeer>(std::vector<std::string>{"pipe-skin", name.toStdString()}));
  PumpUntil([&] { return connected == kClients; });
  // "Sat:" has to stay last: it is the one message PeerPipeSkin answers, and its answer stands for
  // the whole set having arrived.
  const QByteArray messages[] = {Utf16("Skin:Mac OS"), Utf16("Hue:-5"), Utf16("Brig:10"), Utf16("Sat:0")};
  int64_t worst = 0;
  for (auto _ : state) {
    // Emptied before the first Broadcast. Each client answers once a round, so exactly ten entries
    // mark the end, and none from an earlier round can be counted.
    replies.clear();
    const int64_t t0 = NowNs();
    for (const auto& m : messages) server->Broadcast(m.constData(), static_cast<int32_t>(m.size()));
    PumpUntil([&] { return replies.size() == kClients; });
    // The latest reading belongs to the slowest client, and the round is timed up to it.
    const int64_t last = *std::max_element(replies.begin(), replies.end());
    worst = std::max(worst, last - t0);
    // Manual time is in seconds: 250,000 ns become 0.00025.
    state.SetIterationTime(static_cast<double>(last - t0) / 1e9);
  }
  state.counters["worst_ms"] = static_cast<double>(worst) / 1e6;
  server->SetActive(false);
}
BENCHMARK(Broadcast10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// --- the peers ------------------------------------------------------------------

int PeerRawEcho(const std::string& path) {
  const int fd = RawConnect(path);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // recv gives 0 once the other end has closed; that is how this loop normally ends, so it
    // counts as success.
    if (n <= 0 || ::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return 0;
  }
}

// Sends until the connection breaks. The socket blocks, so a full buffer holds the sender back to
// the pace of the reader.
int PeerRawSend(const std::string& path, size_t size, bool single, bool acked) {
  const int fd = RawConnect(path);
  std::vector<char> data(size, 'x');
  char ack;
  for (;;) {
    if (single) {
      if (::send(fd, data.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return 0;
      continue;
    }
    // Restarts at 0 for each message, so no packet spans two messages; the receiver in RawStream
    // relies on that.
    for (size_t at = 0; at < size; at += kPacket) {
      const size_t n = std::min<size_t>(kPacket, size - at);
      if (::send(fd, data.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return 0;
      if (acked && ::recv(fd, &ack, 1, 0) != 1) return 0;
    }
  }
}

int PeerPipeSend(const QString& name, int size) {
  auto client = TPipeClient::CreateUnowned();
  client->SetPipeName(name);
  if (!client->Connect(2000, true)) return 2;
  std::vector<char> data(static_cast<size_t>(size), 'x');
  // Messages written between two flushes: 256 of 100 bytes are 25,600 bytes, 4 of 1 MiB are 4 MiB.
  const int burst = size < 1000 ? 256 : 4;
  while (client->Connected()) {
    // A failed write ends the burst early, and the outer loop then checks whether the pipe is
    // still connected.
    for (int i = 0; i < burst && client->Write(data.data(), size); ++i) {
    }
    client->FlushPipeBuffers();  // lets the loop run, as a program's would
  }
  return 0;
}

int PeerPipeEcho(const QString& name) {
  auto client = TPipeClient::CreateUnowned();
  client->SetPipeName(name);
  // Set before Connect, so that a message arriving right after the connection already finds its
  // handler.
  client->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream* s) {
    const QByteArray b = s->ReadBytes(s->Size());
    client->Write(b.constData(), int32_t(b.size()));
  };
  if (!client->Connect(2000, true)) return 2;
  while (client->Connected()) {
    // The one-second limit lets the loop look at Connected() again even when no message comes.
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT) == WAIT_OBJECT_0) ProcessPendingMessages();
  }
  return 0;
}

int PeerPipeSkin(const QString& name) {
  auto client = TPipeClient::CreateUnowned();
  client->SetPipeName(name);
  client->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream* s) {
    const QByteArray b = s->ReadBytes(s->Size());
    // Undoes Utf16() from the sending side: half as many units as bytes, in the byte order both
    // processes share.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
    if (text.startsWith(QLatin1String("Sat:"))) {
      // Read before the reply is written, so the cost of writing it stays out of the measured
      // time.
      const int64_t t = NowNs();
      client->Write(&t, sizeof t);
    }
  };
  if (!client->Connect(2000, true)) return 2;
  while (client->Connected()) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT) == WAIT_OBJECT_0) ProcessPendingMessages();
  }
  return 0;
}

int PeerMain(int argc, char** argv) {
  // argv[1] is "--peer", so the mode is argv[2], followed by the socket path or pipe name and then
  // the message size. Absent arguments become empty text or 0.
  const std::string mode = argc > 2 ? argv[2] : "";
  const std::string a = argc > 3 ? argv[3] : "";
  const long b = argc > 4 ? std::atol(argv[4]) : 0;
  if (mode == "raw-echo") return PeerRawEcho(a);
  if (mode == "raw-send") return PeerRawSend(a, static_cast<size_t>(b), false, false);
  if (mode == "raw-send-single") return PeerRawSend(a, static_cast<size_t>(b), true, false);
  if (mode == "raw-send-acked") return PeerRawSend(a, static_cast<size_t>(b), false, true);
  if (mode == "pipe-send") return PeerPipeSend(QString::fromStdString(a), static_cast<int>(b));
  if (mode == "pipe-skin") return PeerPipeSkin(QString::fromStdString(a));
  if (mode == "pipe-echo") return PeerPipeEcho(QString::fromStdString(a));
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  // Ignored in both roles, since a peer passes through here too: writing to a connection the other
  // end has closed then returns an error, which the loops use to stop, where the signal would end
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Tested before the benchmark library sees the arguments, so a peer never runs benchmarks or
  // spawns peers of its own.
  if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return PeerMain(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
