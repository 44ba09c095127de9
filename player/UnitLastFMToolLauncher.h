#pragma once
// Starts a companion program and ends it when asked.

class TLastFMToolLauncher {
 public:
  // True while a started program runs.
  bool IsRunning() const { return FPid > 0; }
  // Ends the running program, if any.
  void Stop();

 private:
  int FPid = 0;
};
