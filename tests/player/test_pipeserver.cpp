// The running program's pipe server, from other processes: the pipe test
// client as this user and, as user 65534, the client and a raw peer.

#include "ProgramFolder.h"
#include "RunningProgram.h"
#include "Slowdown.h"
#include "pipes/PipeTestRawClient.h"
#include "platform/win/Windows.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

void EnsureApp() {
  static int argc = 1;
  static char arg0[] = "pipeserver-test";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication app(argc, argv);
}

// Reads the process's standard output until it holds text (or ms passed).
bool WaitForOutput(QProcess& p, QString& out, const QString& text, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!out.contains(text) && t.elapsed() < ms) {
    if (!p.waitForReadyRead(100) && p.state() == QProcess::NotRunning) break;
    out += QString::fromLocal8Bit(p.readAllStandardOutput());
  }
  out += QString::fromLocal8Bit(p.readAllStandardOutput());
  return out.contains(text);
}

struct TPeerRun {
  QStringList Lines;
  int ExitCode = -1;
};

TPeerRun RunPeer(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  TPeerRun r;
  if (!p.waitForStarted(5000) || !p.waitForFinished(15000)) {
    p.kill();
    p.waitForFinished(2000);
  }
  r.ExitCode = p.exitCode();
  r.Lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  return r;
}

// A player with its window shown and its pipe listening, started with the
// usual descriptor limit unless asked otherwise.
struct TRunningPlayer {
  explicit TRunningPlayer(bool usualDescriptorLimit = true)
      : Player(Install.Program(), Install.Environment(), {}, usualDescriptorLimit ? UsualDescriptorLimit : nullptr,
               5000) {}
  static void UsualDescriptorLimit() {
    const rlimit lim{1024, 1024};
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }

  TTestInstall Install;
  TRunningProgram Player;
  std::string Socket, Folder;

  bool Start() {
    if (!Player.Started() || !Player.WaitForLine("window shown", 20000)) return false;
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(Install.Runtime()).constData(), 1);
    Socket = NamedPipeSocketPath(L"\\\\.\\pipe\\VelvannePipe");
    Folder = NamedPipeFolder();
    ::unsetenv("XDG_RUNTIME_DIR");
    QElapsedTimer t;
    for (t.start(); ::access(Socket.c_str(), F_OK) != 0 && t.elapsed() < 10000;) QThread::msleep(20);
    return ::access(Socket.c_str(), F_OK) == 0;
  }
  long Status(const char* key) const { return ProcStatus(Player.Pid(), key); }
  int Descriptors() const { return QDir(QStringLiteral("/proc/%1/fd").arg(Player.Pid())).count() - 2; }
};

}  // namespace

TEST(PipeServer, RunningPlayerServesItsUserAndRefusesAnother) {
  EnsureApp();
  TRunningPlayer p(false);
  ASSERT_TRUE(p.Start()) << "no window or no pipe at " << p.Socket << "\n" << p.Player.Err().toStdString();
  const TTestInstall& install = p.Install;
  const QProcessEnvironment env = install.Environment();
  const std::string& socket = p.Socket;
  const std::string& folder = p.Folder;

  if (::geteuid() == 0) {
    // Files open to all, so that only the server's own check is left.  No
    // client of ours comes meanwhile: the listener makes no new instance in
    // a folder that others may enter.
    const QByteArray root = QFile::encodeName(install.Root());
    const QByteArray runtime = QFile::encodeName(install.Runtime());
    ASSERT_EQ(::chmod(root.constData(), 0711), 0);
    ASSERT_EQ(::chmod(runtime.constData(), 0711), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    struct Case {
      const char* who;
      QString program;
      QStringList args;
      QStringList lines;
      int exitCode;
    };
    const Case strangers[] = {
        // The server drops it at once: it reads nothing but the end.
        {"raw peer", "/usr/bin/python3",
         {RAW_PEER, QString::fromStdString(socket), "--uid", "65534", "--read", "1", "data:10:1"},
         {"connected", "eof"}, 0},
        {"pipe client", PIPE_TEST_CLIENT, {"--as-nobody", "VelvannePipe", "wait"}, {"refused"}, 2},
    };
    for (const Case& c : strangers) {
      const TPeerRun r = RunPeer(c.program, c.args, env);
      EXPECT_EQ(r.Lines.join('|').toStdString(), c.lines.join('|').toStdString()) << c.who;
      EXPECT_EQ(r.ExitCode, c.exitCode) << c.who;
    }
    ::chmod(socket.c_str(), 0600);
    ::chmod(folder.c_str(), 0700);
    ::chmod(runtime.constData(), 0700);
    ::chmod(root.constData(), 0700);
  } else {
    std::fprintf(stderr, "not root: the other user's clients are not tried\n");
  }

  // This user: accepted, and served until the player goes.
  QProcess waiter;
  waiter.setProcessEnvironment(env);
  waiter.start(PIPE_TEST_CLIENT, {"VelvannePipe", "wait"});
  QString waiterOut;
  ASSERT_TRUE(WaitForOutput(waiter, waiterOut, "connected")) << waiterOut.toStdString();

  // A second client of this user gets its messages read while the first
  // stays connected.
  const TPeerRun sender = RunPeer(PIPE_TEST_CLIENT, {"VelvannePipe", "send", "100", "3"}, env);
  EXPECT_EQ(sender.Lines.join('|').toStdString(), "connected|sent|disconnected");
  EXPECT_EQ(sender.ExitCode, 0);
  EXPECT_EQ(waiter.state(), QProcess::Running);

  ASSERT_GE(p.Player.Terminate(15000), 0);  // closes the window the normal way
  EXPECT_EQ(p.Player.ExitCode(), 0);
  EXPECT_TRUE(WaitForOutput(waiter, waiterOut, "disconnected")) << waiterOut.toStdString();
  EXPECT_TRUE(waiter.waitForFinished(5000));
  EXPECT_EQ(::access(socket.c_str(), F_OK), -1) << "the pipe file outlived the player";
}

// Idle clients beyond the cap are closed at once; those let in cost the
// player no more than its descriptor limit allows, and the close still ends
// the program promptly.
TEST(PipeServer, FloodOfIdleClientsIsCappedAndTermStillEnds) {
  EnsureApp();
  TRunningPlayer p;
  ASSERT_TRUE(p.Start());
  constexpr int kClients = 150, kCap = 64;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    const int fd = ConnectRaw(p.Socket);
    ASSERT_GE(fd, 0) << "client " << i;
    clients.push_back(fd);
  }
  int refused = 0;
  QElapsedTimer t;
  for (t.start(); t.elapsed() < 10000; QThread::msleep(20)) {
    refused = 0;
    for (int fd : clients) refused += HungUp(fd) ? 1 : 0;
    if (refused >= kClients - kCap) break;
  }
  EXPECT_EQ(refused, kClients - kCap);
  EXPECT_LT(p.Descriptors(), 1000);

  const qint64 took = p.Player.Terminate(15000);
  EXPECT_GE(took, 0);
  EXPECT_LE(took, 2000 * kSanitizerSlowdown);
  EXPECT_EQ(p.Player.ExitCode(), 0);
  for (int fd : clients) ::close(fd);
}

// 2,000 clients in floods of 500 at once, each far over the cap, leave no
// memory and no thread behind once they have gone.
TEST(PipeServer, FloodThatComesAndGoesGivesItsMemoryBack) {
  EnsureApp();
  TRunningPlayer p;
  ASSERT_TRUE(p.Start());
  // The sound libraries load after the start: the flood is measured from
  // where the program has settled.
  long startKb = p.Status("VmRSS");
  QElapsedTimer settle;
  settle.start();
  for (long last = 0; std::labs(startKb - last) > 256 && settle.elapsed() < 5000;) {
    last = startKb;
    QThread::msleep(250);
    startKb = p.Status("VmRSS");
  }
  const long threads = p.Status("Threads");
  // Each says something long, which its worker takes in whole.
  const std::vector<char> message(200000, 'x');
  for (int wave = 0; wave < 4; ++wave) {
    std::vector<int> clients;
    for (int i = 0; i < 500; ++i) {
      const int fd = ConnectRaw(p.Socket);
      if (fd < 0) break;
      ::send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      clients.push_back(fd);
    }
    EXPECT_EQ(clients.size(), 500u);
    // Each is served (its first message) or refused (the end) before it goes.
    for (int fd : clients) {
      pollfd pf{fd, POLLIN | POLLRDHUP, 0};
      ::poll(&pf, 1, 5000);
    }
    for (int fd : clients) ::close(fd);
  }
  QElapsedTimer t;
  for (t.start(); p.Status("Threads") > threads && t.elapsed() < 10000;) QThread::msleep(20);
  EXPECT_LE(p.Status("Threads"), threads);
  QThread::msleep(200);
  const long endKb = p.Status("VmRSS");
  std::fprintf(stderr, "resident %ld kB at the start, %ld kB after the clients\n", startKb, endKb);
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's allocator keeps freed memory in quarantine.
  EXPECT_LE(endKb - startKb, 20 * 1024);
#endif
  EXPECT_GE(p.Player.Terminate(15000), 0);
}
