// The real program's close, as a logout or a kill by the session ends it:
// whatever it was doing, what it was handed is saved, nothing runs on a
// half-freed window, and the close ends soon.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "ProgramFolder.h"
#include "RunningProgram.h"
#include "platform/audio/IcyServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace {

QStringList CopiesOf(const QString& src, const QString& folder, const QString& stem, int count) {
  QDir().mkpath(folder);
  QFile in(src);
  const QByteArray bytes = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  QStringList out;
  for (int i = 0; i < count; ++i) {
    const QString path = folder + QString("/%1%2.mp3").arg(stem).arg(i, 5, 10, QChar('0'));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    out << path;
  }
  return out;
}

// The program's own figure from the start of its close to the end of its
// main block (or to its early exit); -1 when it gave none.
qint64 CloseMs(const QString& err) {
  const QRegularExpressionMatch m = QRegularExpression("closed after (\\d+) ms").match(err);
  return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// The close's own bound, and what a loaded machine may add to it between
// the signal and the process's end.
constexpr qint64 kCloseMs = 2000;
constexpr int kWallMs = 20000;

bool SanitizerSpoke(const QString& err) {
  return err.contains("AddressSanitizer") || err.contains("runtime error:") || err.contains("LeakSanitizer");
}

}  // namespace

TEST(Close, FilesHandedOverAreSavedWhenTheCloseComesRightAfterOK) {
  struct Case {
    const char* what;
    int behind;  // files of a command-line add that runs meanwhile
  };
  const Case cases[] = {{"idle", 0}, {"idle", 0}, {"idle", 0}, {"behind an add", 2000}, {"behind an add", 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTestInstall install;
    const QStringList first = CopiesOf(MediaFolder() + "/tagged.mp3", install.Root() + "/many", "f", c.behind);
    const QStringList handed = CopiesOf(MediaFolder() + "/tagged.mp3", install.Root() + "/handed", "h", 20);
    TRunningProgram running(install, first);
    ASSERT_TRUE(running.Started());
    ASSERT_TRUE(running.WaitForLine(c.behind ? "adding command-line files" : "window shown")) << running.Err().toStdString();
    const TRunResult second = RunProgram(install.Program(), handed, install.Environment(), 20000);
    ASSERT_TRUE(second.Finished);
    ASSERT_EQ(second.ExitCode, 0) << second.Stderr.toStdString();
    ASSERT_GE(running.Terminate(kWallMs), 0);
    EXPECT_EQ(running.ExitStatus(), QProcess::NormalExit);
    const QStringList saved = SavedPaths(install);
    ASSERT_GE(saved.size(), handed.size()) << running.Err().toStdString();
    // The add's rows so far, in order, then every handed-over file.
    EXPECT_EQ(saved.mid(saved.size() - handed.size()), handed);
    EXPECT_EQ(saved.mid(0, saved.size() - handed.size()), first.mid(0, saved.size() - handed.size()));
  }
}

namespace {

class CloseDuringAStation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server = new AudioFixtures::TIcyServer;
    if (!Server->Start(AudioFixtures::RadioMp3(20))) {
      delete Server;
      Server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  void SetUp() override { ASSERT_NE(Server, nullptr) << "the radio server did not start"; }

  // The driven main block in the install's folder, with one station at path
  // in the second category; it reports "station started".
  static QString Driven(TTestInstall& install, const QByteArray& path) {
    const QString driven = install.Bin() + "/velvanne-driven";
    QFile::remove(driven);
    QFile::copy(QStringLiteral(RADIO_DRIVER), driven);
    const QString profile = install.Config() + "/Velvanne/";
    QDir().mkpath(profile);
    WriteBytes(profile + "Jazz.txt", "Station;http://web/;" + Server->Url(path) + "\r\n");
    return driven;
  }
  static AudioFixtures::TIcyServer* Server;
};
AudioFixtures::TIcyServer* CloseDuringAStation::Server = nullptr;

}  // namespace

// The radio watch and every other timer of the window stay silent once it
// is being freed: a close at any moment of a station's start ends cleanly.
TEST_F(CloseDuringAStation, ASignalAtAnyMomentOfTheStartEndsCleanly) {
  QList<qint64> closes;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    TTestInstall install;
    TRunningProgram p(Driven(install, "/icy.mp3?rate=16000"), install.Environment(), {});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForLine("driver: station started")) << p.Err().toStdString();
    QThread::msleep(1100 + QRandomGenerator::global()->bounded(400));
    ASSERT_GE(p.Terminate(kWallMs), 0);
    EXPECT_EQ(p.ExitStatus(), QProcess::NormalExit) << p.Err().toStdString();
    EXPECT_EQ(p.ExitCode(), 0) << p.Err().toStdString();
    EXPECT_FALSE(SanitizerSpoke(p.Err())) << p.Err().toStdString();
    closes << CloseMs(p.Err());
  }
  std::sort(closes.begin(), closes.end());
  std::fprintf(stderr, "closes: fastest %lld ms, median %lld ms, slowest %lld ms\n",
               static_cast<long long>(closes.first()), static_cast<long long>(closes[closes.size() / 2]),
               static_cast<long long>(closes.last()));
  EXPECT_GE(closes.first(), 0);
  EXPECT_LT(closes.last(), kCloseMs);
}

// A station that sends one byte every 2 s holds neither its open nor the
// close: the close ends by its own bound.
TEST_F(CloseDuringAStation, AStationThatTricklesDoesNotHoldTheClose) {
  for (const char* path : {"/trickle", "/trickle?headers=1"}) {
    SCOPED_TRACE(path);
    TTestInstall install;
    TRunningProgram p(Driven(install, path), install.Environment(), {});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForLine("driver: station started")) << p.Err().toStdString();
    QThread::msleep(3000);
    const qint64 wall = p.Terminate(kWallMs);
    ASSERT_GE(wall, 0) << "still running " << kWallMs << " ms after SIGTERM";
    const qint64 own = CloseMs(p.Err());
    std::fprintf(stderr, "%s: closed after %lld ms (its own), %lld ms after SIGTERM\n", path,
                 static_cast<long long>(own), static_cast<long long>(wall));
    EXPECT_EQ(p.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_GE(own, 0) << p.Err().toStdString();
    EXPECT_LT(own, kCloseMs);
  }
}

TEST(Close, AStartRemovesTheCopiesThatCutSavesLeftInTheProfile) {
  TTestInstall install;
  const QString profile = install.Config() + "/Velvanne/";
  QDir().mkpath(profile);
  const QString music = install.Root() + "/music/";
  QDir().mkpath(music);
  CopyFile(MediaFolder() + "/tagged.mp3", music + "song.mp3");
  const QStringList stale = {"playlist.dat.ab12cd.tmp", "playlists.dat.000000.tmp", "settings.ini.zz9zz9.tmp",
                             "position5.ini.abcdef.tmp", "Jazz.txt.q1w2e3.tmp"};
  const QStringList kept = {"playlist.dat.tmp",         "playlist.dat.ABCDEF.tmp", "playlist.dat.abcdefg.tmp",
                            "notes.doc.abcdef.tmp",     "playlist.dat.ab12cd.tmp.x", "my.tmp"};
  for (const QString& name : stale + kept) WriteBytes(profile + name, "x");
  // A link of our pattern is not ours to remove, nor what it names.
  WriteBytes(install.Root() + "/target.txt", "keep");
  ASSERT_TRUE(QFile::link(install.Root() + "/target.txt", profile + "link.dat.abcdef.tmp"));
  QDir().mkpath(profile + "sub.dat.abcdef.tmp");
  // Beside the user's music nothing is touched.
  WriteBytes(music + "song.mp3.abcdef.tmp", "x");
  WriteBytes(music + "playlist.dat.abcdef.tmp", "x");

  TRunningProgram p(install, {music + "song.mp3"});
  ASSERT_TRUE(p.WaitForLine("command-line files added and saved")) << p.Err().toStdString();
  ASSERT_GE(p.Terminate(kWallMs), 0);
  for (const QString& name : stale) EXPECT_FALSE(QFile::exists(profile + name)) << name.toStdString();
  for (const QString& name : kept) EXPECT_TRUE(QFile::exists(profile + name)) << name.toStdString();
  EXPECT_TRUE(QFileInfo(profile + "link.dat.abcdef.tmp").isSymLink());
  EXPECT_TRUE(QFile::exists(install.Root() + "/target.txt"));
  EXPECT_TRUE(QFileInfo(profile + "sub.dat.abcdef.tmp").isDir());
  EXPECT_TRUE(QFile::exists(music + "song.mp3.abcdef.tmp"));
  EXPECT_TRUE(QFile::exists(music + "playlist.dat.abcdef.tmp"));
  // Our own saves leave none behind.
  for (const QString& name : QDir(profile).entryList(QDir::Files))
    EXPECT_FALSE(QRegularExpression("\\.[a-z0-9]{6}\\.tmp$").match(name).hasMatch() && !kept.contains(name) &&
                 name != "link.dat.abcdef.tmp")
        << name.toStdString();
}

TEST(Close, ASignalEndsAFatalStartUpBoxAsItsButtonDoes) {
  TTestInstall install;
  QProcessEnvironment env = install.Environment();
  env.remove("VELVANNE_MESSAGEBOX");  // a real box, offscreen
  env.insert("VELVANNE_MEDIAINFO_LIB", "/nonexistent/libmediainfo.so");
  TRunningProgram p(install.Program(), env, {});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitForLine("fatal box shown")) << p.Err().toStdString();
  QThread::msleep(300);
  const qint64 wall = p.Terminate(kWallMs);
  ASSERT_GE(wall, 0) << "the box ignored SIGTERM";
  std::fprintf(stderr, "ended %lld ms after SIGTERM\n", static_cast<long long>(wall));
  EXPECT_EQ(p.ExitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.ExitCode(), 1);
  EXPECT_EQ(p.Err().count("fatal box shown"), 1);
  EXPECT_FALSE(p.Err().contains("window shown"));
}
