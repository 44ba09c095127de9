// A huge cue sheet given to the real program: added or refused within
// seconds, the window answering meanwhile, and SIGTERM still ending it.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "ProgramFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

namespace {
// About 1 MB: a long disc performer and 5,000 tracks of one second.
QByteArray HugeSheet() {
  QByteArray sheet = "PERFORMER \"" + QByteArray(600 * 1024, 'P') + "\"\r\nTITLE \"Huge\"\r\nFILE \"Song.flac\" WAVE\r\n";
  for (int i = 0; i < 5000; ++i)
    sheet += "  TRACK " + QByteArray::number(i + 1) + " AUDIO\r\n    TITLE \"Track " + QByteArray::number(i) +
             " " + QByteArray(40, 'x') + "\"\r\n    INDEX 01 " + QByteArray::number(i / 60) + ":" +
             QByteArray::number(i % 60) + ":00\r\n";
  return sheet;
}

int EntryLines(const QByteArray& playlistFile) {
  int n = 0;
  for (const QByteArray& line : playlistFile.split('\n'))
    if (line.count('|') >= 10) ++n;
  return n;
}
}  // namespace

TEST(CueSheetInTheRealWindow, HugeSheetIsAddedQuicklyWhileTheWindowAnswers) {
  TTestInstall install;
  const QString music = install.Root() + "/music";
  CopyFile(MediaFolder() + "/Song.flac", music + "/Song.flac");
  const QByteArray sheet = HugeSheet();
  ASSERT_GT(sheet.size(), 1000 * 1000);
  WriteBytes(music + "/huge.cue", sheet);
  const QString playlist = install.Config() + "/Velvanne/playlist.dat";

  QProcess p;
  p.setProcessEnvironment(install.Environment());
  QElapsedTimer t;
  t.start();
  p.start(install.Program(), {music + "/huge.cue"});
  ASSERT_TRUE(p.waitForStarted(10000));

  // A pipe client that connects while the sheet is added gets its
  // messages from the window's own thread: the window answers.
  QByteArray received;
  bool answered = false;
  while (!answered && t.elapsed() < 60000 && p.state() == QProcess::Running) {
    QProcess client;
    client.setProcessEnvironment(install.Environment());
    client.start(PIPE_TEST_CLIENT, {"VelvannePipe", "recv", "4"});
    client.waitForFinished(30000);
    received = client.readAllStandardOutput();
    answered = received.count("msg ") == 4;
  }
  EXPECT_TRUE(answered) << received.toStdString();
  const qint64 answeredAfter = t.elapsed();

  // Added (the first tracks) or refused, and saved, within seconds.
  EXPECT_TRUE(WaitFor([&] { return EntryLines(FileBytes(playlist)) > 0; }, 60000));
  const qint64 addedAfter = t.elapsed();
  const QByteArray saved = FileBytes(playlist);
  EXPECT_EQ(EntryLines(saved), 999);
  EXPECT_LT(saved.size(), 64 * 1024 * 1024);  // no entry carries the whole performer
  std::printf("answered after %lld ms, added after %lld ms, playlist %lld bytes\n", (long long)answeredAfter,
              (long long)addedAfter, (long long)saved.size());

  t.restart();
  p.terminate();
  EXPECT_TRUE(p.waitForFinished(30000));
  std::printf("SIGTERM honoured after %lld ms\n", (long long)t.elapsed());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(EntryLines(FileBytes(playlist)), 999);
}

TEST(CueSheetInTheRealWindow, SigtermDuringTheAddEndsTheProgram) {
  TTestInstall install;
  const QString music = install.Root() + "/music";
  CopyFile(MediaFolder() + "/Song.flac", music + "/Song.flac");
  WriteBytes(music + "/huge.cue", HugeSheet());
  const QString playlist = install.Config() + "/Velvanne/playlist.dat";
  QProcess p;
  p.setProcessEnvironment(install.Environment());
  p.start(install.Program(), {music + "/huge.cue"});
  ASSERT_TRUE(p.waitForStarted(10000));
  // The first answer of the window comes while the sheet is being added.
  bool answered = false;
  QElapsedTimer t;
  t.start();
  while (!answered && t.elapsed() < 60000 && p.state() == QProcess::Running) {
    QProcess client;
    client.setProcessEnvironment(install.Environment());
    client.start(PIPE_TEST_CLIENT, {"VelvannePipe", "recv", "4"});
    client.waitForFinished(30000);
    answered = client.readAllStandardOutput().count("msg ") == 4;
  }
  ASSERT_TRUE(answered);
  const bool addedYet = EntryLines(FileBytes(playlist)) > 0;
  t.restart();
  p.terminate();
  EXPECT_TRUE(p.waitForFinished(30000));
  std::printf("SIGTERM %s the add honoured after %lld ms\n", addedYet ? "after" : "during", (long long)t.elapsed());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}
