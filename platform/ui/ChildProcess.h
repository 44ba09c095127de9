#pragma once
// A started program whose console output (standard output and error
// together) is collected and whose end is reported on the thread that
// started it, through that thread's Qt event loop.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

class TChildProcess : public QObject {
 public:
  // Output kept at most; more is read and dropped so the child never blocks.
  static constexpr qsizetype MaxOutputBytes = 1024 * 1024;

  explicit TChildProcess(QObject* parent = nullptr);
  // A program still running is left to finish on its own, unreported.
  ~TChildProcess() override;

  // Starts program with the arguments of a Windows command line, whose first
  // argument stands in the program name's place; no shell.  False when it
  // could not be started (errno set).  Does nothing while one runs.
  bool Start(const QString& program, const QString& commandLine);
  bool Running() const { return FPid > 0; }
  pid_t ProcessId() const { return FPid; }
  QString Program() const { return FProgram; }
  QString CommandLine() const { return FCommandLine; }
  // Kills the running program and reports its end at once with exitCode.
  void Terminate(int exitCode);
  // The lines collected from the last program, line breaks removed.
  QStringList ConsoleOutput() const;

  // The program ended: its exit code, or 128 + the signal that ended it.
  std::function<void(int exitCode)> OnTerminate;

 private:
  void ReadOutput();
  void CheckEnded();
  void Finish(int exitCode);
  void CloseOutput();

  pid_t FPid = 0;
  int FOutputFd = -1;
  int FPidFd = -1;
  QString FProgram;
  QString FCommandLine;
  QByteArray FOutput;
  std::unique_ptr<QSocketNotifier> FOutputNotifier;
  std::unique_ptr<QSocketNotifier> FEndNotifier;
  std::unique_ptr<QTimer> FEndPoll;  // when the kernel has no process descriptors
};
