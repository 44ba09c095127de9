#pragma once
// Starts the viewer or the tag editor (one at a time) and ends it when the
// main window closes.

#include <QString>
#include <memory>
#include <sys/types.h>

class TChildProcess;

class TSubProcessLauncher {
 public:
  TSubProcessLauncher() : TSubProcessLauncher(true) {}
  ~TSubProcessLauncher();
  TSubProcessLauncher(const TSubProcessLauncher&) = delete;
  TSubProcessLauncher& operator=(const TSubProcessLauncher&) = delete;

  // Runs ProcessPath with SettingsFilePath as its command line, unless a
  // program of this launcher still runs; a missing file is logged.
  void Start(const QString& SettingsFilePath, const QString& ProcessPath);
  // Ends the running program, if any, as with exit code 0.
  void Stop();
  // True while a started program runs.
  bool IsRunning() const;
  pid_t ProcessId() const;

 protected:
  // LogCommandLine: a failed program's command line goes to the log too.
  explicit TSubProcessLauncher(bool LogCommandLine);

 private:
  void ProcessTerminate(int ExitCode);
  std::unique_ptr<TChildProcess> FProcess;
  bool FLogCommandLine;
};
