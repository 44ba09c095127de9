/*
 * Copies the folder named by VV_BIN_DIR into a temporary root, starts programs with an environment
 * confined to that root, and reads back the playlist they saved. The environment starts from the
 * system's and overrides only the display, audio, message box and folder variables.
 */
#include "ProgramFolder.h"

#include "player/UnitPlaylistFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {
// Links are tested before folders because isDir() follows them: a link to a folder would otherwise
// be copied as a whole tree, without end if it pointed at a parent.
void CopyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
  while (it.hasNext()) {
    it.next();
    const QFileInfo fi = it.fileInfo();
    const QString dst = to + "/" + fi.fileName();
    if (fi.isSymLink())
      QFile::link(fi.symLinkTarget(), dst);
    else if (fi.isDir())
      CopyTree(fi.filePath(), dst);
    else
      QFile::copy(fi.filePath(), dst);
  }
}
}  // namespace

TTestInstall::TTestInstall() {
  CopyTree(qEnvironmentVariable("VV_BIN_DIR"), Bin());
  QDir().mkpath(Config());
  QDir().mkpath(Runtime());
  // The XDG specification asks for a runtime folder that only its owner can access, mode 0700.
  QFile::setPermissions(Runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment TTestInstall::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("VELVANNE_AUDIO_DEVICE", "null");
  env.insert("VELVANNE_MESSAGEBOX", "stderr");
  env.insert("XDG_CONFIG_HOME", Config());
  env.insert("XDG_RUNTIME_DIR", Runtime());
  env.insert("HOME", Root());
  return env;
}

// A program that does not start gives the defaults: ExitCode -1, Finished false. After a timeout
// Finished stays false too, yet the standard error written before the kill is still returned.
TRunResult RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      int timeoutMs, const QString& workDir) {
  QProcess p;
  p.setProcessEnvironment(env);
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  p.start(program, args);
  TRunResult r;
  if (!p.waitForStarted(5000)) return r;
  r.Finished = p.waitForFinished(timeoutMs);
  if (!r.Finished) {
    p.kill();
    p.waitForFinished(2000);
  }
  r.ExitCode = p.exitCode();
  r.Stderr = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// Follows the index to its first entry's file and parses that; the queue is parsed along with it
// and dropped.
QStringList SavedPaths(const QString& config) {
  QFile index(config + "/Velvanne/playlists.dat");
  if (!index.open(QIODevice::ReadOnly)) return {};
  const TPlaylistFileList files = ParsePlaylistIndex(index.readAll());
  if (files.empty()) return {};
  QFile list(files[0]->PlaylistFile);
  if (!list.open(QIODevice::ReadOnly)) return {};
  TPlayItemList items;
  TQueueList queue;
  ParsePlaylistFile(list.readAll(), items, queue);
  QStringList out;
  for (const auto& e : items) out << e->FullFileName();
  return out;
}
