#include "ProgramFolder.h"
#include "player/UnitMain.h"
#include "player/UtilFuncs.h"
#include "platform/ui/AppInstances.h"
#include "platform/win/Windows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QApplication* App() {
  static int argc = 1;
  static char arg0[] = "velvanne-test";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    EnsureMessageQueue();
    AttachQtEventLoop();
    QApplication::setApplicationName("Velvanne");
    return a;
  }();
  return app;
}

unsigned ModeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(Startup, NormalStartAndClose) {
  TTestInstall install;
  QProcessEnvironment env = install.Environment();
  env.insert("VELVANNE_STARTUP_MARK", "1");
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(install.Program(), {});
  ASSERT_TRUE(p.waitForStarted(5000));
  QString err;
  QElapsedTimer t;
  t.start();
  while (!err.contains("window shown") && t.elapsed() < 20000) {
    p.waitForReadyRead(200);
    err += QString::fromUtf8(p.readAllStandardError());
  }
  ASSERT_TRUE(err.contains("window shown")) << err.toStdString();
  EXPECT_FALSE(err.contains("MessageBox")) << err.toStdString();
  p.terminate();  // closes the window the normal way
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  const QString profile = install.Config() + "/Velvanne";
  EXPECT_EQ(ModeOf(profile), 0700u);
  EXPECT_TRUE(QFileInfo(profile + "/lyric").isDir());
  EXPECT_TRUE(QFile::exists(profile + "/position5.ini"));
}

TEST(Startup, FatalErrorsShowTheirTextAndEndTheProgram) {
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
    QStringList boxes;
    for (const QString& line : r.Stderr.split('\n'))
      if (line.startsWith("MessageBox[")) boxes << line;
    ASSERT_EQ(boxes.size(), c.boxes.size()) << c.name << "\n" << r.Stderr.toStdString();
    for (qsizetype k = 0; k < boxes.size(); ++k) EXPECT_TRUE(boxes[k].startsWith(c.boxes[k])) << c.name;
    if (QString(c.name).contains("branding")) {
      EXPECT_TRUE(r.Stderr.contains(install.Bin() + "/tessik.dll")) << c.name;
      EXPECT_FALSE(r.Stderr.contains("window shown")) << c.name;
    }
  }
}

TEST(Startup, SecondInstanceHandsOverItsFilesAsAbsolutePaths) {
  App();
  TTestInstall install;
  qputenv("XDG_CONFIG_HOME", install.Config().toUtf8());
  qputenv("XDG_RUNTIME_DIR", install.Runtime().toUtf8());
  SetProgramFolder(install.Bin());
  TAppInstances instances("Velvanne");
  ASSERT_TRUE(instances.Check({}));
  TMainForm form;
  QObject::connect(&instances, &TAppInstances::CmdLineReceived, &form, &TMainForm::AppInstancesCmdLineReceived);
  form.show();

  QDir(install.Root()).mkpath("music");
  // Only files that exist are added.
  for (const char* name : {"music/one.mp3", "music/two.flac"}) QFile(install.Root() + "/" + name).open(QIODevice::WriteOnly);
  const TRunResult second = RunProgram(install.Program(), {"music/one.mp3", "music/two.flac"},
                                       install.Environment(), 20000, install.Root());
  EXPECT_TRUE(second.Finished);
  EXPECT_EQ(second.ExitCode, 0) << second.Stderr.toStdString();
  QElapsedTimer t;
  t.start();
  while (form.PlayListRowCount() < 2 && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(form.PlayListRowCount(), 2);
  EXPECT_EQ(form.SelectedPlaylist()->at(0)->FullFileName, install.Root() + "/music/one.mp3");
  EXPECT_EQ(form.SelectedPlaylist()->at(1)->FullFileName, install.Root() + "/music/two.flac");
  form.close();
}

TEST(Startup, HandOverDuringAnAddLoopWaitsForIt) {
  App();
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
  form.RunAddLoop({m + "a.mp3", m + "b.mp3", m + "c.mp3"}, false);
  ASSERT_EQ(form.PlayListRowCount(), 4);
  EXPECT_EQ(form.SelectedPlaylist()->at(2)->FullFileName, m + "c.mp3");
  EXPECT_EQ(form.SelectedPlaylist()->at(3)->FullFileName, m + "late.mp3");
  EXPECT_TRUE(form.FStopAddFiles);
  form.close();
}
