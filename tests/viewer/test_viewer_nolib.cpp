// Without the MediaInfo library: the fatal box, the end of the program, and
// no report for paths that arrive meanwhile.  A program of its own, because
// the library is loaded once per process.

#include <QApplication>
#include <QProcess>
#include <QTreeWidget>

#include "ViewerTestSupport.h"
#include "platform/ui/SkinManager.h"
#include "viewer/UnitMain.h"

using namespace viewertest;

namespace {
const char* kMissing = "/nonexistent/libmediainfo-missing.so.0";
}

TEST(ViewerWithoutMediaInfo, MessagesDuringTheFatalBoxLoadNothing) {
  qputenv("VELVANNE_MEDIAINFO_LIB", kMissing);
  EnsureApp();
  const QString path = Mp3Fixture();
  int terminations = 0;
  SetTerminateHandler([&] { ++terminations; });
  TBoxRecorder boxes;
  boxes.OnBox = [&](const TMessageBoxRequest& r) {
    if (r.Caption != "Fatal Error") return;
    // The box's own loop delivers what the player sends meanwhile.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TMainForm*>(w)) {
        SendMessage(*form, "Quorrel:" + path);
        SendMessage(*form, "Skin:none");
      }
  };

  TMainForm form;
  ASSERT_EQ(boxes.Boxes.size(), 2);
  EXPECT_EQ(boxes.Boxes[0].Text, "not ocnn");
  EXPECT_EQ(boxes.Boxes[1].Text, "Unable to load mediainfo.dll!");
  EXPECT_EQ(boxes.Boxes[1].Icon, TMsgIcon::Error);
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(form.MediaInfoLoaded());
  EXPECT_EQ(form.InfoList->topLevelItemCount(), 0);
  EXPECT_EQ(form.windowTitle(), "Quorrel");
  EXPECT_EQ(form.FilePathEdit->text(), path);
  EXPECT_FALSE(form.sSkinManager1->Active());
  // Creation went on after the box.
  EXPECT_EQ(form.sSkinManager1->SkinDirectory(), QCoreApplication::applicationDirPath() + "/skins");

  form.LoadMediaReport(path);
  EXPECT_EQ(form.InfoList->topLevelItemCount(), 0);
  SetTerminateHandler(nullptr);
}

TEST(ViewerWithoutMediaInfo, APathFromARealServerDuringTheFatalBoxLoadsNothing) {
  qputenv("VELVANNE_MEDIAINFO_LIB", kMissing);
  EnsureApp();
  const QString path = WavFixture();
  auto server = StartPipeServer({"Quorrel:" + path, "Skin:none"});
  ASSERT_TRUE(server);
  SetTerminateHandler([] {});
  TBoxRecorder boxes;
  bool delivered = false;
  boxes.OnBox = [&](const TMessageBoxRequest& r) {
    if (r.Caption != "Fatal Error") return;
    // As the box's loop would: the server's messages arrive meanwhile.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TMainForm*>(w))
        delivered = PumpUntil([&] { return !form->sSkinManager1->Active(); });
  };
  TMainForm form;
  EXPECT_TRUE(delivered);
  ASSERT_EQ(boxes.Boxes.size(), 1);  // connected: no "not ocnn"
  EXPECT_EQ(boxes.Boxes[0].Text, "Unable to load mediainfo.dll!");
  EXPECT_EQ(form.FilePathEdit->text(), path);
  EXPECT_EQ(form.InfoList->topLevelItemCount(), 0);
  EXPECT_EQ(form.windowTitle(), "Quorrel");
  StopPipeServer(*server);
  SetTerminateHandler(nullptr);
}

TEST(ViewerWithoutMediaInfo, TheProgramEndsByItself) {
  EnsureApp();  // its private runtime folder goes to the child too
  QProcess quorrel;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VELVANNE_MEDIAINFO_LIB", kMissing);
  env.insert("VELVANNE_MESSAGEBOX", "stderr");
  quorrel.setProcessEnvironment(env);
  quorrel.start(qEnvironmentVariable("VV_BIN_DIR") + "/quorrel", {});
  ASSERT_TRUE(quorrel.waitForFinished(20000));
  EXPECT_EQ(quorrel.exitStatus(), QProcess::NormalExit);
  const QString err = QString::fromUtf8(quorrel.readAllStandardError());
  EXPECT_TRUE(err.contains("MessageBox[Quorrel]: not ocnn")) << err.toStdString();
  EXPECT_TRUE(err.contains("MessageBox[Fatal Error]: Unable to load mediainfo.dll!")) << err.toStdString();
}
