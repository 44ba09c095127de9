/*
 * Converts between Windows command lines and argument lists, and starts programs with posix_spawn.
 * SplitCommandLine and QuoteArgument are counterparts: the quoting doubles or adds backslashes
 * just where the splitting takes them away again. SpawnProcess builds the argument and environment
 * arrays, lists the descriptor changes the child makes before it runs the program, and returns
 * without waiting for the child to end.
 */
#include "platform/ui/CommandLine.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

}  // namespace

QStringList SplitCommandLine(const QString& cmd) {
  QStringList args;
  qsizetype i = 0;
  const qsizetype n = cmd.size();
  // Program name: no escapes.
  while (i < n && IsBlank(cmd.at(i))) ++i;
  if (i < n) {
    QString first;
    // The closing quote ends the name even without a blank after it: "a b"c gives the two
    // arguments a b and c.
    if (cmd.at(i) == u'"') {
      ++i;
      while (i < n && cmd.at(i) != u'"') first += cmd.at(i++);
      if (i < n) ++i;
    } else {
      while (i < n && !IsBlank(cmd.at(i))) first += cmd.at(i++);
    }
    args << first;
  }
  for (;;) {
    while (i < n && IsBlank(cmd.at(i))) ++i;
    if (i >= n) break;
    QString arg;
    bool quoted = false;
    while (i < n) {
      const QChar c = cmd.at(i);
      if (c == u'\\') {
        qsizetype slashes = 0;
        while (i < n && cmd.at(i) == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && cmd.at(i) == u'"') {
          // Before a quote, each pair of backslashes stands for one, and an odd one left over
          // makes the quote literal: \\\" gives \". After an even run the quote is left for the
          // next pass, where it opens or closes quoting. Backslashes before anything else stay as
          // they are.
          arg += QString(slashes / 2, u'\\');
          if (slashes % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg += QString(slashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < n && cmd.at(i + 1) == u'"') {
          arg += u'"';  // "" inside quotes is a literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && IsBlank(c)) break;
      arg += c;
      ++i;
    }
    // Added even when empty, so a bare "" yields an empty argument. A quote that is never closed
    // takes in the rest of the line.
    args << arg;
  }
  return args;
}

QString QuoteArgument(const QString& a) {
  // An empty argument needs quotes, or it would vanish between the blanks.
  bool needs = a.isEmpty();
  for (QChar c : a)
    if (IsBlank(c) || c == u'"' || c == u'\n' || c == u'\v') needs = true;
  if (!needs) return a;
  QString out = QStringLiteral("\"");
  qsizetype slashes = 0;
  for (QChar c : a) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') {
      // Doubles the pending backslashes and adds one for the quote itself: a\"b has one pending,
      // so three are written before the quote, which the split reads back as \".
      out += QString(slashes * 2 + 1, u'\\');
      out += u'"';
    } else {
      out += QString(slashes, u'\\');
      out += c;
    }
    slashes = 0;
  }
  out += QString(slashes * 2, u'\\');
  out += u'"';
  return out;
}

QString JoinCommandLine(const QStringList& arguments) {
  QStringList quoted;
  for (const QString& a : arguments) quoted << QuoteArgument(a);
  return quoted.join(u' ');
}

pid_t SpawnProcess(const QString& program, const QStringList& arguments, const TSpawnOptions& options) {
  std::vector<QByteArray> argBytes;
  argBytes.push_back(QFile::encodeName(program));
  for (qsizetype i = 1; i < arguments.size(); ++i) argBytes.push_back(arguments.at(i).toUtf8());
  std::vector<char*> argv;
  // argv points into argBytes, as envp does into envBytes, so both must live until posix_spawn has
  // returned.
  for (auto& b : argBytes) argv.push_back(b.data());
  argv.push_back(nullptr);

  std::vector<QByteArray> envBytes;
  for (char** e = environ; e && *e; ++e) envBytes.emplace_back(*e);
  for (const QString& extra : options.ExtraEnvironment) {
    const QByteArray kv = extra.toUtf8();
    // The name keeps its '=', so that PATH=/x replaces PATH but leaves a variable such as PATHEXT
    // alone.
    const QByteArray name = kv.left(kv.indexOf('=') + 1);
    std::erase_if(envBytes, [&](const QByteArray& v) { return v.startsWith(name); });
    envBytes.push_back(kv);
  }
  std::vector<char*> envp;
  for (auto& b : envBytes) envp.push_back(b.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.StdinFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.StdinFd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The actions run in the order added, so these copies must come before the closing of everything
  // from 3 up. A descriptor made by dup2 has no close-on-exec flag, which lets pipe ends opened
  // with O_CLOEXEC serve as output.
  if (options.StdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.StdoutFd, 1);
  if (options.StderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.StderrFd, 2);
  // Everything else is closed, whatever its close-on-exec flag says.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (options.OwnProcessGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }

  pid_t pid = -1;
  // Unlike posix_spawnp, this does not search PATH, so program must be a path to the file.
  const int rc = ::posix_spawn(&pid, argBytes.front().constData(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error code, so it is put into errno here, after the cleanup calls.
    errno = rc;
    return -1;
  }
  return pid;
}
