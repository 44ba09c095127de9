// The viewer against a real pipe server in another process, which sends what
// Velvanne sends: the file, the skin settings, "Active", the tag editor's
// "File:" messages.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

#include "ViewerTestSupport.h"
#include "platform/ui/SkinManager.h"
#include "viewer/UnitMain.h"

using namespace viewertest;

namespace {

// Nanoseconds this thread has waited for a processor, from the scheduler.
qint64 RunQueueWaitNs() {
  QFile f(QStringLiteral("/proc/thread-self/schedstat"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = f.readAll().simplified().split(' ');
  return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

class ViewerPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    SetTerminateHandler([] {});
  }
  void TearDown() override {
    Form.reset();
    if (Server) StopPipeServer(*Server);
    SetTerminateHandler(nullptr);
  }
  // Makes the window; the skins folder is set before any message is handled.
  void MakeForm() {
    Form = std::make_unique<TMainForm>();
    Form->sSkinManager1->SetSkinDirectory(qEnvironmentVariable("VV_SOURCE_DIR") + "/data/skins");
    Form->show();
  }
  int Hue() const { return Form->sSkinManager1->HueOffset(); }
  int Sat() const { return Form->sSkinManager1->Saturation(); }

  TBoxRecorder Boxes;
  std::unique_ptr<QProcess> Server;
  std::unique_ptr<TMainForm> Form;
};

}  // namespace

TEST_F(ViewerPipe, FollowsTheMessagesOfARunningServer) {
  Server = StartPipeServer({"Quorrel:" + Mp3Fixture(), "Skin:Graphite.asz", "Hue:-5", "Brig:10", "Sat:20"});
  ASSERT_TRUE(Server);
  MakeForm();
  EXPECT_TRUE(Boxes.Boxes.isEmpty()) << "connected, so no box";
  ASSERT_TRUE(PumpUntil([&] { return Sat() == 20; }));
  EXPECT_EQ(Printable(Rows(*Form)), Printable(MediainfoCommandRows(Mp3Fixture())));
  EXPECT_EQ(Form->FilePathEdit->text(), Mp3Fixture());
  EXPECT_EQ(Form->windowTitle(), "tone.mp3 - Quorrel");
  EXPECT_TRUE(Form->sSkinManager1->SkinLoaded());
  EXPECT_EQ(Form->sSkinManager1->SkinName(), "Graphite.asz");
  EXPECT_EQ(Hue(), -5);
  EXPECT_EQ(Form->sSkinManager1->Brightness(), 10);
  EXPECT_EQ(Form->palette().color(QPalette::Window).rgb(), AdjustSkinColor(QColor("#2d3035"), -5, 20, 10).rgb());

  // The tag editor's message and a bad number change nothing; each step ends
  // with a marker that shows the messages before it were handled.
  const TRows rows = Rows(*Form);
  ServerSends(*Server, "File:" + WavFixture());
  ServerSends(*Server, "Hue:abc");
  ServerSends(*Server, "Sat:21");
  ASSERT_TRUE(PumpUntil([&] { return Sat() == 21; }));
  EXPECT_EQ(Printable(Rows(*Form)), Printable(rows));
  EXPECT_EQ(Form->FilePathEdit->text(), Mp3Fixture());
  EXPECT_EQ(Hue(), -5);
  ASSERT_EQ(Boxes.Boxes.size(), 1);
  EXPECT_EQ(Boxes.Boxes[0].Text, "'abc' is not a valid integer value");

  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ServerSends(*Server, "Active");
  EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == Form.get(); }));

  ServerSends(*Server, "Skin:none");
  ServerSends(*Server, "Quorrel:" + WavFixture());
  ASSERT_TRUE(PumpUntil([&] { return Form->windowTitle() == "tone.wav - Quorrel"; }));
  EXPECT_FALSE(Form->sSkinManager1->Active());
  EXPECT_EQ(Form->palette().color(QPalette::Window), QColor(45, 48, 53));
  EXPECT_EQ(Printable(Rows(*Form)), Printable(MediainfoCommandRows(WavFixture())));
}

TEST_F(ViewerPipe, WithoutAServerItSaysSoAtOnce) {
  QElapsedTimer t;
  t.start();
  const qint64 queued0 = RunQueueWaitNs();
  MakeForm();
  // No 2 s wait for a server that is not there.  The time a busy machine
  // kept this thread from running is no wait of the form's.
  const qint64 queuedMs = (RunQueueWaitNs() - queued0) / 1000000;
  EXPECT_LT(t.elapsed() - queuedMs, 1500) << t.elapsed() << " ms, " << queuedMs << " ms of them waiting for a processor";
  ASSERT_EQ(Boxes.Boxes.size(), 1);
  EXPECT_EQ(Boxes.Boxes[0].Text, "not ocnn");
  Form->LoadMediaReport(WavFixture());  // works alone
  EXPECT_EQ(Printable(Rows(*Form)), Printable(MediainfoCommandRows(WavFixture())));
}
