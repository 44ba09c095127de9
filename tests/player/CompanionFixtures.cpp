#include "CompanionFixtures.h"

#include "MainFormFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <sys/types.h>

TPipeClientProcess::TPipeClientProcess() : FProcess(std::make_unique<QProcess>()) {
  FProcess->start(QStringLiteral(PIPE_TEST_CLIENT), {"VelvannePipe", "recv", "100000"});
  FProcess->waitForStarted(5000);
}

TPipeClientProcess::~TPipeClientProcess() {
  FProcess->kill();
  FProcess->waitForFinished(2000);
}

void TPipeClientProcess::Read() { FOut += QString::fromUtf8(FProcess->readAllStandardOutput()); }

bool TPipeClientProcess::WaitMessages(int count, int ms) {
  return WaitFor([&] { return Texts().size() >= count; }, ms);
}

namespace {
// "msg SIZE HASH TEXT" lines of the client.
QList<QStringList> MessageLines(const QString& out) {
  QList<QStringList> lines;
  for (const QString& line : out.split('\n')) {
    if (!line.startsWith("msg ")) continue;
    const int a = line.indexOf(' ', 4), b = line.indexOf(' ', a + 1);
    // "msg 5 ab12 hi there" gives a = 5 and b = 10, so "5" and "hi there"; spaces in the text
    // survive.
    lines.append({line.mid(4, a - 4), line.mid(b + 1)});
  }
  return lines;
}
}  // namespace

QStringList TPipeClientProcess::Texts() {
  Read();
  QStringList texts;
  for (const QStringList& m : MessageLines(FOut)) texts << m.at(1);
  return texts;
}

QList<int> TPipeClientProcess::Sizes() {
  Read();
  QList<int> sizes;
  for (const QStringList& m : MessageLines(FOut)) sizes << m.at(0).toInt();
  return sizes;
}

void WriteStandIn(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  WriteBytes(path,
             "#!/bin/sh\n"
             "printf '%s\\0' \"$0\" \"$@\" > \"$0.args\"\n"
             "echo 'out line'\n"
             "echo 'err line' >&2\n"
             "while [ -e \"$0.stay\" ]; do sleep 0.05; done\n"
             "exit $(cat \"$0.code\" 2>/dev/null || echo 0)\n");
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

namespace {
QStringList ZeroSeparated(const QByteArray& bytes) {
  QStringList out;
  for (const QByteArray& part : bytes.split('\0')) out << QString::fromUtf8(part);
  // "a\0b\0" splits into "a", "b" and an empty rest. Only that rest is dropped, so empty arguments
  // in between remain.
  if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
  return out;
}
}  // namespace

QStringList StandInArguments(const QString& path) { return ZeroSeparated(FileBytes(path + ".args")); }

QStringList ProcessArguments(qint64 pid) {
  return ZeroSeparated(FileBytes(QString("/proc/%1/cmdline").arg(pid)));
}

// Signal 0 only tests whether the process exists. Zero and negative ids would address process
// groups, hence the check.
bool ProcessAlive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }
