// The real program records a station of a real icecast2; then a local
// track starts (by a second start with the file), or nothing does, and
// SIGTERM ends the program.  What it leaves must be finished recordings:
// moved to their codec's name, tagged, decodable, and no ".tmp".
#include "MainFormFixture.h"
#include "RecordingTools.h"
#include "platform/audio/IcecastServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Reads the program's standard error until it holds text.
bool WaitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text, int ms) {
  QElapsedTimer t;
  t.start();
  while (!seen.contains(text)) {
    // The text is looked for before this line runs, so output that came with the last read still
    // counts when the time is up or the program has just ended. seen keeps all that was read, and
    // a later wait for another text searches the earlier output too.
    if (t.elapsed() > ms || p.state() == QProcess::NotRunning) return false;
    p.waitForReadyRead(100);
    seen += p.readAllStandardError();
  }
  return true;
}

// Polls every 100 ms for a file larger than bytes. The name does not matter, so the caller needs
// no knowledge of what an unfinished recording is called.
bool WaitForFileOver(const QString& folder, qint64 bytes, int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files))
      if (fi.size() > bytes) return true;
    QThread::msleep(100);
  }
  return false;
}

TEST(RecordingEnd, ALocalTrackOrSigtermFinishesTheRecording) {
  if (!AudioFixtures::TIcecastServer::Available()) GTEST_SKIP() << "no icecast2";
  AudioFixtures::TIcecastServer server;
  ASSERT_TRUE(server.Start(QStringLiteral("Rock FM")));
  ASSERT_TRUE(server.SetTitle(QStringLiteral("Rep - Local")));
  QTemporaryDir media;
  const QString local = media.filePath(QStringLiteral("local.mp3"));
  ASSERT_TRUE(RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=660:duration=60",
                                              "-c:a", "libmp3lame", "-b:a", "64k", local}));
  // Each format is ended in both ways. Line by line, format 4 is decoded with RawDecodeErrors and
  // format 0 with DecodeErrors.
  const struct {
    int Format;
    bool LocalTrack;
  } cases[] = {{4, true}, {0, true}, {4, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Format) + (c.LocalTrack ? " then a local track" : " until SIGTERM"));
    TTestInstall install;
    QTemporaryDir out;
    const QString driven = install.Bin() + QStringLiteral("/velvanne-driven");
    ASSERT_TRUE(QFile::copy(QStringLiteral(RADIO_DRIVER), driven));
    const QString profile = install.Config() + QStringLiteral("/Velvanne/");
    QDir().mkpath(profile);
    WriteBytes(profile + "Jazz.txt", "Rock FM;http://web/;" + server.Url() + "\r\n");
    // Every case has an output folder of its own, so the file list compared at the end holds what
    // this run left and nothing else.
    WriteBytes(profile + "settings.ini", "[radiorecord]\r\noutput=" + out.path().toUtf8() + "/\r\n");
    QProcessEnvironment env = install.Environment();
    env.insert("VV_DRIVE_FORMAT", QString::number(c.Format));
    env.insert("VV_DRIVE_TITLE", "Rep - Local");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(driven, {});
    ASSERT_TRUE(p.waitForStarted(30000));
    QByteArray seen;
    ASSERT_TRUE(WaitForOutput(p, seen, "driver: recording", 60000)) << seen.toStdString();
    // More than 40000 bytes must be on disk before the recording is ended, which gives the tag and
    // decode checks real audio to work on.
    ASSERT_TRUE(WaitForFileOver(out.path(), 40000, 60000));
    if (c.LocalTrack) {
      // The second start gets the same environment and must exit with 0 by itself, while the first
      // program reports that it plays the track and that its recording panel is idle.
      const TRunResult second = RunProgram(install.Program(), {local}, env, 60000);
      EXPECT_TRUE(second.Finished);
      EXPECT_EQ(second.ExitCode, 0) << second.Stderr.toStdString();
      EXPECT_TRUE(WaitForOutput(p, seen, "driver: playing music", 60000)) << seen.toStdString();
      EXPECT_TRUE(WaitForOutput(p, seen, "driver: recording panel idle", 60000)) << seen.toStdString();
    }
    ::kill(pid_t(p.processId()), SIGTERM);
    // After a local track the recording has already ended when the signal comes. In the other
    // cases the signal itself has to finish the file before the process exits.
    ASSERT_TRUE(p.waitForFinished(60000));
    const QStringList files = QDir(out.path()).entryList(QDir::Files);
    // The whole list is compared, so a leftover ".tmp" or a second recording fails too. The title
    // "Rep - Local" is split into artist and song, and the name is station, song, artist.
    EXPECT_EQ(files, QStringList{QStringLiteral("Rock FM - Local - Rep.mp3")});
    const QString file = out.filePath(QStringLiteral("Rock FM - Local - Rep.mp3"));
    EXPECT_EQ(Id3Text(file, "TIT2"), QStringLiteral("Local"));
    EXPECT_EQ(Id3Text(file, "TPE1"), QStringLiteral("Rep"));
    EXPECT_EQ(c.Format == 4 ? RawDecodeErrors(file) : DecodeErrors(file), QString());
  }
}

}  // namespace
