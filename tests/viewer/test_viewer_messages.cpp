// The pipe's message table, driven with message streams.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "ViewerTestSupport.h"
#include "platform/ui/SkinManager.h"
#include "viewer/UnitMain.h"

using namespace viewertest;

namespace {

// One snapshot of the skin manager, so that a single comparison shows both what a message changed
// and that the other values stayed put.
struct TSkinState {
  bool Active;
  QString Name;
  int Hue, Brig, Sat;
  bool operator==(const TSkinState&) const = default;
};

TSkinState SkinOf(const TMainForm& f) {
  const TSkinManager& m = *f.sSkinManager1;
  return {m.Active(), m.SkinName(), m.HueOffset(), m.Brightness(), m.Saturation()};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TSkinState; without it a failed comparison would print raw bytes.
void PrintTo(const TSkinState& s, std::ostream* os) {
  *os << (s.Active ? "active " : "inactive ") << s.Name.toStdString() << " hue " << s.Hue << " brig " << s.Brig
      << " sat " << s.Sat;
}

class ViewerMessages : public ViewerTest {
 protected:
  // The base SetUp runs first because Form is used below. The skin is copied into a folder of the
  // test's own, so that "Skin:Graphite.asz" resolves there. A failed ASSERT here keeps the test
  // body from running.
  void SetUp() override {
    ViewerTest::SetUp();
    // QFile::copy makes no folders, so the target has to exist first.
    ASSERT_TRUE(QDir().mkpath(Skins.filePath("skins")));
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("VV_SOURCE_DIR") + "/data/skins/Graphite.asz",
                            Skins.filePath("skins/Graphite.asz")));
    Form->sSkinManager1->SetSkinDirectory(Skins.filePath("skins"));
  }
  QTemporaryDir Skins;
};

}  // namespace

TEST_F(ViewerMessages, SkinMessagesFollowTheTable) {
  EXPECT_EQ(SkinOf(*Form), (TSkinState{true, "Zest (internal)", 0, 0, 0}));
  // The rows build on one another: each expected state includes what earlier messages left, so
  // reordering or removing a row changes the ones after it. An invalid colour, {}, means the
  // palette is not checked for that row. "Skin:none" clears Active but keeps the name and the
  // three offsets. In the last row saturation is -100, yet the window is 45, 48, 53, which is no
  // grey, so the offsets are not applied to that colour.
  const struct {
    QString Message;
    TSkinState After;
    QColor Window;  // the window's colour afterwards
  } steps[] = {
      {"Skin:Graphite.asz", {true, "Graphite.asz", 0, 0, 0}, QColor("#2d3035")},
      {"Hue:-5", {true, "Graphite.asz", -5, 0, 0}, {}},
      {"Brig:12", {true, "Graphite.asz", -5, 12, 0}, {}},
      {"Sat:-100", {true, "Graphite.asz", -5, 12, -100}, {}},
      {"Skin:none", {false, "Graphite.asz", -5, 12, -100}, QColor(45, 48, 53)},
      {"Skin:Graphite.asz", {true, "Graphite.asz", -5, 12, -100}, {}},
      // Case-sensitive prefixes; anything else is not for the viewer.
      {"skin:none", {true, "Graphite.asz", -5, 12, -100}, {}},
      {"File:/music/a.mp3", {true, "Graphite.asz", -5, 12, -100}, {}},
      {"Hue:7 Hue:", {true, "Graphite.asz", -5, 12, -100}, {}},  // not an integer
      {"Hue:360", {true, "Graphite.asz", 360, 12, -100}, {}},
      {"Skin:../skins/Graphite.asz", {true, "../skins/Graphite.asz", 360, 12, -100}, QColor(45, 48, 53)},
  };
  for (const auto& s : steps) {
    // The state is read straight after the call, so the message has to be handled before
    // SendMessage returns.
    SendMessage(*Form, s.Message);
    EXPECT_EQ(SkinOf(*Form), s.After) << s.Message.toStdString();
    if (s.Window.isValid()) {
      EXPECT_EQ(Form->palette().color(QPalette::Window).rgb(), s.Window.rgb()) << s.Message.toStdString();
    }
  }
  // Saturation -100 leaves greys only.
  SendMessage(*Form, "Skin:Graphite.asz");
  const QColor highlight = Form->palette().color(QPalette::Highlight);
  // Grey means equal channels; these two comparisons imply the third.
  EXPECT_EQ(highlight.red(), highlight.green());
  EXPECT_EQ(highlight.green(), highlight.blue());
}

TEST_F(ViewerMessages, BadNumbersAreReportedAndChangeNothing) {
  // Values other than zero, so that a bad number taken as 0 would show as a change.
  SendMessage(*Form, "Hue:20");
  SendMessage(*Form, "Brig:-3");
  SendMessage(*Form, "Sat:9");
  const TSkinState before = SkinOf(*Form);
  Boxes.Boxes.clear();
  // In turn: letters, nothing at all, a leading blank, hexadecimal, a number beyond 32 bits (the
  // largest is 2147483647) and a fraction.
  for (const char* m : {"Hue:abc", "Brig:", "Sat: 5", "Hue:0x10", "Brig:99999999999", "Sat:1.5"}) {
    SendMessage(*Form, m);
    EXPECT_EQ(SkinOf(*Form), before) << m;
  }
  // One box for each of the six messages. This is an ASSERT because the next lines index the list,
  // and the box quotes the text after the prefix, not the whole message.
  ASSERT_EQ(Boxes.Boxes.size(), 6);
  EXPECT_EQ(Boxes.Boxes[0].Text, "'abc' is not a valid integer value");
  EXPECT_EQ(Boxes.Boxes[0].Icon, TMsgIcon::Error);
}

TEST_F(ViewerMessages, TextIsUtf16OfHalfTheStreamSize) {
  // "Sat:42" is 6 characters or 12 bytes; with the extra byte the stream has 13, and 13 / 2 rounds
  // down to 6 characters.
  SendMessage(*Form, "Sat:42", QByteArray("\x07", 1));  // an odd byte at the end is not read
  EXPECT_EQ(Form->sSkinManager1->Saturation(), 42);
  const QString path = Utf8NamedFixture();
  SendMessage(*Form, "Quorrel:" + path);
  EXPECT_EQ(Form->FilePathEdit->text(), path);
  EXPECT_EQ(Form->windowTitle(), QFileInfo(path).fileName() + " - Quorrel");
}

TEST_F(ViewerMessages, ActiveBringsTheWindowToTheFront) {
  QWidget other;
  other.show();
  other.activateWindow();
  // Activation goes through the window system and takes time, so the other window must really be
  // active before the check that it stays so means anything.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  SendMessage(*Form, "File:" + Mp3Fixture());
  // Gives a wrongly raised window time to come forward before the check.
  QTest::qWait(20);
  EXPECT_EQ(QApplication::activeWindow(), &other);
  EXPECT_EQ(Form->InfoList->topLevelItemCount(), 0);
  EXPECT_EQ(Form->FilePathEdit->text(), "");
  SendMessage(*Form, "Active");
  EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get()));
}

TEST_F(ViewerMessages, LongPathsFromThePipeAreShownWholeButTypingStopsAt255) {
  // 1 + 300 + 6 = 307 characters, well past the 255 that typing allows.
  const QString longPath = "/" + QString(300, 'd') + "/x.mp3";
  SendMessage(*Form, "Quorrel:" + longPath);
  EXPECT_EQ(Form->FilePathEdit->text(), longPath);

  // With the cursor at the end, the Backspace below removes the last character, which is what
  // chopped(1) expects. The 306 characters left are still over the limit, so the limit must not
  // block or cut an edit that shortens the text.
  QTest::keyClick(Form->FilePathEdit, Qt::Key_End);
  QTest::keyClicks(Form->FilePathEdit, "abc");
  EXPECT_EQ(Form->FilePathEdit->text(), longPath);  // no growing beyond the limit
  QTest::keyClick(Form->FilePathEdit, Qt::Key_Backspace);
  EXPECT_EQ(Form->FilePathEdit->text(), longPath.chopped(1));  // shortening works

  Form->FilePathEdit->clear();
  QTest::keyClicks(Form->FilePathEdit, QString(300, 'a'));
  EXPECT_EQ(Form->FilePathEdit->text().size(), 255);
}
