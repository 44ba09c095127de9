// The real program's close, as a logout or a kill by the session ends it:
// whatever it was doing, what it was handed is saved, nothing runs on a
// half-freed window, and the close ends soon.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "ProgramFolder.h"
#include "RunningProgram.h"
#include "platform/audio/IcyServer.h"
#include "player/UnitPlaylistFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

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

// A handed-over folder and cue sheet that a running add keeps waiting are
// kept too: the folder's files and the sheet's tracks, as the add would
// make them.
TEST(Close, HandedOverFoldersAndCueSheetsAreSavedWhenTheCloseComesRightAfterOK) {
  TTestInstall install;
  const QStringList first = CopiesOf(MediaFolder() + "/tagged.mp3", install.Root() + "/many", "f", 2000);
  const QString folder = install.Root() + "/handed";
  // Depth first, names in order: the folder's files, then its subfolder's.
  QStringList folderFiles = CopiesOf(MediaFolder() + "/tagged.mp3", folder, "a", 3);
  folderFiles += CopiesOf(MediaFolder() + "/tagged.mp3", folder + "/sub", "b", 2);
  const QString album = install.Root() + "/album/album.mp3";
  QDir().mkpath(install.Root() + "/album");
  CopyFile(MediaFolder() + "/tagged.mp3", album);
  const QString cue = install.Root() + "/album/album.cue";
  WriteBytes(cue, "PERFORMER \"Band\"\r\nTITLE \"Album\"\r\nFILE \"album.mp3\" MP3\r\n"
                  "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    INDEX 01 00:00:00\r\n"
                  "  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n    INDEX 01 00:01:00\r\n"
                  "  TRACK 03 AUDIO\r\n    TITLE \"Three\"\r\n    INDEX 01 00:02:00\r\n");
  TRunningProgram running(install, first);
  ASSERT_TRUE(running.Started());
  ASSERT_TRUE(running.WaitForLine("adding command-line files")) << running.Err().toStdString();
  const TRunResult second = RunProgram(install.Program(), {folder, cue}, install.Environment(), 20000);
  ASSERT_TRUE(second.Finished);
  ASSERT_EQ(second.ExitCode, 0) << second.Stderr.toStdString();
  ASSERT_GE(running.Terminate(kWallMs), 0);
  EXPECT_EQ(running.ExitStatus(), QProcess::NormalExit);
  EXPECT_LT(CloseMs(running.Err()), kCloseMs);
  EXPECT_FALSE(running.Err().contains("because the program closed before it was read")) << running.Err().toStdString();
  const QStringList expected = folderFiles + QStringList{album, album, album};
  const QStringList saved = SavedPaths(install);
  ASSERT_GE(saved.size(), expected.size()) << running.Err().toStdString();
  EXPECT_EQ(saved.mid(saved.size() - expected.size()), expected);
  EXPECT_EQ(saved.mid(0, saved.size() - expected.size()), first.mid(0, saved.size() - expected.size()));
  // The sheet's tracks by their titles, as the add names them.
  QFile index(install.Config() + "/Velvanne/playlists.dat");
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  const TPlaylistFileList lists = ParsePlaylistIndex(index.readAll());
  ASSERT_FALSE(lists.empty());
  QFile list(lists[0]->PlaylistFile);
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  TPlayItemList items;
  TQueueList queue;
  ParsePlaylistFile(list.readAll(), items, queue);
  ASSERT_GE(items.size(), size_t(3));
  QStringList titles;
  for (size_t i = items.size() - 3; i < items.size(); ++i) titles << items[i]->Title();
  EXPECT_EQ(titles, (QStringList{"One", "Two", "Three"}));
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

namespace {

// An encoder that ignores SIGTERM and never exits by itself; it writes its
// pid beside itself, and (unless told never to read) copies its input to
// the output file it was given.
const char kStubbornEncoder[] = R"(#!/usr/bin/python3
import os, signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
with open(os.path.join(os.path.dirname(sys.argv[0]), "encoder.pid"), "w") as f:
    f.write(str(os.getpid()))
if not os.environ.get("VV_TEST_ENCODER_NEVER_READS"):
    with open(sys.argv[-1], "ab") as out:
        while True:
            block = os.read(0, 65536)
            if not block:
                break
            out.write(block)
            out.flush()
while True:
    time.sleep(1)
)";

// The state letter of /proc/<pid>/stat, 0 when there is no such process.
char ProcessState(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray stat = f.readAll();
  const qsizetype end = stat.lastIndexOf(')');
  return end >= 0 && end + 2 < stat.size() ? stat.at(end + 2) : 0;
}

}  // namespace

// A recording's encoder that neither ends at the end of its input nor on
// SIGTERM holds neither the stop nor the close: it is killed, reaped, and
// what it wrote stays the recording.
TEST_F(CloseDuringAStation, AnEncoderThatIgnoresSigtermDoesNotHoldTheClose) {
  // An encoder the program leaves behind comes to this process when the
  // program ends, so that it is seen here, running or a zombie.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "reads its input" : "never reads");
    TTestInstall install;
    const QString encoder = install.Bin() + "/Encoders/lame";
    QFile::remove(encoder);
    WriteBytes(encoder, kStubbornEncoder);
    QFile::setPermissions(encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString out = install.Root() + "/out";
    QDir().mkpath(out);
    const QString driven = Driven(install, "/icy.mp3?rate=16000&metaint=8000");
    WriteBytes(install.Config() + "/Velvanne/settings.ini", "[radiorecord]\r\noutput=" + out.toUtf8() + "/\r\n");
    QProcessEnvironment env = install.Environment();
    env.insert("VV_DRIVE_FORMAT", "0");
    env.insert("VV_DRIVE_TITLE", "Artist");
    if (!reads) env.insert("VV_TEST_ENCODER_NEVER_READS", "1");
    TRunningProgram p(driven, env, {});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForLine("driver: recording")) << p.Err().toStdString();
    QFile pidFile(install.Bin() + "/Encoders/encoder.pid");
    for (int i = 0; i < 200 && (!pidFile.exists() || pidFile.size() == 0); ++i) QThread::msleep(50);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    // Some sound reaches it, or fills the pipe it does not read.
    QThread::msleep(1000);
    const qint64 wall = p.Terminate(kWallMs);
    ASSERT_GE(wall, 0) << "still running " << kWallMs << " ms after SIGTERM";
    const qint64 own = CloseMs(p.Err());
    std::fprintf(stderr, "closed after %lld ms (its own), %lld ms after SIGTERM\n", static_cast<long long>(own),
                 static_cast<long long>(wall));
    EXPECT_EQ(p.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_GE(own, 0) << p.Err().toStdString();
    EXPECT_LT(own, kCloseMs);
    EXPECT_EQ(ProcessState(pid), 0) << "the encoder is left, state " << ProcessState(pid);
    if (ProcessState(pid) != 0) {
      ::kill(pid_t(pid), SIGKILL);
      ::waitpid(pid_t(pid), nullptr, 0);
    }
    const QFileInfoList files = QDir(out).entryInfoList(QDir::Files);
    if (reads) {
      ASSERT_EQ(files.size(), 1);
      EXPECT_GT(files[0].size(), 0);
    } else {
      // It wrote nothing: no recording, only the name made for it, removed.
      EXPECT_TRUE(files.isEmpty());
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A signal in the first moments of a station, while its open may still
// wait for the network libraries that the closing window will no longer
// load, or for a station that trickles: the radio thread ends with the
// close, which the program does not have to give up on.
TEST_F(CloseDuringAStation, ASignalDuringTheStationsOpenEndsItsThread) {
  QList<qint64> closes;
  for (int run = 0; run < 12; ++run) {
    const char* path = run % 3 == 2 ? "/trickle" : "/icy.mp3?rate=16000";
    SCOPED_TRACE(std::to_string(run) + " " + path);
    TTestInstall install;
    TRunningProgram p(Driven(install, path), install.Environment(), {});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForLine("driver: station started")) << p.Err().toStdString();
    QThread::msleep(run % 4 * 20);
    ASSERT_GE(p.Terminate(kWallMs), 0);
    EXPECT_EQ(p.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_FALSE(p.Err().contains("The radio thread did not end")) << p.Err().toStdString();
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
