// The viewer, the tag editor and the scrobbling tool started from the real
// main window, and what the window sends over its pipe to real clients in
// other processes.
#include "CompanionFixtures.h"
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "player/UnitCompanions.h"
#include "player/UnitLastFMToolLauncher.h"
#include "player/UnitLog.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitPlayerOptions.h"
#include "player/UnitSettings.h"
#include "player/UnitSubProcessLauncher.h"
#include "player/UtilFuncs.h"
#include "player/globals.h"
#include "pipes/Pipes.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SkinManager.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QItemSelectionModel>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Rows of the selected playlist, one copy of a fixture file each.
QStringList FillPlaylist(TMainFormFixture& f, int count, const QString& artist = "Artist") {
  QStringList paths;
  for (int i = 0; i < count; ++i) {
    // The blank and the double quotes in the name run each path through whatever quoting or
    // splitting lies between the playlist and the receiving program.
    const QString path = f.Install().Root() + QString("/music dir/%1 \"x\".mp3").arg(i);
    CopyFile(MediaFolder() + "/long.mp3", path);
    auto e = std::make_unique<TPlayItem>();
    e->SetFullFileName(path);
    e->SetTitle(QString("Title %1").arg(i));
    e->SetArtist(artist);
    f.Form().Playlists().Selected()->push_back(std::move(e));
    paths << path;
  }
  // The entries were pushed straight into the list, so the views are brought up to date once,
  // after the last one. SelectRows takes its indexes from the view's model.
  f.Form().TrackList().RefreshTrackViews();
  return paths;
}

// Selects the rows in the order given, so {2, 0} picks row 2 first. The tag editor test uses this
// to show that files are sent in row order, not in the order of selection.
void SelectRows(TMainForm& form, const QList<int>& rows) {
  QItemSelectionModel* s = form.PlayList->selectionModel();
  s->clearSelection();
  // The Select flag adds to the selection, so earlier rows of the loop stay selected. Rows widens
  // the one index to the whole row.
  for (int row : rows) s->select(form.PlayListItems->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QAction* Action(TMainFormFixture& f, const char* name) { return f.Find<QAction>(name); }

// What a client gets on connecting when there is no skin and no tint. The order counts, as the
// lists are compared whole.
const QStringList kNoSkin = {"Skin:none", "Hue:0", "Brig:0", "Sat:0"};

}  // namespace

// --- launchers ---------------------------------------------------------------

TEST(Launchers, StartLogAndStopAsTheirWindowsSay) {
  TestApp();
  TLogForm log;
  // What the launchers report is read back from this window's LogList, through the global pointer.
  LogForm = &log;
  QTemporaryDir dir;
  const QString tool = dir.filePath("tool");
  WriteStandIn(tool);
  const QString cmd = R"(" " "a b" "q\"uote" "back\\" "")";
  const QStringList argv = {tool, "a b", "q\"uote", "back\\", ""};
  const QString cmdLog = "lastfmtoollauncher cmd: " + cmd;

  // log is the complete text expected. A nonzero exit code puts the code, the program and, for
  // TSubProcessLauncher, the command line ahead of the output; code 0 leaves the output alone.
  struct Case {
    const char* name;
    int code;
    bool sub;  // TSubProcessLauncher, else TLastFMToolLauncher
    QStringList log;
  } cases[] = {
      {"sub ok", 0, true, {"out line", "err line"}},
      {"sub fails", 3, true,
       {"lastfmtoollauncher error code: 3", "lastfmtoollauncher exe: " + tool, cmdLog, "out line", "err line"}},
      // The scrobbler's command line holds the account: never logged.
      {"scrobbler fails", 7, false,
       {"lastfmtoollauncher error code: 7", "lastfmtoollauncher exe: " + tool, "out line", "err line"}},
  };
  for (const Case& c : cases) {
    log.LogList->clear();
    // Without this the arguments of the case before could pass for those of this run.
    QFile::remove(tool + ".args");
    WriteBytes(tool + ".code", QByteArray::number(c.code));
    TSubProcessLauncher sub;
    TLastFMToolLauncher lastfm;
    auto start = [&](const QString& commandLine, const QString& path) {
      c.sub ? sub.Start(commandLine, path) : lastfm.Start(commandLine, path);
    };
    auto running = [&] { return c.sub ? sub.IsRunning() : lastfm.IsRunning(); };
    start(cmd, tool);
    EXPECT_TRUE(running()) << c.name;
    // The log is compared as a whole below, so the program must have ended first.
    ASSERT_TRUE(WaitFor([&] { return !running(); })) << c.name;
    EXPECT_EQ(StandInArguments(tool), argv) << c.name;
    // Output lines come in the order the program wrote them.
    EXPECT_EQ(log.LogList->toPlainText().split('\n', Qt::SkipEmptyParts), c.log) << c.name;

    log.LogList->clear();
    // Both launchers report a missing file with this one line, and no error code or command line
    // follows.
    start(cmd, dir.filePath("missing"));
    EXPECT_FALSE(running());
    EXPECT_EQ(log.LogList->toPlainText(), "Unable to find file " + dir.filePath("missing")) << c.name;
  }

  // A file that cannot be run.
  log.LogList->clear();
  WriteBytes(dir.filePath("plain"), "");
  TSubProcessLauncher plain;
  // The file exists, so the message differs from that of a missing one: it carries the system's
  // own reason for not running it.
  plain.Start(QString(), dir.filePath("plain"));
  EXPECT_FALSE(plain.IsRunning());
  EXPECT_EQ(log.LogList->toPlainText(), "Unable to start " + dir.filePath("plain") + ": Permission denied");

  // While a program runs, Start does nothing; Stop ends it as exit code 0.
  log.LogList->clear();
  // With exit code 9, a program that ended by itself would leave an "error code" line in the log.
  // The check after Stop relies on that.
  WriteBytes(tool + ".code", "9");
  WriteBytes(tool + ".stay", "");
  TSubProcessLauncher sub;
  sub.Start(QString(), tool);
  // An empty command line leaves the path as the sole argument. Once the arguments are written,
  // the file can be removed without this first run bringing it back.
  ASSERT_TRUE(WaitFor([&] { return StandInArguments(tool) == QStringList{tool}; }));
  const pid_t pid = sub.ProcessId();
  QFile::remove(tool + ".args");
  sub.Start(cmd, tool);
  EXPECT_EQ(sub.ProcessId(), pid);
  // The condition is never true, so this is a plain pause of 100 ms. It gives a second program,
  // had one been started, time to write its arguments.
  WaitFor([] { return false; }, 100);
  EXPECT_TRUE(StandInArguments(tool).isEmpty());
  // There is no wait after this call: the process must be gone by the time Stop returns.
  sub.Stop();
  EXPECT_FALSE(sub.IsRunning());
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_FALSE(log.LogList->toPlainText().contains("error code"));
  // The log window is a local of this test, so the global is cleared before it goes.
  LogForm = nullptr;
}

// --- pipe messages -------------------------------------------------------------

TEST(PipeBroadcasts, EveryConnectionGetsTheWaitingFilesThenTheSkin) {
  // "No Skin" as stored: the first client gets no skin and no tint.
  TMainFormFixture f([](const QString& profile) { WriteBytes(profile + "settings.ini", "[settings]\r\nskin2=0\r\n"); });
  TMainForm& form = f.Form();
  TSettingsForm& settings = f.Settings();
  const QStringList paths = FillPlaylist(f, 3);
  // No viewer and no tag editor to start: the paths wait for our clients.
  QFile::remove(f.Install().Bin() + "/quorrel");

  TPipeClientProcess first;
  // WaitMessages counts from the client's connection on, not from the last call. This client goes
  // from 4 to 4 + 5 = 9, then 9 + 6 = 15 and at last 15 + 2 = 17.
  ASSERT_TRUE(first.WaitMessages(4));
  EXPECT_EQ(first.Texts(), kNoSkin);
  // Sizes are in bytes, two for each character: "Skin:none" has 9 characters and takes 18, "Hue:0"
  // has 5 and takes 10.
  EXPECT_EQ(first.Sizes(), (QList<int>{18, 10, 12, 10}));

  // A skin and its colours as the settings window chooses them.
  settings.SkinsList->setCurrentIndex(2);
  // Moving the sliders sends nothing by itself. The next messages the first client sees are the
  // file and the skin that the second connection sets off.
  settings.HueBar->setValue(300);
  settings.SaturationBar->setValue(-7);
  settings.BrightnessBar->setValue(-40);
  ASSERT_TRUE(form.sSkinManager1->Active());
  const QStringList skin = {"Skin:Sandstone.asz", "Hue:300", "Brig:-40", "Sat:-7"};

  SelectRows(form, {1});
  Action(f, "F3")->trigger();
  EXPECT_EQ(f.LogLines().value(0), "Unable to find file " + f.Install().Bin() + "/quorrel");
  // One client is connected already, yet the path stays in the list: no viewer is running, so it
  // waits for the next connection.
  EXPECT_EQ(*form.Companions().FInfoFiles, QStringList{paths[1]});
  TPipeClientProcess second;
  ASSERT_TRUE(second.WaitMessages(5));
  // The second connection sends the same five messages to the first client too, which brings it to
  // 4 + 5 = 9.
  ASSERT_TRUE(first.WaitMessages(9));
  EXPECT_EQ(second.Texts(), QStringList{"Quorrel:" + paths[1]} + skin);
  EXPECT_EQ(first.Texts().mid(4), QStringList{"Quorrel:" + paths[1]} + skin);
  // "Skin:Sandstone.asz" has 18 characters, hence 36 bytes. The first size is worked out from the
  // path, which differs from run to run.
  EXPECT_EQ(second.Sizes(), (QList<int>{int(("Quorrel:" + paths[1]).size()) * 2, 36, 14, 16, 12}));
  // Sending empties the list, so a later client does not get the same path again.
  EXPECT_TRUE(form.Companions().FInfoFiles->isEmpty());

  // The tag editor's files, in row order, and they replace the viewer's.
  Action(f, "F3")->trigger();
  WriteStandIn(f.Install().Bin() + "/wendrake");
  SelectRows(form, {2, 0});
  Action(f, "F2")->trigger();
  EXPECT_TRUE(form.Companions().FInfoFiles->isEmpty());
  ASSERT_TRUE(WaitFor([&] { return !StandInArguments(f.Install().Bin() + "/wendrake").isEmpty(); }));
  // The program's own path is the sole argument: the files do not go on the command line but wait
  // for a pipe client.
  EXPECT_EQ(StandInArguments(f.Install().Bin() + "/wendrake"), QStringList{f.Install().Bin() + "/wendrake"});
  settings.SkinsList->setCurrentIndex(0);  // "No Skin": the colours stay
  ASSERT_FALSE(form.sSkinManager1->Active());
  TPipeClientProcess third;
  const QStringList files = {"File:" + paths[0], "File:" + paths[2]};
  ASSERT_TRUE(third.WaitMessages(6));
  // Two files and four skin messages make six for the new client, and the older ones get them as
  // well: 5 + 6 = 11 here, 9 + 6 = 15 for the first.
  ASSERT_TRUE(second.WaitMessages(11));
  ASSERT_TRUE(first.WaitMessages(15));
  const QStringList inactive = {"Skin:none", "Hue:300", "Brig:-40", "Sat:-7"};
  EXPECT_EQ(third.Texts(), files + inactive);
  // The two file messages are skipped, as their sizes depend on the install folder.
  EXPECT_EQ(third.Sizes().mid(2), (QList<int>{18, 14, 16, 12}));
  EXPECT_EQ(second.Texts().mid(5), files + inactive);
  EXPECT_EQ(first.Texts().mid(9), files + inactive);
  EXPECT_TRUE(form.Companions().FTagFiles->isEmpty());

  // Activation of the window goes to every client.
  form.FormActivate();
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&form, &activate);
  for (TPipeClientProcess* c : {&first, &second, &third}) {
    ASSERT_TRUE(c->WaitMessages(c == &first ? 17 : c == &second ? 13 : 8));
    EXPECT_EQ(c->Texts().mid(c->Texts().size() - 2), (QStringList{"Active", "Active"}));
    EXPECT_EQ(c->Sizes().last(), 12);
  }
}

namespace {
// The rows the viewer should show, from the `mediainfo` command: "Name :
// value" split at the first colon, other lines as a field alone.
QStringList MediainfoCommandRows(const QString& path) {
  QProcess p;
  p.start("mediainfo", {path});
  p.waitForFinished(-1);
  QStringList rows;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    if (line.isEmpty()) continue;
    const qsizetype colon = line.indexOf(':');
    // The name loses its blanks but the value keeps the one after the colon, so "Format : FLAC"
    // becomes "Format", a tab and " FLAC". A line without a colon gets a tab and an empty value.
    // Later colons stay in the value.
    rows << (colon < 0 ? line + '\t' : line.left(colon).trimmed() + '\t' + line.mid(colon + 1));
  }
  return rows;
}

// What the viewer process shows, as its preloaded probe wrote it: the
// title, then its rows.
QStringList ViewerShows(const QString& probeFile) {
  QStringList lines = QString::fromUtf8(FileBytes(probeFile)).split('\n');
  // The newline at the end of the text leaves one empty part, which is no row. An empty text gives
  // an empty list.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}
}  // namespace

TEST(PipeBroadcasts, FileInformationStartsTheRealViewerOnce) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString viewer = f.Install().Bin() + "/quorrel";
  const QStringList paths = {f.Install().Root() + "/music/first one.mp3", f.Install().Root() + "/music/second.flac"};
  CopyFile(MediaFolder() + "/tagged.mp3", paths[0]);
  CopyFile(MediaFolder() + "/Song.flac", paths[1]);
  for (const QString& p : paths) form.AddFile(p);
  ASSERT_EQ(form.Playlists().Selected()->size(), 2u);
  const QString probe = f.Install().Root() + "/viewer.txt";

  Action(f, "F3")->trigger();  // no row: nothing
  // The viewer runs in this launcher as well, as the process arguments checked below show.
  EXPECT_FALSE(form.Companions().FWendrakeLauncher->IsRunning());

  SelectRows(form, {0});
  // Only the viewer started now carries the probe.
  qputenv("LD_PRELOAD", VIEWER_PROBE);
  qputenv("VIEWER_PROBE_OUT", probe.toUtf8());
  const QByteArray asan = qgetenv("ASAN_OPTIONS");
  // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, which
  // is what a preloaded one does. This switches that check off for the child.
  qputenv("ASAN_OPTIONS", "verify_asan_link_order=0");
  Action(f, "F3")->trigger();
  qunsetenv("LD_PRELOAD");
  qunsetenv("VIEWER_PROBE_OUT");
  qputenv("ASAN_OPTIONS", asan);
  ASSERT_TRUE(form.Companions().FWendrakeLauncher->IsRunning());
  const qint64 pid = form.Companions().FWendrakeLauncher->ProcessId();
  // Once the child has run exec.
  EXPECT_TRUE(WaitFor([&] { return ProcessArguments(pid) == QStringList{viewer}; })) << ProcessArguments(pid).join(' ').toStdString();
  // The viewer connects and takes the path.
  ASSERT_TRUE(WaitFor([&] { return form.Companions().PipeServer()->ClientCount() == 1 && form.Companions().FInfoFiles->isEmpty(); }, 30000));
  const QStringList first = QStringList{"first one.mp3 - Quorrel"} + MediainfoCommandRows(paths[0]);
  // The whole text is compared on each try, so a half-written probe file just counts as not ready
  // yet.
  EXPECT_TRUE(WaitFor([&] { return ViewerShows(probe) == first; }, 30000)) << ViewerShows(probe).join('\n').toStdString();

  // While it runs and is connected, the next file goes to it at once.
  SelectRows(form, {1});
  Action(f, "F3")->trigger();
  EXPECT_EQ(form.Companions().FWendrakeLauncher->ProcessId(), pid);
  // Checked without waiting: with the viewer connected, the list is emptied within the trigger
  // itself.
  EXPECT_TRUE(form.Companions().FInfoFiles->isEmpty());
  const QStringList second = QStringList{"second.flac - Quorrel"} + MediainfoCommandRows(paths[1]);
  EXPECT_TRUE(WaitFor([&] { return ViewerShows(probe) == second; }, 30000)) << ViewerShows(probe).join('\n').toStdString();
  EXPECT_EQ(form.Companions().PipeServer()->ClientCount(), 1);

  f.CloseForm();
  // Closing the window ends the viewer too, and has done so by the time CloseForm returns.
  EXPECT_FALSE(ProcessAlive(pid));
}

// --- scrobbling ----------------------------------------------------------------

TEST(Scrobbling, ReportedAfterThirtySecondsOfActualPlaying) {
  // The settings window loads the box and the account as stored.
  TMainFormFixture f([](const QString& profile) {
    // The blanks around the user name are there on purpose: the tool is expected to get "someone"
    // without them.
    WriteBytes(profile + "lastfm.ini", "[general]\r\nuser= someone \r\npass=0123456789abcdef0123456789abcdef\r\n");
    WriteBytes(profile + "settings.ini", "[settings]\r\nlastfm=1\r\n");
  });
  TMainForm& form = f.Form();
  const QString tool = f.Install().Bin() + "/lastfm/corvessa";
  WriteStandIn(tool);
  // The backslash at the end would swallow a closing quote if it were not escaped on the way to
  // the tool.
  const QString artist = R"(A "quoted" \ artist\)";
  FillPlaylist(f, 1, artist);

  form.StartRow(0);
  ASSERT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
  EXPECT_TRUE(form.Companions().LastFMLaunchTimer->isActive());
  EXPECT_EQ(form.Companions().LastFMLaunchTimer->interval(), 1000);
  // The timer's ticks, without waiting for them.
  auto tick = [&](int n) {
    for (int i = 0; i < n; ++i) form.LastFMLaunchTimerTimer();
  };
  // The count is 20 + 9 + 1 = 30. Had the 15 paused ticks been counted, the tool would have
  // started before playing resumed, at 35.
  tick(20);
  form.PauseBtn->click();
  tick(15);  // paused seconds do not count
  form.PlayBtn->click();
  ASSERT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
  tick(9);
  EXPECT_FALSE(form.Companions().FLastFMToolLauncher->IsRunning());
  EXPECT_TRUE(form.Companions().LastFMLaunchTimer->isActive());
  tick(1);
  // The timer stops once the tool is launched, so one playing of a track is reported once.
  EXPECT_FALSE(form.Companions().LastFMLaunchTimer->isActive());
  ASSERT_TRUE(WaitFor([&] { return !StandInArguments(tool).isEmpty(); }));
  EXPECT_EQ(StandInArguments(tool),
            (QStringList{tool, "someone", "0123456789abcdef0123456789abcdef", artist, "Title 0"}));

  // A track started with scrobbling switched off is not counted.
  form.Companions().LastFMLaunchTimer->stop();
  f.Settings().LastFMEnableBtn->setChecked(false);
  form.StartRow(0);
  EXPECT_FALSE(form.Companions().LastFMLaunchTimer->isActive());
}

TEST(Scrobbling, LaunchNeedsTheBoxAnAccountAndATrack) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TSettingsForm& settings = f.Settings();
  const QString tool = f.Install().Bin() + "/lastfm/corvessa";
  WriteStandIn(tool);
  // A user name of blanks counts as empty. Artist and title are both needed, while one half of the
  // account is enough.
  struct Case {
    bool enabled;
    const char* user;
    const char* hash;
    const char* artist;
    const char* title;
    bool launched;
  } cases[] = {
      {true, "u", "h", "a", "t", true},
      {false, "u", "h", "a", "t", false},
      {true, "u", "", "a", "t", true},  // either part of the account will do
      {true, "", "h", "a", "t", true},
      {true, "  ", "", "a", "t", false},
      {true, "", "", "a", "t", false},
      {true, "u", "h", "", "t", false},
      {true, "u", "h", "a", "", false},
  };
  for (const Case& c : cases) {
    // With the file gone, a case that launches nothing reads back an empty list.
    QFile::remove(tool + ".args");
    settings.LastFMEnableBtn->setChecked(c.enabled);
    settings.LastFMUser = c.user;
    settings.LastFMHashedPass = c.hash;
    // Artist and title are set directly, which skips the thirty seconds of playing.
    form.Companions().FLastFMArtist = c.artist;
    form.Companions().FLastFMSong = c.title;
    form.LaunchScrobbler();
    WaitFor([&] { return !form.Companions().FLastFMToolLauncher->IsRunning(); });
    // An empty user or password is still passed as an empty argument, so the ones after it keep
    // their places.
    const QStringList expected = c.launched ? QStringList{tool, c.user, c.hash, c.artist, c.title} : QStringList{};
    EXPECT_EQ(StandInArguments(tool), expected) << c.enabled << c.user << c.hash << c.artist << c.title;
  }

  // A scrobbler that still runs is ended for the next track.
  settings.LastFMEnableBtn->setChecked(true);
  settings.LastFMUser = "u";
  settings.LastFMHashedPass = "h";
  WriteBytes(tool + ".stay", "");
  // The artist is still "a" from the last case; the title was empty there and has to be set.
  form.Companions().FLastFMSong = "one";
  form.LaunchScrobbler();
  // Index 4 is the title, after the tool, user, password and artist.
  ASSERT_TRUE(WaitFor([&] { return StandInArguments(tool).value(4) == "one"; }));
  const qint64 pid = form.Companions().FLastFMToolLauncher->ProcessId();
  form.Companions().FLastFMSong = "two";
  form.LaunchScrobbler();
  // No wait here either: the old process is ended before LaunchScrobbler returns.
  EXPECT_FALSE(ProcessAlive(pid));
  ASSERT_TRUE(WaitFor([&] { return StandInArguments(tool).value(4) == "two"; }));
  QFile::remove(tool + ".stay");
}

// --- without a window ------------------------------------------------------------

TEST(CompanionsWithoutWindow, PipeTextsFollowTheListsAndTheUpdateAnswerAsks) {
  TestApp();
  QTemporaryDir runtime;
  const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
  // Set before Create and before the client processes start, so that both sides see the same
  // temporary folder.
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  TPlayerOptions options;
  bool running = true;
  int logsShown = 0;
  TCompanions::THooks hooks;
  // Captured by reference, so the test can turn running off later, just before ShutDown.
  hooks.Running = [&] { return running; };
  hooks.ShowLog = [&] { ++logsShown; };
  {
    TCompanions companions(options, hooks);
    companions.Create();
    ASSERT_NE(companions.PipeServer(), nullptr);

    TPipeClientProcess first;
    ASSERT_TRUE(first.WaitMessages(4));
    EXPECT_EQ(first.Texts(), kNoSkin);  // no skin manager yet

    // The viewer's file waits for the next client, and every client gets it.
    companions.FInfoFiles->append("/music/a \"b\".mp3");
    TPipeClientProcess second;
    ASSERT_TRUE(second.WaitMessages(5));
    ASSERT_TRUE(first.WaitMessages(9));
    EXPECT_EQ(second.Texts(), QStringList{"Quorrel:/music/a \"b\".mp3"} + kNoSkin);
    EXPECT_EQ(first.Texts().mid(4), second.Texts());
    EXPECT_TRUE(companions.FInfoFiles->isEmpty());

    // The tag editor's files go first and alone.
    *companions.FTagFiles = {"/1.mp3", "/2.flac"};
    // This path is dropped, not kept for later: the third client gets 2 + 4 = 6 messages without
    // it, and the list is empty afterwards.
    companions.FInfoFiles->append("/not sent.mp3");
    TPipeClientProcess third;
    ASSERT_TRUE(third.WaitMessages(6));
    EXPECT_EQ(third.Texts(), (QStringList{"File:/1.mp3", "File:/2.flac"} + kNoSkin));
    EXPECT_TRUE(companions.FTagFiles->isEmpty());
    EXPECT_TRUE(companions.FInfoFiles->isEmpty());

    companions.FormActivate();
    ASSERT_TRUE(third.WaitMessages(7));
    EXPECT_EQ(third.Texts().last(), "Active");
    EXPECT_EQ(logsShown, 0);

    // The answer of the update check: only one line with a number above 1
    // asks, under no window.
    QList<TMessageBoxRequest> boxes;
    // Records each request and answers No, so no real box waits for a click.
    SetMessageBoxHandler([&](const TMessageBoxRequest& r) {
      boxes << r;
      return TMsgResult::No;
    });
    // A byte order mark and one line end are accepted, so the second body reads as 17. "2\n\n" has
    // one line end too many and does not ask. The second literal is in two pieces because the
    // digits 17 would otherwise be read as part of the \xBF escape.
    const struct {
      const char* body;
      bool asks;
    } answers[] = {{"2", true}, {"\xEF\xBB\xBF" "17\r\n", true}, {"1", false}, {"2\r\n3", false},
                   {"2\n\n", false}, {"v2", false}, {"", false}};
    for (const auto& a : answers) {
      boxes.clear();
      companions.UpdateCheckerDoneStream(QByteArray(a.body));
      ASSERT_EQ(boxes.size(), a.asks ? 1 : 0) << a.body;
      if (a.asks) {
        EXPECT_EQ(boxes[0].Caption, "New Version");
      }
    }
    // The handler refers to boxes, a local of this block, so it is taken away before the block
    // ends.
    SetMessageBoxHandler({});
    running = false;
    companions.ShutDown();
    EXPECT_EQ(companions.PipeServer(), nullptr);
    // After ShutDown there is no server, and a broadcast returns false.
    EXPECT_FALSE(companions.BroadcastText("Active"));
  }
  qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

// --- help links ----------------------------------------------------------------

class TOpenedUrls : public QObject {
  Q_OBJECT
 public:
  QStringList Urls;
  // Stays at -1 until Open is called, which tells "not opened" from "opened without the busy
  // cursor".
  int BusyDepth = -1;
 public slots:
  void Open(const QUrl& url) {
    Urls << url.toString();
    // Taken during the call, since the cursor is back to normal by the time the trigger returns.
    BusyDepth = BusyCursorDepth();
  }
};

TEST(HelpLinks, EachOpensItsBrandingLinkWithTheBusyCursor) {
  TMainFormFixture f;
  TOpenedUrls opened;
  // Qt calls the slot by its name for links of the "file" scheme, so they are recorded here and
  // not opened on the desktop.
  QDesktopServices::setUrlHandler("file", &opened, "Open");
  const struct {
    const char* action;
    QString link;
  } cases[] = {{"Homepage1", GlobalVars.HelpHomePageLink},
               {"Morefreetools1", GlobalVars.HelpMoreFreeToolsLink},
               {"Contacttechnicalsupport1", GlobalVars.HelpSupportLink}};
  for (const auto& c : cases) {
    ASSERT_FALSE(c.link.isEmpty());
    opened.Urls.clear();
    Action(f, c.action)->trigger();
    EXPECT_EQ(opened.Urls, QStringList{c.link}) << c.action;
    EXPECT_EQ(opened.BusyDepth, 1) << c.action;
    EXPECT_EQ(BusyCursorDepth(), 0);
  }
  // The receiver is a local object, so Qt must forget it before the test ends.
  QDesktopServices::unsetUrlHandler("file");
}

#include "test_companions.moc"
