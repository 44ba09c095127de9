// The running program's pipe server, from other processes: the pipe test
// client as this user and, as user 65534, the client and a raw peer.

#include "ProgramFolder.h"
#include "platform/win/Windows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

TEST(PipeServer, RunningPlayerServesItsUserAndRefusesAnother) {
  EnsureApp();
  TTestInstall install;
  QProcessEnvironment env = install.Environment();
  env.insert("VELVANNE_STARTUP_MARK", "1");
  QProcess player;
  player.setProcessEnvironment(env);
  player.start(install.Program(), {});
  ASSERT_TRUE(player.waitForStarted(5000));
  QString err;
  QElapsedTimer t;
  t.start();
  while (!err.contains("window shown") && t.elapsed() < 20000) {
    player.waitForReadyRead(200);
    err += QString::fromUtf8(player.readAllStandardError());
  }
  ASSERT_TRUE(err.contains("window shown")) << err.toStdString();

  ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(install.Runtime()).constData(), 1);
  const std::string socket = NamedPipeSocketPath(L"\\\\.\\pipe\\VelvannePipe");
  const std::string folder = NamedPipeFolder();
  ::unsetenv("XDG_RUNTIME_DIR");
  for (t.restart(); ::access(socket.c_str(), F_OK) != 0 && t.elapsed() < 10000;) QThread::msleep(20);
  ASSERT_EQ(::access(socket.c_str(), F_OK), 0) << "no pipe at " << socket;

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

  player.terminate();  // closes the window the normal way
  ASSERT_TRUE(player.waitForFinished(15000));
  EXPECT_EQ(player.exitCode(), 0);
  EXPECT_TRUE(WaitForOutput(waiter, waiterOut, "disconnected")) << waiterOut.toStdString();
  EXPECT_TRUE(waiter.waitForFinished(5000));
  EXPECT_EQ(::access(socket.c_str(), F_OK), -1) << "the pipe file outlived the player";
}
