#pragma once
// The real program started with its start-up marks on ("window shown",
// "command-line files added and saved"), its standard error read as it
// comes.

#include "ProgramFolder.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

class TRunningProgram {
 public:
  TRunningProgram(const TTestInstall& install, const QStringList& args)
      : TRunningProgram(install.Program(), install.Environment(), args) {}
  // childSetup runs in the child before the program; startMs bounds its start.
  TRunningProgram(const QString& program, QProcessEnvironment env, const QStringList& args,
                  const std::function<void()>& childSetup = {}, int startMs = 20000);
  ~TRunningProgram();
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

  bool Started() const { return FStarted; }
  bool Running();
  // Sends SIGTERM without waiting.
  void Signal() { FProcess.terminate(); }
  // Waits for a line holding text; false when the program ended first.
  bool WaitForLine(const QString& text, int ms = 60000);
  qsizetype LinePosition(const QString& text) const { return FErr.indexOf(text); }
  // Sends SIGTERM; the milliseconds until the program ended, -1 when it
  // did not within ms.
  qint64 Terminate(int ms = 30000);
  int ExitCode() const { return FProcess.exitCode(); }
  QProcess::ExitStatus ExitStatus() const { return FProcess.exitStatus(); }
  qint64 Pid() const { return FProcess.processId(); }
  const QString& Err() const { return FErr; }

 private:
  void ReadErr() { FErr += QString::fromUtf8(FProcess.readAllStandardError()); }

  QProcess FProcess;
  QString FErr;
  bool FStarted = false;
};

// A number from a line of /proc/<pid>/status ("VmRSS", "VmHWM" in kB,
// "Threads"), -1 when there is none.
long ProcStatus(qint64 pid, const char* key);
