/*
 * Runs one child program at a time, gathers its output through a pipe and reports its end through
 * OnTerminate. Start sets up two event sources: the pipe drives ReadOutput, and a process
 * descriptor or a timer drives CheckEnded. Both a natural end and Terminate lead to Finish, which
 * drains the pipe and clears the state before it calls back.
 */
#include "platform/ui/ChildProcess.h"

#include "platform/ui/CommandLine.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

}  // namespace

TChildProcess::TChildProcess(QObject* parent) : QObject(parent) {}

TChildProcess::~TChildProcess() {
  // Nobody is left to report to; a scrobbler may still be sending.
  CloseOutput();
  if (FPidFd >= 0) ::close(FPidFd);
}

bool TChildProcess::Start(const QString& program, const QString& commandLine) {
  if (Running()) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  TSpawnOptions options;
  options.StdoutFd = fds[1];
  options.StderrFd = fds[1];
  // The first element only fills a place: SpawnProcess passes program as argv[0] and takes
  // arguments from index 1 on.
  QStringList arguments = SplitCommandLine(commandLine);
  if (arguments.isEmpty()) arguments << program;
  const pid_t pid = SpawnProcess(program, arguments, options);
  // Saved because the close calls may change errno. The parent's write end has to be closed, or
  // the pipe would never report the end of output.
  const int spawnErrno = errno;
  ::close(fds[1]);
  if (pid <= 0) {
    ::close(fds[0]);
    errno = spawnErrno;
    return false;
  }
  FPid = pid;
  FProgram = program;
  FCommandLine = commandLine;
  FOutput.clear();
  // The descriptor is made non-blocking so that ReadOutput can loop until EAGAIN without stalling
  // the event loop.
  FOutputFd = fds[0];
  ::fcntl(FOutputFd, F_SETFL, ::fcntl(FOutputFd, F_GETFL) | O_NONBLOCK);
  FOutputNotifier = std::make_unique<QSocketNotifier>(FOutputFd, QSocketNotifier::Read);
  connect(FOutputNotifier.get(), &QSocketNotifier::activated, this, [this] { ReadOutput(); });

  // A process descriptor turns readable when the process ends. Without one, a timer asks every 50
  // ms.
  FPidFd = OpenPidFd(pid);
  if (FPidFd >= 0) {
    ::fcntl(FPidFd, F_SETFD, FD_CLOEXEC);
    FEndNotifier = std::make_unique<QSocketNotifier>(FPidFd, QSocketNotifier::Read);
    connect(FEndNotifier.get(), &QSocketNotifier::activated, this, [this] { CheckEnded(); });
  } else {
    FEndPoll = std::make_unique<QTimer>();
    connect(FEndPoll.get(), &QTimer::timeout, this, [this] { CheckEnded(); });
    FEndPoll->start(50);
  }
  return true;
}

void TChildProcess::ReadOutput() {
  if (FOutputFd < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(FOutputFd, buf, sizeof buf);
    if (n > 0) {
      const qsizetype room = MaxOutputBytes - FOutput.size();
      if (room > 0) FOutput.append(buf, std::min<qsizetype>(room, n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // End of output: the program, and whatever it started, closed it.
    if (n == 0 || errno != EAGAIN) CloseOutput();
    return;
  }
}

void TChildProcess::CloseOutput() {
  FOutputNotifier.reset();
  if (FOutputFd >= 0) ::close(FOutputFd);
  FOutputFd = -1;
}

void TChildProcess::CheckEnded() {
  if (!Running()) return;
  int status = 0;
  pid_t r;
  do r = ::waitpid(FPid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return;
  // When waitpid fails, the real status can't be had and the end is reported as 0.
  Finish(r == FPid ? ExitCodeOf(status) : 0);
}

void TChildProcess::Terminate(int exitCode) {
  if (!Running()) return;
  ::kill(FPid, SIGKILL);
  int status = 0;
  // Waits for the killed child so that no zombie remains, retrying when a signal interrupts.
  while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
  }
  Finish(exitCode);
}

void TChildProcess::Finish(int exitCode) {
  // Something the program started may still hold the pipe open. The read then stops at EAGAIN, and
  // whatever is written later is lost.
  ReadOutput();  // what the program wrote before it ended
  CloseOutput();
  FEndNotifier.reset();
  FEndPoll.reset();
  if (FPidFd >= 0) ::close(FPidFd);
  FPidFd = -1;
  FPid = 0;
  // Called last, with Running already false, so the handler can call Start again.
  if (OnTerminate) OnTerminate(exitCode);
}

QStringList TChildProcess::ConsoleOutput() const {
  QString text = QString::fromLocal8Bit(FOutput);
  // Pairs go first, or each CR LF would become two line breaks. The text "a\r\nb\n" gives "a" and
  // "b", the empty piece after the last break being dropped.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}
