/*
 * Splits a command line into arguments, joins arguments back into one line, and starts a process
 * with an argument list. Splitting must undo joining for whatever the arguments hold.
 */
#include "platform/ui/CommandLine.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>

TEST(CommandLine, SplitsByTheWindowsRules) {
  // Backslashes are plain unless a quote follows. Then each pair gives one, and an odd one left
  // over makes the quote literal: three before a quote give a backslash and a quote.
  struct Case { QString cmd; QStringList args; } cases[] = {
      {R"(prog a b)", {"prog", "a", "b"}},
      {R"("C:\Program Files\x.exe" -q)", {R"(C:\Program Files\x.exe)", "-q"}},
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a\\b a\"b)", {"p", R"(a\\b)", R"(a"b)"}},
      {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
      {R"(p "a\\\"b")", {"p", R"(a\"b)"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p "a""b")", {"p", R"(a"b)"}},
      {"p\t a  \t", {"p", "a"}},
      {R"(p ab"c d"e)", {"p", "abc de"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.cmd), c.args) << c.cmd.toStdString();
}

TEST(CommandLine, QuotingRoundTrips) {
  // An argument with a blank needs quotes, so the backslash ending "trail \" must be doubled or it
  // would escape the closing quote.
  const QStringList args = {"prog", "plain", "two words", "", R"(quote"in)", R"(trail\)",
                            R"(trail \)", R"(a\\"b)", QString::fromUtf8("Tést: a;b")};
  EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args);
}

TEST(CommandLine, SpawnPassesArgumentsWithoutShellAndOnlyStdio) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out.txt");
  // $1 is never expanded by a shell between us and the child.
  const QStringList args = {"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"; ls /proc/self/fd | wc -l >> \"$0\"",
                            out, "a b", "$HOME", "*"};
  // After -c and the script, sh takes out as $0 and the rest as "$@".
  const pid_t pid = SpawnProcess("/bin/sh", args);
  ASSERT_GT(pid, 0);
  int status = 0;
  // Waits for the child to end before its output is read.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.startsWith("a b|$HOME|*|")) << text.toStdString();
  // 0, 1, 2, and the one ls opens for /proc/self/fd, plus the redirect: at most 5.
  EXPECT_LE(text.section('|', -1).trimmed().toInt(), 5);
}
