// The real program on a hostile profile: files it cannot read, links,
// FIFOs and devices where its files should be.
#include "MediaFixtures.h"
#include "ProgramFolder.h"
#include "RunningProgram.h"
#include "Slowdown.h"
#include "player/UnitPlaylistFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sanitizers' own cost on the timed bounds.
constexpr int kSlow = SanitizerSlowdown(10);

// An ordinary user's ids for running the program where the tests run as
// root, which may read any file.
constexpr int kUserId = 65534;

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

bool IsLink(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The program under a limit on its memory, as an ordinary user where asked.
class TProgram : public TRunningProgram {
 public:
  TProgram(const TTestInstall& install, const QStringList& args, bool asUser = false)
      : TRunningProgram(asUser && ::geteuid() == 0 ? "setpriv" : install.Program(), install.Environment(),
                        asUser && ::geteuid() == 0 ? AsUser(install.Program()) + args : args, [] {
                          // A reader that grows without end fails here instead of filling the machine.
                          const rlimit limit{3ull << 30, 3ull << 30};
                          if (!kSanitized) ::setrlimit(RLIMIT_AS, &limit);
                        }) {}
  // The most memory the program has held so far.
  qint64 PeakKb() const { return ProcStatus(Pid(), "VmHWM"); }

 private:
  static QStringList AsUser(const QString& program) {
    const QString id = QString::number(kUserId);
    return {"--reuid=" + id, "--regid=" + id, "--clear-groups", program};
  }
};

QString MakeProfile(const TTestInstall& install) {
  const QString profile = install.Config() + "/Velvanne/";
  QDir().mkpath(profile + "lyric");
  return profile;
}

}  // namespace

// A profile file that is there but cannot be read is named in an error
// box and kept byte for byte, however the run ends.
TEST(ProfileFiles, UnreadableFilesAreNamedAndKept) {
  if (::geteuid() == 0 && QProcess::execute("setpriv", {"--version"}) != 0)
    GTEST_SKIP() << "root without setpriv: every file is readable";
  TTestInstall install;
  const QString profile = MakeProfile(install);
  const QString other = profile + "{6A4C8B1E-2F3D-4E5A-9B7C-0D1E2F3A4B5C}.dat";
  const QStringList files{profile + "playlists.dat", profile + "playlist.dat", profile + "settings.ini",
                          profile + "position5.ini"};
  const QList<QByteArray> contents{
      ("Default|" + profile + "playlist.dat|0\r\nKept names|" + other + "|-1\r\n").toUtf8(),
      "\xEF\xBB\xBF/music/a.mp3|Artist|Album|Title|00:03:00|128|2|MP3|44100|3|4\r\n#0\r\n",
      "[player]\r\nvolume=20\r\n; the user's own line\r\n[mine]\r\nkey=value\r\n",
      "[MainForm]\r\nLeft=10\r\nTop=10\r\nWidth=700\r\nHeight=500\r\n"};
  for (qsizetype i = 0; i < files.size(); ++i) Write(files[i], contents[i]);
  Write(other, "\xEF\xBB\xBF");
  if (::geteuid() == 0) {
    // The whole profile is the user's; the program folder is theirs to read.
    ::chmod(QFile::encodeName(install.Root()).constData(), 0755);
    const QString id = QString::number(kUserId);
    ASSERT_EQ(QProcess::execute("chown", {"-R", id + ":" + id, install.Config(), install.Runtime()}), 0);
  }
  for (const QString& f : files) ::chmod(QFile::encodeName(f).constData(), 0);
  {
    TProgram velvanne(install, {}, true);
    ASSERT_TRUE(velvanne.WaitForLine("window shown", 30000)) << velvanne.Err().toStdString();
    ASSERT_GE(velvanne.Terminate(20000), 0);
    for (const QString& f : files)
      EXPECT_TRUE(velvanne.Err().contains("MessageBox[Error]: Unable to read " + f))
          << f.toStdString() << "\n" << velvanne.Err().toStdString();
  }
  for (qsizetype i = 0; i < files.size(); ++i) {
    ::chmod(QFile::encodeName(files[i]).constData(), 0600);
    EXPECT_EQ(Bytes(files[i]), contents[i]) << files[i].toStdString();
  }
}

// Links in the profile that lead nowhere or out of it make nothing and
// read nothing there; what they name stays as it was.
TEST(ProfileFiles, NothingIsMadeOrReadOutsideTheProfile) {
  TTestInstall install;
  const QString profile = MakeProfile(install);
  const QString outside = install.Root() + "/outside/";
  QDir().mkpath(outside);
  const QString secret = outside + "secret.ini";
  Write(secret, "[player]\r\nvolume=5\r\n");
  const struct {
    const char* name;
    const char* target;  // in the outside folder
  } links[] = {{"User Favourites.txt", "favourites.txt"}, {"Jazz.txt", "jazz.txt"},
               {"settings.ini", "secret.ini"},            {"position5.ini", "placement.ini"},
               {"lastfm.ini", "account.ini"},             {"playlists.dat", "index.dat"}};
  for (const auto& l : links) QFile::link(outside + l.target, profile + l.name);
  {
    TProgram velvanne(install, {});
    ASSERT_TRUE(velvanne.WaitForLine("window shown", 30000)) << velvanne.Err().toStdString();
    ASSERT_GE(velvanne.Terminate(20000), 0);
  }
  EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{"secret.ini"});
  EXPECT_EQ(Bytes(secret), QByteArray("[player]\r\nvolume=5\r\n"));
  for (const auto& l : links) EXPECT_TRUE(IsLink(profile + l.name)) << l.name;
}

// A FIFO, or a link to a device, under the playing track's lyric name:
// the start goes on, and SIGTERM ends the program at once.
TEST(ProfileFiles, AFifoOrADeviceAsLyricFileNeitherHangsNorGrows) {
  const struct {
    const char* name;
    std::function<void(const QString& path)> make;
  } cases[] = {
      {"FIFO", [](const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); }},
      {"link to /dev/zero", [](const QString& path) { QFile::link("/dev/zero", path); }},
  };
  for (const auto& c : cases) {
    TTestInstall install;
    const QString profile = MakeProfile(install);
    const QString lyric = profile + "lyric/Tagged Title_Tag Artist_Tag Album.txt";
    c.make(lyric);
    const QString track = install.Root() + "/tagged.mp3";
    CopyFile(MediaFolder() + "/tagged.mp3", track);
    TProgram velvanne(install, {track});
    EXPECT_TRUE(velvanne.WaitForLine("command-line files added and saved", 30000))
        << c.name << velvanne.Err().toStdString();
    const qint64 ms = velvanne.Terminate(5000 * kSlow);
    EXPECT_GE(ms, 0) << c.name;
    EXPECT_LT(ms, 2000 * kSlow) << c.name;
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(lyric).constData(), &st), 0) << c.name;
    EXPECT_FALSE(S_ISREG(st.st_mode)) << c.name;
  }
}

namespace {
qint64 ShownAfterMs(const QString& err) {
  const qsizetype at = err.indexOf("window shown after ");
  return at < 0 ? -1 : err.mid(at + 19).section(' ', 0, 0).toLongLong();
}
}  // namespace

// 40 MB of tiny sections: only the start of the file is read, the window
// shows and SIGTERM is served at once, and the file is kept whole.
TEST(ProfileFiles, AHugeSettingsFileNeitherDelaysTheWindowNorIsCut) {
  TTestInstall install;
  const QString profile = MakeProfile(install);
  QByteArray block("[player]\r\nvolume=20\r\n");
  for (int i = 0; block.size() < (2 << 20); ++i) block += "[s" + QByteArray::number(i) + "]\r\nk=1\r\n";
  const QByteArray bytes = block.repeated(20);
  Write(profile + "settings.ini", bytes);
  // The same start with a small file first: on a busy machine both are slow,
  // and a read of the whole file would take many times longer.
  const auto startAndEnd = [&](qint64& shown, qint64& ended) {
    TProgram velvanne(install, {});
    ASSERT_TRUE(velvanne.WaitForLine("window shown", 120000)) << velvanne.Err().toStdString();
    shown = ShownAfterMs(velvanne.Err());
    ended = velvanne.Terminate(60000 * kSlow);
  };
  Write(profile + "settings.ini", block);
  qint64 smallShown = 0, smallEnded = 0;
  startAndEnd(smallShown, smallEnded);
  Write(profile + "settings.ini", bytes);
  qint64 shown = 0, ended = 0;
  startAndEnd(shown, ended);
  EXPECT_GE(shown, 0);
  EXPECT_LT(shown, 2 * smallShown + 1000 * kSlow) << "small file: " << smallShown << " ms";
  EXPECT_GE(ended, 0);
  EXPECT_LT(ended, 2 * smallEnded + 1000 * kSlow) << "small file: " << smallEnded << " ms";
  EXPECT_TRUE(Bytes(profile + "settings.ini") == bytes);
}

// Names of megabytes in the index and a station file, and stored panes and
// columns of two billion pixels: the first window, the memory and the exit
// cost what they cost on an empty profile.
TEST(ProfileFiles, HugeNamesAndSizesCostNothing) {
  struct TRun {
    qint64 ShownMs = -1, ExitMs = -1, PeakKb = -1;
  };
  auto run = [](bool hostile) {
    TTestInstall install;
    const QString profile = MakeProfile(install);
    if (hostile) {
      const QByteArray name(3 << 20, 'N');
      Write(profile + "playlists.dat", "Default|" + (profile + "playlist.dat").toUtf8() + "|-1\r\n" + name + "|" +
                                           (profile + "{6A4C8B1E-2F3D-4E5A-9B7C-0D1E2F3A4B5C}.dat").toUtf8() + "|-1\r\n");
      Write(profile + "User Favourites.txt", name + ";" + name + ";http://127.0.0.1/" + name + "\r\n" + name +
                                                 ";http://127.0.0.1/;http://127.0.0.1/a\r\n");
      QByteArray ini = "[player]\r\nlyricw=2000000000\r\n[ui]\r\nqueueh=2000000000\r\n[settings]\r\n"
                       "coverheight=2000000000\r\ncategorywidth=2000000000\r\n[columns]\r\n";
      for (int i = 1; i <= 8; ++i) ini += QByteArray::number(i) + "=2000000000\r\n";
      Write(profile + "settings.ini", ini);
    }
    TRun r;
    TProgram velvanne(install, {});
    if (!velvanne.WaitForLine("window shown", 60000)) return r;
    r.ShownMs = ShownAfterMs(velvanne.Err());
    velvanne.WaitForLine("never printed", 700);  // the first moments after the start
    r.PeakKb = velvanne.PeakKb();
    r.ExitMs = velvanne.Terminate(60000);
    return r;
  };
  const TRun empty = run(false);
  const TRun hostile = run(true);
  ASSERT_GE(empty.ShownMs, 0);
  ASSERT_GE(hostile.ShownMs, 0);
  EXPECT_LT(hostile.ShownMs, 2 * empty.ShownMs + 1000 * kSlow);
  EXPECT_GE(hostile.ExitMs, 0);
  EXPECT_LT(hostile.ExitMs, 2 * empty.ExitMs + 1000 * kSlow);
  EXPECT_LT(hostile.PeakKb, empty.PeakKb + 50 * 1024 * kSlow);
}

TEST(ProfileFiles, NamesAreCutBetweenCharactersToWhatAFileSystemTakes) {
  const QString euro(QChar(0x20AC));  // three bytes of UTF-8
  const QString clef = QString::fromUcs4(U"\U0001D11E");  // four
  const struct {
    QString In;
    QString Out;
  } cases[] = {
      {"short", "short"},
      {QString(255, 'a'), QString(255, 'a')},
      {QString(256, 'a'), QString(255, 'a')},
      {euro.repeated(86), euro.repeated(85)},  // 258 bytes
      {"ab" + clef.repeated(64), "ab" + clef.repeated(63)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BoundedName(c.In), c.Out) << c.In.size();
    EXPECT_LE(BoundedName(c.In).toUtf8().size(), 255);
  }
}
