#pragma once
// Second processes for the companion tests: a pipe client that prints what
// Velvanne sends, and stand-in programs that record how they were started.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// The pipe test client on "VelvannePipe", printing every message it gets.
class TPipeClientProcess {
 public:
  TPipeClientProcess();
  ~TPipeClientProcess();
  // Waits (serving the main window's events) until count messages came.
  bool WaitMessages(int count, int ms = 5000);
  // The texts received so far, and their sizes in bytes.
  QStringList Texts();
  QList<int> Sizes();

 private:
  void Read();
  std::unique_ptr<QProcess> FProcess;
  QString FOut;
};

// A shell script at path that writes its arguments (argv[0] first, each
// followed by a zero byte) to path + ".args", prints "out line" and, on
// standard error, "err line", stays while path + ".stay" exists and exits
// with the number in path + ".code" (0 without it).
void WriteStandIn(const QString& path);
// The arguments a stand-in recorded; empty when it has not run.
QStringList StandInArguments(const QString& path);
// The arguments of a running process, from /proc.
QStringList ProcessArguments(qint64 pid);
bool ProcessAlive(qint64 pid);
