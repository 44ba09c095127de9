/*
 * Starts a program as a child process and gathers its standard error in FErr, which the waiting
 * and searching methods share. FErr grows only when a method reads, so a test must wait or poll
 * before it looks for a line.
 */
#include "RunningProgram.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstring>

TRunningProgram::TRunningProgram(const QString& program, QProcessEnvironment env, const QStringList& args,
                                 const std::function<void()>& childSetup, int startMs) {
  env.insert("VELVANNE_STARTUP_MARK", "1");
  FProcess.setProcessEnvironment(env);
  if (childSetup) FProcess.setChildProcessModifier(childSetup);
  FProcess.start(program, args);
  FStarted = FProcess.waitForStarted(startMs);
}

TRunningProgram::~TRunningProgram() {
  if (FProcess.state() != QProcess::NotRunning) {
    FProcess.kill();
    FProcess.waitForFinished(20000);
  }
}

bool TRunningProgram::Running() {
  ReadErr();
  // waitForFinished(0) lets QProcess notice an exit that state() has not registered yet; the
  // second read takes in output that arrived with it.
  const bool running = FProcess.state() != QProcess::NotRunning && !FProcess.waitForFinished(0);
  ReadErr();
  return running;
}

bool TRunningProgram::WaitForLine(const QString& text, int ms) {
  QElapsedTimer t;
  t.start();
  // Text gathered earlier counts at once, as the whole of FErr is searched.
  while (!FErr.contains(text) && t.elapsed() < ms) {
    FProcess.waitForReadyRead(100);
    ReadErr();
    if (FProcess.state() == QProcess::NotRunning) {
      ReadErr();
      break;
    }
  }
  return FErr.contains(text);
}

qint64 TRunningProgram::Terminate(int ms) {
  QElapsedTimer t;
  t.start();
  FProcess.terminate();
  if (!FProcess.waitForFinished(ms)) return -1;
  ReadErr();
  return t.elapsed();
}

// For "VmRSS:\t 1234 kB" the key and colon take 6 characters; the trimmed rest splits into "1234"
// and "kB", giving 1234.
long ProcStatus(qint64 pid, const char* key) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(QByteArray(key) + ':')) return line.mid(int(std::strlen(key)) + 1).trimmed().split(' ')[0].toLong();
  return -1;
}
