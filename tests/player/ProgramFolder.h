#pragma once
// A throw-away copy of the shipped folder with its own profile and runtime
// folders, for starting the real program.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TTestInstall {
 public:
  TTestInstall();
  QString Bin() const { return FRoot.filePath("bin"); }
  QString Program() const { return FRoot.filePath("bin/velvanne"); }
  QString Config() const { return FRoot.filePath("config"); }
  QString Runtime() const { return FRoot.filePath("run"); }
  QString Root() const { return FRoot.path(); }
  QProcessEnvironment Environment() const;

 private:
  QTemporaryDir FRoot;
};

struct TRunResult {
  int ExitCode = -1;
  bool Finished = false;
  QString Stderr;
};

// The paths of the first playlist saved in the profile under config (the
// program's XDG_CONFIG_HOME), empty when there is none.
QStringList SavedPaths(const QString& config);
inline QStringList SavedPaths(const TTestInstall& install) { return SavedPaths(install.Config()); }

// Runs the program to its end (killing it after timeoutMs).
TRunResult RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      int timeoutMs, const QString& workDir = QString());
