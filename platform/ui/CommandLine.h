#pragma once
// Windows command lines: splitting into arguments by the Windows rules,
// quoting arguments so they survive that split, and starting a program
// without a shell.

#include <QString>
#include <QStringList>
#include <sys/types.h>

// The first argument follows the program-name rule (up to the next blank,
// or between quotes, no escapes); the others the quote and backslash rules.
QStringList SplitCommandLine(const QString& commandLine);
// One argument quoted (when needed) so that SplitCommandLine gives it back.
QString QuoteArgument(const QString& argument);
QString JoinCommandLine(const QStringList& arguments);

struct TSpawnOptions {
  int StdinFd = -1;   // -1: /dev/null
  int StdoutFd = -1;  // -1: inherit ours
  int StderrFd = -1;  // -1: inherit ours
  QStringList ExtraEnvironment;  // "NAME=value" entries added to ours
  bool OwnProcessGroup = false;  // the child leads a process group of its own
};

// Starts program with arguments (argv[0] is the program), no shell; the
// child gets only standard input, output and error.  Returns the pid, or -1
// (errno set).
pid_t SpawnProcess(const QString& program, const QStringList& arguments, const TSpawnOptions& options = {});
