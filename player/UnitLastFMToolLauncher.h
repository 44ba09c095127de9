#pragma once
// Starts the scrobbling tool.  Its command line carries the account, so it
// is never written to the log.

#include <QString>
#include <memory>
#include <sys/types.h>

class TChildProcess;

class TLastFMToolLauncher {
 public:
  TLastFMToolLauncher();
  ~TLastFMToolLauncher();
  TLastFMToolLauncher(const TLastFMToolLauncher&) = delete;
  TLastFMToolLauncher& operator=(const TLastFMToolLauncher&) = delete;

  // Runs ProcessPath with SettingsFilePath as its command line, unless a
  // program of this launcher still runs; a missing file is logged.
  void Start(const QString& SettingsFilePath, const QString& ProcessPath);
  // Ends the running program, if any, as with exit code 0.
  void Stop();
  // True while a started program runs.
  bool IsRunning() const;
  pid_t ProcessId() const;

 private:
  void ProcessTerminate(int ExitCode);
  std::unique_ptr<TChildProcess> FProcess;
};
