#pragma once
// The fixture of the pipe tests: a private runtime folder (inherited by the
// processes it starts), a Qt application whose loop delivers the queue, a
// pump, and the two peers: the test client program and the raw peer.

#include "PipeTestData.h"
#include "pipes/Pipes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The descriptors this test program was started with: its parent's, not ours,
// and passed on to every child it starts.
inline std::set<int> OpenDescriptors() {
  std::set<int> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.insert(std::atoi(e->d_name));
    ::closedir(d);
  }
  return fds;
}
inline const std::set<int> gInheritedDescriptors = OpenDescriptors();

// A child process with its standard input and output on pipes.  Started
// with posix_spawn: a fork of this threaded process is what the thread
// sanitizer cannot follow.
class TChild {
 public:
  TChild(const QString& program, const QStringList& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<QByteArray> bytes{program.toLocal8Bit()};
    for (const auto& a : args) bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    FIn = in[1];
    FOut = out[0];
    ::fcntl(FOut, F_SETFL, O_NONBLOCK);
  }
  ~TChild() {
    if (Running()) ::kill(FPid, SIGKILL);
    Reap(true);
    CloseStdin();
    if (FOut >= 0) ::close(FOut);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  bool Started() const { return FPid > 0; }
  bool Running() {
    Reap(false);
    return FPid > 0 && !FDone;
  }
  int ExitCode() const { return FExit; }
  void CloseStdin() {
    if (FIn >= 0) ::close(FIn);
    FIn = -1;
  }
  void Kill() {
    if (Running()) ::kill(FPid, SIGKILL);
  }
  // Everything written so far.
  const QByteArray& Output() {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(FOut, buf, sizeof buf)) > 0) FData.append(buf, n);
    return FData;
  }

 private:
  void Reap(bool block) {
    if (FPid <= 0 || FDone) return;
    int status = 0;
    if (::waitpid(FPid, &status, block ? 0 : WNOHANG) == FPid) {
      FDone = true;
      FExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
  bool FDone = false;
  int FExit = -1;
  QByteArray FData;
};

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FRuntime.isValid());
    ::setenv("XDG_RUNTIME_DIR", FRuntime.path().toLocal8Bit().constData(), 1);
    ASSERT_TRUE(AttachQtEventLoop());
  }

  // A pipe name of its own for each test.
  static QString NewName() {
    static std::atomic<int> n{0};
    return QStringLiteral("PipeTest%1x%2").arg(::getpid()).arg(++n);
  }
  // A component of the given kind on the pipe name, not yet active.
  template <class TComponent>
  static TPipeComponentPtr<TComponent> Named(const QString& name) {
    auto c = TComponent::CreateUnowned();
    c->SetPipeName(name);
    return c;
  }
  static std::string SocketOf(const QString& name) {
    return NamedPipeSocketPath((resPipeLocalPrefix + name).toStdWString().c_str());
  }

  // Pumps this thread (its queue and Qt) until done() or ms have passed.
  template <class F>
  static bool Pump(F done, DWORD ms = 30000) {
    const DWORD start = GetTickCount();
    while (!done()) {
      if (GetTickCount() - start > ms) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      ProcessPendingMessages();
    }
    return true;
  }

  std::unique_ptr<TChild> Start(const QString& program, const QStringList& args) {
    auto p = std::make_unique<TChild>(program, args);
    EXPECT_TRUE(p->Started()) << program.toStdString();
    return p;
  }
  std::unique_ptr<TChild> StartClient(const QStringList& args) { return Start(PIPE_TEST_CLIENT, args); }
  std::unique_ptr<TChild> StartRawPeer(const QStringList& args) {
    return Start(QStringLiteral("/usr/bin/python3"), QStringList{RAW_PEER} + args);
  }
  // Pumps until the process ended; its standard output as lines.
  QStringList Finish(TChild& p, DWORD ms = 60000) {
    EXPECT_TRUE(Pump(
        [&] {
          p.Output();  // a full pipe would stop the child
          return !p.Running();
        },
        ms))
        << "process still running";
    p.Kill();
    return QString::fromLocal8Bit(p.Output()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QTemporaryDir FRuntime;
  int FArgc = 1;
  char FArg0[16] = "pipe_tests";
  char* FArgv[2] = {FArg0, nullptr};
  QCoreApplication FApp{FArgc, FArgv};
};

inline QString MessageLine(const std::vector<char>& data) {
  return QStringLiteral("msg %1 %2").arg(data.size()).arg(QString::fromStdString(HashOf(data)));
}
// The same line for a message a server received.
inline QString MessageLine(TStream* s) {
  const QByteArray b = s->ReadBytes(s->Size());
  return QStringLiteral("msg %1 %2").arg(b.size()).arg(QString::fromStdString(HashOf(b.constData(), b.size())));
}
