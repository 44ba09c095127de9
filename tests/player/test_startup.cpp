/*
 * Runs the player through its start and its end, partly as a separate process and partly with the
 * main window built inside the test process. The process tests drive it with command-line files
 * and signals, then judge it by the lines it prints, its exit status and the playlist rows left in
 * the profile. The in-process tests set the environment and program folder first, then build the
 * window and pump the event loop by hand, because nothing queued is delivered otherwise. Most
 * waits are polls with a deadline, so a hang becomes a failed check. A fresh TTestInstall per case
 * keeps profiles and sockets apart.
 */
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "ProgramFolder.h"
#include "RunningProgram.h"
#include "Slowdown.h"
#include "player/UnitPlaylistFiles.h"
#include "player/UnitMusicPlayer.h"
#include "player/UtilFuncs.h"
#include "platform/ui/AppInstances.h"
#include "platform/win/Windows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The result holds only the permission bits: the mask drops the file type, so a folder with mode
// 040700 gives 0700. The buffer starts zeroed, so a path that does not exist reads as 0 and fails
// a comparison with 0700.
unsigned ModeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(Startup, NormalStartAndClose) {
  TTestInstall install;
  TRunningProgram p(install.Program(), install.Environment(), {}, {}, 5000);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitForLine("window shown", 20000)) << p.Err().toStdString();
  EXPECT_FALSE(p.Err().contains("MessageBox")) << p.Err().toStdString();
  // Terminate gives the milliseconds the program took to end, and a negative value when it was
  // still running at the time limit. The exit status and the profile are only worth reading after
  // that.
  ASSERT_GE(p.Terminate(10000), 0);  // closes the window the normal way
  EXPECT_EQ(p.ExitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.ExitCode(), 0);
  const QString profile = install.Config() + "/Velvanne";
  EXPECT_EQ(ModeOf(profile), 0700u);
  EXPECT_TRUE(QFileInfo(profile + "/lyric").isDir());
  EXPECT_TRUE(QFile::exists(profile + "/position5.ini"));
}

TEST(Startup, FatalErrorsShowTheirTextAndEndTheProgram) {
  // One way to spoil an install, with the start of each message box expected from it, in order.
  // The setup may change files, the environment or both, and runs before the program starts.
  struct Case {
    const char* name;
    std::function<void(TTestInstall&, QProcessEnvironment&)> setup;
    QStringList boxes;
  };
  const Case cases[] = {
      {"no encoders", [](TTestInstall& i, QProcessEnvironment&) { QDir(i.Bin() + "/Encoders").removeRecursively(); },
       {"MessageBox[Fatal Error]: Unable to find lame.exe!", "MessageBox[Fatal Error]: Unable to find oggenc2.exe!",
        "MessageBox[Fatal Error]: Unable to find opusenc.exe!", "MessageBox[Fatal Error]: Unable to find fdkaac.exe!"}},
      {"dangling encoder link",
       [](TTestInstall& i, QProcessEnvironment&) {
         QFile::remove(i.Bin() + "/Encoders/opusenc");
         QFile::link(i.Root() + "/nothing-here", i.Bin() + "/Encoders/opusenc");
       },
       {"MessageBox[Fatal Error]: Unable to find opusenc.exe!"}},
      {"profile folder cannot be made",
       [](TTestInstall& i, QProcessEnvironment& env) {
         // A plain file stands where a parent folder is needed, so creating anything below it
         // fails. This holds for root as well, which a folder without write permission would not
         // stop.
         QFile f(i.Root() + "/plainfile");
         f.open(QIODevice::WriteOnly);
         env.insert("XDG_CONFIG_HOME", i.Root() + "/plainfile/config");
       },
       {"MessageBox[FATAL ERROR]: Unable to create profile folder."}},
      {"no media information library",
       [](TTestInstall&, QProcessEnvironment& env) { env.insert("VELVANNE_MEDIAINFO_LIB", "/nonexistent/libmediainfo.so"); },
       {"MessageBox[Fatal Error]: Couldn't load mediainfo.dll library."}},
      {"unreadable branding file",
       [](TTestInstall& i, QProcessEnvironment&) {
         QFile f(i.Bin() + "/tessik.dll");
         f.open(QIODevice::WriteOnly | QIODevice::Truncate);
         f.write("not a scrambled line\r\n");
       },
       {"MessageBox[Error]: Unable to read the branding file "}},
      {"missing branding file", [](TTestInstall& i, QProcessEnvironment&) { QFile::remove(i.Bin() + "/tessik.dll"); },
       {"MessageBox[Error]: Unable to read the branding file "}},
  };
  for (const Case& c : cases) {
    TTestInstall install;
    QProcessEnvironment env = install.Environment();
    env.insert("VELVANNE_STARTUP_MARK", "1");
    c.setup(install, env);
    const TRunResult r = RunProgram(install.Program(), {}, env, 20000);
    EXPECT_TRUE(r.Finished) << c.name;
    EXPECT_NE(r.ExitCode, 0) << c.name;
    // Only the box lines are compared, so other output on stderr does not matter. The count must
    // match exactly, which catches an extra box as well as a missing one and keeps the index below
    // within both lists.
    QStringList boxes;
    for (const QString& line : r.Stderr.split('\n'))
      if (line.startsWith("MessageBox[")) boxes << line;
    ASSERT_EQ(boxes.size(), c.boxes.size()) << c.name << "\n" << r.Stderr.toStdString();
    // Matched by prefix because a box can go on with text that depends on the install, such as the
    // path of the branding file checked below.
    for (qsizetype k = 0; k < boxes.size(); ++k) EXPECT_TRUE(boxes[k].startsWith(c.boxes[k])) << c.name;
    // Picks the two branding cases by a word in their name, so renaming them would silently drop
    // these checks.
    if (QString(c.name).contains("branding")) {
      EXPECT_TRUE(r.Stderr.contains(install.Bin() + "/tessik.dll")) << c.name;
      EXPECT_FALSE(r.Stderr.contains("window shown")) << c.name;
    }
  }
}

TEST(Startup, SecondInstanceHandsOverItsFilesAsAbsolutePaths) {
  TestApp();
  TTestInstall install;
  // Set before the instance check and the window, and equal to what the second process gets from
  // install.Environment(). Both sides must resolve the same profile and runtime folders or they
  // would not find each other.
  qputenv("XDG_CONFIG_HOME", install.Config().toUtf8());
  qputenv("XDG_RUNTIME_DIR", install.Runtime().toUtf8());
  SetProgramFolder(install.Bin());
  TAppInstances instances("Velvanne", install.Config() + "/Velvanne/");
  // True means that no other instance holds this profile, so the test process takes the role of
  // the running player and the started program becomes the second one.
  ASSERT_TRUE(instances.Check({}));
  TMainForm form;
  QObject::connect(&instances, &TAppInstances::CmdLineReceived, &form, &TMainForm::AppInstancesCmdLineReceived);
  form.show();

  QDir(install.Root()).mkpath("music");
  // Only files that exist are added.
  for (const char* name : {"music/one.mp3", "music/two.flac"}) QFile(install.Root() + "/" + name).open(QIODevice::WriteOnly);
  // The names are relative and the program runs in the install root, not in the test's own folder.
  // The absolute paths expected below can therefore only come out right if the second start
  // resolves them before handing them over.
  const TRunResult second = RunProgram(install.Program(), {"music/one.mp3", "music/two.flac"},
                                       install.Environment(), 20000, install.Root());
  EXPECT_TRUE(second.Finished);
  EXPECT_EQ(second.ExitCode, 0) << second.Stderr.toStdString();
  QElapsedTimer t;
  t.start();
  while (form.Playlists().SelectedCount() < 2 && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // Stops the test here if a file did not arrive, since at(0) and at(1) below need both rows.
  ASSERT_EQ(form.Playlists().SelectedCount(), 2);
  EXPECT_EQ(form.Playlists().Selected()->at(0)->FullFileName(), install.Root() + "/music/one.mp3");
  EXPECT_EQ(form.Playlists().Selected()->at(1)->FullFileName(), install.Root() + "/music/two.flac");
  form.close();
}

namespace {
// Counts the paint events that reach the widgets of one window.
class TPaintCounter : public QObject {
 public:
  // Installed on the application object, the filter sees the events of every widget on the main
  // thread, so child widgets need no filter of their own, including those created later.
  explicit TPaintCounter(QWidget* window) : FWindow(window) { qApp->installEventFilter(this); }
  ~TPaintCounter() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The widget check must come before the cast, as the watched object can be any QObject.
    // window() of a top-level widget is the widget itself, so the form's own paints count along
    // with those of its children.
    if (event->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == FWindow)
      ++Paints;
    // False lets the event go on to its widget. The count goes up before the widget paints,
    // because filters run ahead of the receiver.
    return false;
  }
  int Paints = 0;

 private:
  // Not owned, and only compared, never dereferenced.
  QWidget* FWindow;
};
}  // namespace

// The start-up mark and the command line's files wait for this.
TEST(Startup, FirstPaintedComesAfterTheWindowHasPainted) {
  TestApp();
  TTestInstall install;
  qputenv("XDG_CONFIG_HOME", install.Config().toUtf8());
  SetProgramFolder(install.Bin());
  TMainForm form;
  TPaintCounter counter(&form);
  // The -1 tells "never emitted" from "emitted with no paint before it", which would give 0.
  int paintsBefore = -1, emitted = 0;
  QObject::connect(&form, &TMainForm::FirstPainted, [&] {
    // Only the first emission records the paint count; later ones just raise emitted, so a
    // repeated signal shows up in the checks below.
    if (emitted++ == 0) paintsBefore = counter.Paints;
  });
  form.show();
  QElapsedTimer t;
  t.start();
  while (emitted == 0 && t.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(emitted, 1);
  EXPECT_GT(paintsBefore, 0);
  // Later exposures paint again but are not the first.
  form.hide();
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(emitted, 1);
  form.close();
}

TEST(Startup, HandOverDuringAnAddLoopWaitsForIt) {
  TestApp();
  TTestInstall install;
  qputenv("XDG_CONFIG_HOME", install.Config().toUtf8());
  SetProgramFolder(install.Bin());
  TMainForm form;
  form.show();
  // Only files that exist are added.
  const QString m = install.Root() + "/m/";
  QDir().mkpath(m);
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "late.mp3"}) QFile(m + name).open(QIODevice::WriteOnly);
  // Arrives while the loop lets the window handle its messages.
  QTimer::singleShot(0, &form, [&] { form.AppInstancesCmdLineReceived({m + "late.mp3"}); });
  // The zero timer fires when the loop first lets events through, so the slot is entered while
  // RunAddLoop is still on the stack. Adding at once would put late.mp3 ahead of c.mp3.
  form.Adding().RunAddLoop({m + "a.mp3", m + "b.mp3", m + "c.mp3"}, false);
  // No events are processed between the loop's return and this check, so the waiting file has to
  // be added before RunAddLoop returns.
  ASSERT_EQ(form.Playlists().SelectedCount(), 4);
  EXPECT_EQ(form.Playlists().Selected()->at(2)->FullFileName(), m + "c.mp3");
  EXPECT_EQ(form.Playlists().Selected()->at(3)->FullFileName(), m + "late.mp3");
  EXPECT_TRUE(form.Adding().StopAddFiles());
  form.close();
}

namespace {

// Reads the source once and writes it count times. The numbers are padded to five digits,
// 00000.mp3, 00001.mp3 and so on, so that sorting by name gives the same order as the returned
// list, as long as count is at most 100000.
QStringList CopiesOf(const QString& src, const QString& folder, int count) {
  QDir().mkpath(folder);
  QStringList out;
  const QByteArray bytes = [&] {
    QFile f(src);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  for (int i = 0; i < count; ++i) {
    const QString path = folder + QString("/%1.mp3").arg(i, 5, 10, QChar('0'));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    out << path;
  }
  return out;
}

// Takes the number out of the start-up mark, so "window shown after 412 ms" gives 412. Without
// such a line the result is -1, which no real time can be.
qint64 MarkMs(const QString& err) {
  const QRegularExpressionMatch m = QRegularExpression("window shown after (\\d+) ms").match(err);
  return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

}  // namespace

TEST(Startup, TheWindowShowsBeforeAFolderOnTheCommandLineIsAdded) {
  TTestInstall install;
  const QString music = install.Root() + "/music";
  const QStringList files = CopiesOf(MediaFolder() + "/tagged.mp3", music + "/b", 300);
  // The copies in b sort last, so the expected list is a.flac from the top folder, then a/x.mp3,
  // then the 300 files of b. A search that entered subfolders first would put a.flac at the end.
  CopyFile(MediaFolder() + "/Song.flac", music + "/a.flac");
  CopyFile(MediaFolder() + "/tone.mp3", music + "/a/x.mp3");
  // Not a music file. It is missing from the expected list, so the search has to pass it over.
  QFile(music + "/notes.txt").open(QIODevice::WriteOnly);
  ASSERT_TRUE(QFile::link(music, music + "/b/loop"));  // a link loop is searched once

  TRunningProgram velvanne(install, {music});
  ASSERT_TRUE(velvanne.Started());
  ASSERT_TRUE(velvanne.WaitForLine("command-line files added and saved")) << velvanne.Err().toStdString();
  // The window first, then the files.
  EXPECT_LT(velvanne.LinePosition("window shown"), velvanne.LinePosition("adding command-line files"));
  std::fprintf(stderr, "window shown after %lld ms\n", static_cast<long long>(MarkMs(velvanne.Err())));
  ASSERT_GE(velvanne.Terminate(), 0);
  EXPECT_EQ(velvanne.ExitStatus(), QProcess::NormalExit);
  // As "Add Folder" searches: a folder's files by name, then its subfolders.
  EXPECT_EQ(SavedPaths(install), QStringList({music + "/a.flac", music + "/a/x.mp3"}) + files);
}

TEST(Startup, TerminateDuringACommandLineAddEndsSoonAndKeepsTheAddedRows) {
  TTestInstall install;
  // Enough files that the signal, sent as soon as the adding begins, arrives while rows are still
  // being added.
  const QStringList files = CopiesOf(MediaFolder() + "/tagged.mp3", install.Root() + "/many", 6000);
  TRunningProgram velvanne(install, files);
  ASSERT_TRUE(velvanne.Started());
  ASSERT_TRUE(velvanne.WaitForLine("adding command-line files")) << velvanne.Err().toStdString();
  const qint64 ms = velvanne.Terminate();
  ASSERT_GE(ms, 0) << "still running";
  std::fprintf(stderr, "ended %lld ms after SIGTERM\n", static_cast<long long>(ms));
  EXPECT_EQ(velvanne.ExitStatus(), QProcess::NormalExit);
  EXPECT_EQ(velvanne.ExitCode(), 0);
  // What was added is saved, in order.
  const QStringList saved = SavedPaths(install);
  // The number saved depends on timing, so the check is for an unbroken prefix: with 1200 saved
  // rows they must be 00000.mp3 to 01199.mp3, with no gap and no change of order.
  EXPECT_EQ(saved, files.mid(0, saved.size()));

  // The next start is a running instance of its own.
  TRunningProgram next(install, {files.last()});
  ASSERT_TRUE(next.WaitForLine("command-line files added and saved")) << next.Err().toStdString();
  ASSERT_GE(next.Terminate(), 0);
  // The new row comes after the rows kept from the interrupted run, so the second start has loaded
  // them and not replaced them.
  EXPECT_EQ(SavedPaths(install).last(), files.last());
}

TEST(Startup, ASecondStartRunsAloneWhenTheRunningInstanceCloses) {
  TestApp();
  const char* cases[] = {"closed", "drops the connection unanswered"};
  for (const char* c : cases) {
    TTestInstall install;
    qputenv("XDG_RUNTIME_DIR", install.Runtime().toUtf8());
    // Held by pointer so that the test chooses when the instance is destroyed and the profile
    // given up.
    auto first = std::make_unique<TAppInstances>("Velvanne", install.Config() + "/Velvanne/");
    ASSERT_TRUE(first->Check({}));
    QStringList received;
    // Must stay empty to the end: in both cases the second start keeps its file and plays the
    // running instance itself.
    QObject::connect(first.get(), &TAppInstances::CmdLineReceived, [&](const QStringList& a) { received += a; });
    QLocalServer closing;
    if (QString(c) == "closed") {
      first.reset();
    } else {
      // An instance that has begun closing: it accepts and hangs up, and
      // gives the profile up once its saves are done.
      const QString path = first->SocketPath();
      first->Close();
      ASSERT_TRUE(closing.listen(path));
      QObject::connect(&closing, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* s = closing.nextPendingConnection()) s->abort();
      });
      // Fires from the processEvents call in the loop below, so for about half a second the second
      // start finds the profile held and nobody answering.
      QTimer::singleShot(500, [&] { first.reset(); });
    }
    const QString file = install.Root() + "/one.mp3";
    CopyFile(MediaFolder() + "/tone.mp3", file);
    TRunningProgram second(install, {file});
    // The event loop runs while the second start waits.
    QElapsedTimer t;
    t.start();
    bool added = false, shownWhileHeld = false;
    // The two waits take turns: processEvents runs the hanging-up server and the timer, then
    // WaitForLine looks at the program's output. One long WaitForLine could leave both without a
    // turn.
    while (!added && t.elapsed() < 60000) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      added = second.WaitForLine("command-line files added and saved", 50);
      // While first is not null the profile is still held, so a window shown by the second start
      // at that moment would mean two instances on one profile.
      if (first && second.Err().contains("window shown")) shownWhileHeld = true;
    }
    ASSERT_TRUE(added) << c << second.Err().toStdString();
    EXPECT_FALSE(shownWhileHeld) << c;
    ASSERT_GE(second.Terminate(), 0) << c;
    EXPECT_EQ(SavedPaths(install), QStringList{file}) << c;
    EXPECT_TRUE(received.isEmpty()) << c;
  }
}

namespace {

// A profile of its own beside the others of one install.
QProcessEnvironment ProfileEnvironment(const TTestInstall& install, const QString& name) {
  const QString root = install.Root() + "/" + name;
  QDir().mkpath(root + "/config");
  QDir().mkpath(root + "/run");
  // mkpath leaves the mode to the umask, so the runtime folder is explicitly made private to its
  // owner.
  QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = install.Environment();
  env.insert("XDG_CONFIG_HOME", root + "/config");
  env.insert("XDG_RUNTIME_DIR", root + "/run");
  return env;
}

QStringList Sorted(QStringList list) {
  list.sort();
  return list;
}

}  // namespace

TEST(Startup, SimultaneousDoubleStartsRunOneInstanceAndLoseNoFile) {
  TTestInstall install;
  const QString a = install.Root() + "/a.mp3", b = install.Root() + "/b.mp3";
  CopyFile(MediaFolder() + "/tone.mp3", a);
  CopyFile(MediaFolder() + "/tone.mp3", b);
  // Twenty rounds in four batches of five, which means ten programs at a time.
  constexpr int kRounds = 20, kAtOnce = 5;
  int good = 0;
  for (int batch = 0; batch < kRounds; batch += kAtOnce) {
    std::vector<std::unique_ptr<TRunningProgram>> starts;  // two per round, each with its own file
    QStringList configs;
    for (int r = batch; r < batch + kAtOnce; ++r) {
      const QProcessEnvironment env = ProfileEnvironment(install, QString("r%1").arg(r));
      configs << env.value("XDG_CONFIG_HOME");
      starts.push_back(std::make_unique<TRunningProgram>(install.Program(), env, QStringList{a}));
      starts.push_back(std::make_unique<TRunningProgram>(install.Program(), env, QStringList{b}));
    }
    // An entry stays null when a round did not end with exactly one program running; such a round
    // is not stopped below and does not count as good.
    std::vector<TRunningProgram*> running(kAtOnce, nullptr);
    std::vector<std::string> rounds(kAtOnce);
    for (int k = 0; k < kAtOnce; ++k) {
      // The starts of round k lie side by side: for k = 3 they are entries 6 and 7.
      TRunningProgram& x = *starts[size_t(2 * k)];
      TRunningProgram& y = *starts[size_t(2 * k + 1)];
      // The wait below needs both conditions, one program gone and two rows saved. The loser may
      // end before the winner has saved the file it was handed, and both rows may be saved before
      // the loser has ended.
      QElapsedTimer t;
      t.start();
      // One start hands its file over and ends; the other saves both (ten
      // starts at once take a while on two cores under the sanitizers).
      while (t.elapsed() < 60000 && ((x.Running() && y.Running()) || SavedPaths(configs[k]).size() < 2))
        QThread::msleep(20);
      // Taken once, so that all the checks and the choice of the survivor rest on the same moment.
      const bool xRuns = x.Running(), yRuns = y.Running();
      rounds[k] = "round " + std::to_string(batch + k) + "\n" + x.Err().toStdString() + "\n---\n" + y.Err().toStdString();
      EXPECT_NE(xRuns, yRuns) << rounds[k];
      TRunningProgram& ended = xRuns ? y : x;
      EXPECT_EQ(ended.ExitStatus(), QProcess::NormalExit) << rounds[k];
      EXPECT_EQ(ended.ExitCode(), 0) << rounds[k];
      EXPECT_FALSE(ended.Err().contains("window shown")) << rounds[k];
      if (xRuns != yRuns) {
        running[k] = xRuns ? &x : &y;
        // Only sends the signal. The survivors of a batch then close side by side, and the loop
        // below waits for each in turn.
        running[k]->Signal();
      }
    }
    for (int k = 0; k < kAtOnce; ++k) {
      if (running[k]) {
        EXPECT_GE(running[k]->Terminate(), 0) << rounds[k];
        EXPECT_EQ(running[k]->ExitStatus(), QProcess::NormalExit) << rounds[k];
      }
      // Sorted because either start can win, and the winner's own file usually comes first.
      const QStringList saved = Sorted(SavedPaths(configs[k]));
      EXPECT_EQ(saved, QStringList({a, b})) << rounds[k];
      if (running[k] && saved == QStringList({a, b})) ++good;
    }
  }
  std::fprintf(stderr, "%d of %d double starts ran one instance and kept both files\n", good, kRounds);
}

TEST(Startup, AnUnusableRuntimeFolderNeverLetsTwoInstancesShareAProfile) {
  const struct {
    const char* name;
    // Decides the profile folder's mode, 0700 or 0755. Only a private folder can take the socket
    // when the runtime folder is refused; with 0755 there is no socket to hand files over, and the
    // profile lock alone keeps the second start out.
    bool privateProfile;  // the socket's fallback folder
  } cases[] = {{"the profile folder takes the socket", true}, {"the profile lock alone", false}};
  for (const auto& c : cases) {
    TTestInstall install;
    // A runtime folder of another user, open to all.
    QFile::setPermissions(install.Runtime(), QFileDevice::Permissions(0x7777));
    // Only root can give a folder away. For other users the wide-open permissions alone have to
    // make it unusable.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(QFile::encodeName(install.Runtime()).constData(), 65534, 65534), 0);
    }
    const QString profile = install.Config() + "/Velvanne";
    // Made ahead of the first start so that the test, not the program, sets its mode.
    QDir().mkpath(profile);
    ::chmod(QFile::encodeName(profile).constData(), c.privateProfile ? 0700 : 0755);
    const QString a = install.Root() + "/a.mp3", b = install.Root() + "/b.mp3";
    CopyFile(MediaFolder() + "/tone.mp3", a);
    CopyFile(MediaFolder() + "/tone.mp3", b);

    TRunningProgram first(install, {a});
    ASSERT_TRUE(first.WaitForLine("command-line files added and saved")) << c.name << first.Err().toStdString();
    // The first instance's own saves come and go meanwhile.
    const auto names = [&] {
      return QDir(profile).entryList(QDir::AllEntries | QDir::Hidden | QDir::System).filter(QRegularExpression("^(?!.*\\.tmp$)"));
    };
    const QStringList before = names();
    QProcessEnvironment env = install.Environment();
    env.insert("VELVANNE_STARTUP_MARK", "1");
    const TRunResult second = RunProgram(install.Program(), {b}, env, 20000);
    EXPECT_TRUE(second.Finished) << c.name;
    EXPECT_FALSE(second.Stderr.contains("window shown")) << c.name << second.Stderr.toStdString();
    QStringList expected{a, b};
    if (c.privateProfile) {
      EXPECT_EQ(second.ExitCode, 0) << c.name << second.Stderr.toStdString();
      // The second start may end before the first has saved the row it was handed, so the saved
      // list is polled.
      QElapsedTimer t;
      t.start();
      while (SavedPaths(install).size() < 2 && t.elapsed() < 10000) QThread::msleep(20);
    } else {
      // It says so, and leaves the profile as it was.
      EXPECT_NE(second.ExitCode, 0) << c.name;
      EXPECT_TRUE(second.Stderr.contains("MessageBox[Error]: Another instance of Velvanne is using the profile folder"))
          << second.Stderr.toStdString();
      EXPECT_EQ(names(), before) << c.name;
      // The refused start must not have slipped its file into the list.
      expected = QStringList{a};
    }
    EXPECT_TRUE(first.Running()) << c.name;
    ASSERT_GE(first.Terminate(), 0) << c.name;
    EXPECT_EQ(Sorted(SavedPaths(install)), expected) << c.name;
  }
}

TEST(Startup, ASecondStartDuringTheCloseTimeSavesWaitsForThem) {
  TTestInstall install;
  const QString a = install.Root() + "/a.mp3", b = install.Root() + "/b.mp3";
  CopyFile(MediaFolder() + "/tone.mp3", a);
  CopyFile(MediaFolder() + "/tone.mp3", b);
  // A large playlist makes the close-time saves take a while.
  constexpr int kRows = 100000;
  const QString profile = install.Config() + "/Velvanne/";
  QDir().mkpath(profile);
  {
    // Both files are closed at the end of this block, which flushes them; the program must not
    // start before that.
    QFile index(profile + "playlists.dat");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(("Default|" + profile + "playlist.dat\r\n").toUtf8());
    QFile list(profile + "playlist.dat");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // Every row names the same existing file, so the list is long while only one media file is
    // needed.
    const QByteArray row = (a + "|unkown|unkown|a|00:00:00.100|32.0 kb/s|1 channel|MPEG-1 Audio layer 3|44100|0|0\r\n").toUtf8();
    list.write("\xEF\xBB\xBF");
    for (int i = 0; i < kRows; ++i) list.write(row);
  }
  TRunningProgram first(install, {});
  ASSERT_TRUE(first.WaitForLine("window shown")) << first.Err().toStdString();
  // A second start that runs opens the socket anew.
  const QString socket = install.Runtime() + "/Velvanne/instance";
  // Identifies the socket file by its inode number, with 0 for a missing one. A socket opened anew
  // at the same path shows up as a changed number.
  const auto inode = [&] {
    struct stat st {};
    return ::stat(QFile::encodeName(socket).constData(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const ino_t firstSocket = inode();
  ASSERT_NE(firstSocket, ino_t(0));
  // Sends the signal without waiting, so the second start begins while the first is still saving.
  first.Signal();
  TRunningProgram second(install, {b});
  bool ranWhileFirstCloses = false;
  QElapsedTimer t;
  t.start();
  // The short wait for the line also sets the pace at which the socket is sampled. The loop ends
  // early if the second program dies, instead of running to the time limit.
  while (!second.WaitForLine("command-line files added and saved", 10) && second.Running() && t.elapsed() < 60000) {
    const ino_t now = inode();
    // A socket that is neither missing nor the first one's belongs to the second start. Seeing it
    // while the first still runs means the second did not wait.
    if (now != 0 && now != firstSocket && first.Running()) ranWhileFirstCloses = true;
  }
  ASSERT_TRUE(second.Err().contains("command-line files added and saved")) << second.Err().toStdString();
  EXPECT_FALSE(ranWhileFirstCloses);
  EXPECT_EQ(first.ExitStatus(), QProcess::NormalExit);
  ASSERT_GE(second.Terminate(), 0);
  const QStringList saved = SavedPaths(install);
  // All the old rows and the new one: had the second start read the list before the saves were
  // done, rows could be missing here.
  ASSERT_EQ(saved.size(), kRows + 1);
  EXPECT_EQ(saved.last(), b);
}

TEST(Startup, AClosingOrGoingWindowHandlesNoEndOfTrack) {
  TestApp();
  TTestInstall install;
  qputenv("XDG_CONFIG_HOME", install.Config().toUtf8());
  SetProgramFolder(install.Bin());
  const QString file = install.Root() + "/tone.mp3";
  CopyFile(MediaFolder() + "/tone.mp3", file);
  const auto open = [&] {
    auto form = std::make_unique<TMainForm>();
    form->show();
    QApplication::processEvents();
    return form;
  };
  // The engine's end-of-track message waits while the window closes or is
  // destroyed; handled then, it would start a row or use freed state.
  const QString song = install.Root() + "/long.mp3";
  CopyFile(MediaFolder() + "/long.mp3", song);
  for (const bool closeFirst : {true, false}) {
    auto form = open();
    // Two rows, so that a handled end of track would have a next row to start.
    form->Adding().RunAddLoop({song, song}, false);
    form->PlayItem(0);
    // Sent from another thread, the call blocks until the window's thread deals with it. The main
    // thread only sleeps meanwhile, so the message is still pending when the window closes or is
    // destroyed.
    std::thread engine([] { SendMessage(MainWindowHandle, WM_PLAYER_HUB, 13, 0); });
    Sleep(30);
    if (closeFirst) {
      form->close();
      EXPECT_NE(MusicPlayer->PlayerStatus(), psPlaying);
    }
    form.reset();
    // Returns only once SendMessage has, so a window that goes away without releasing the waiting
    // sender would hang the test here.
    engine.join();
  }
  // Closes while a short track really ends.
  for (int i = 0; i < 5; ++i) {
    auto form = open();
    form->Adding().RunAddLoop({file, file, file}, false);
    form->PlayItem(0);
    // The window closes after 0, 25, 50, 75 and 100 ms, so that the close meets the end of the
    // track at different points.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 25 * i) QApplication::processEvents(QEventLoop::AllEvents, 5);
    form->close();
    form.reset();
  }
}

TEST(Startup, AFloodOfTheInstanceSocketHangsNeitherASecondStartNorTheExit) {
  // Room for the flood here; the player gets the usual limit.
  rlimit limit {};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit saved = limit;
  // Raises the soft limit as far as the hard limit allows, up to 4096. The 1500 client sockets are
  // opened in this process, so at least 2048 is asked for below to leave room for the rest.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, rlim_t(2048));
  TTestInstall install;
  const QString a = install.Root() + "/a.mp3", b = install.Root() + "/b.mp3";
  CopyFile(MediaFolder() + "/tone.mp3", a);
  CopyFile(MediaFolder() + "/tone.mp3", b);
  // The function sets the child's limits, soft and hard both 1024. The player then cannot raise
  // its own limit above the number of clients.
  TRunningProgram first(install.Program(), install.Environment(), {a}, [] {
    const rlimit usual{1024, 1024};
    ::setrlimit(RLIMIT_NOFILE, &usual);
  });
  ASSERT_TRUE(first.WaitForLine("command-line files added and saved")) << first.Err().toStdString();

  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(install.Runtime() + "/Velvanne/instance");
  // The address was zeroed, so the copied path is followed by its terminating zero.
  std::copy(path.begin(), path.end(), addr.sun_path);
  // More clients than the player has descriptors, each kept open.
  std::vector<int> flood;
  QElapsedTimer t;
  t.start();
  while (flood.size() < 1500 && t.elapsed() < 5000) {
    // Non-blocking, so that connecting to a full queue fails at once and can be tried again
    // instead of stalling the test. Close-on-exec keeps the second start from inheriting the
    // flood's sockets.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      flood.push_back(fd);
    } else {
      ::close(fd);
      QThread::msleep(1);  // its queue is full: let it accept
    }
  }
  QThread::msleep(200);

  std::fprintf(stderr, "%zu clients connected\n", flood.size());
  // A second start ends: with its file handed over or with a message.
  QProcessEnvironment env = install.Environment();
  const TRunResult second = RunProgram(install.Program(), {b}, env, 20000);
  EXPECT_TRUE(second.Finished);
  // Either result is accepted, since the hand-over may not get through the crowd; what counts is
  // that the start ends and does not fail silently.
  EXPECT_TRUE(second.ExitCode == 0 || second.Stderr.contains("MessageBox[Error]")) << second.Stderr.toStdString();
  // A file handed over is added after the acknowledgement: its row is read
  // and saved before the first instance is told to end.
  if (second.ExitCode == 0) {
    t.restart();
    while (SavedPaths(install).size() < 2 && t.elapsed() < 10000) QThread::msleep(20);
  }
  // The clients are still connected here, so the exit has to succeed with the flood in place. The
  // two seconds are stretched for slower sanitizer builds.
  const qint64 ms = first.Terminate(2000 * kSanitizerSlowdown);
  EXPECT_GE(ms, 0) << "still running 2 s after SIGTERM";
  std::fprintf(stderr, "ended %lld ms after SIGTERM, the second start with code %d\n", static_cast<long long>(ms),
               second.ExitCode);
  EXPECT_EQ(first.ExitStatus(), QProcess::NormalExit);
  if (second.ExitCode == 0) {
    EXPECT_EQ(SavedPaths(install), QStringList({a, b}));
  }
  for (int fd : flood) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}
