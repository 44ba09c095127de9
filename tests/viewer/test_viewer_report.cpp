// The report: MediaInfo's text as rows, compared with the mediainfo command.

#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <sys/stat.h>

#include "ViewerTestSupport.h"
#include "viewer/UnitMain.h"

using namespace viewertest;

TEST_F(ViewerTest, RowsMatchTheMediainfoCommand) {
  ASSERT_TRUE(Form->MediaInfoLoaded());
  for (const QString& path : {Mp3Fixture(), WavFixture(), Utf8NamedFixture()}) {
    SCOPED_TRACE(path.toStdString());
    Form->LoadMediaReport(path);
    const TRows expected = MediainfoCommandRows(path);
    ASSERT_GT(expected.size(), 10);
    EXPECT_EQ(Printable(Rows(*Form)), Printable(expected));  // a new report replaces the last one
    EXPECT_EQ(Form->windowTitle(), QFileInfo(path).fileName() + " - Quorrel");
  }
}

TEST_F(ViewerTest, HeadingsAndTheSplitAtTheFirstColon) {
  Form->LoadMediaReport(Mp3Fixture());
  const TRows rows = Rows(*Form);
  EXPECT_EQ(rows.first(), (QPair<QString, QString>("General", "")));
  EXPECT_TRUE(rows.contains({"Audio", ""}));
  EXPECT_TRUE(rows.contains({"Format", " MPEG Audio"}));  // the blank after the colon stays
  EXPECT_TRUE(rows.contains({"Recorded date", " 2024-01-02 10:11:12 UTC"}));
  EXPECT_TRUE(rows.contains({"Track name", QString::fromUtf8(" Tést: a;b")}));

  // Headings are drawn bold and underlined, the other rows regular.
  auto* delegate = qobject_cast<TInfoListDelegate*>(Form->InfoList->itemDelegate());
  ASSERT_TRUE(delegate);
  for (int i = 0; i < Form->InfoList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = Form->InfoList->topLevelItem(i);
    const bool heading = item->text(1).isEmpty();
    for (int column : {0, 1}) {
      QStyleOptionViewItem option;
      delegate->initStyleOption(&option, Form->InfoList->model()->index(i, column));
      EXPECT_EQ(option.font.bold(), heading) << item->text(0).toStdString();
      EXPECT_EQ(option.font.underline(), heading) << item->text(0).toStdString();
    }
  }
}

TEST_F(ViewerTest, PathsThatAreNoRegularFileChangeNothing) {
  Form->LoadMediaReport(WavFixture());
  const TRows before = Rows(*Form);
  const QString caption = Form->windowTitle();
  const QString fifo = Fixtures() + "/pipe.mp3";
  ::unlink(QFile::encodeName(fifo).constData());
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const QString& path : {QString(), Fixtures() + "/missing.mp3", Fixtures(), fifo}) {
    QElapsedTimer t;
    t.start();
    SendMessage(*Form, "Quorrel:" + path);
    EXPECT_LT(t.elapsed(), 10000) << path.toStdString();  // a FIFO would block for good
    EXPECT_EQ(Printable(Rows(*Form)), Printable(before)) << path.toStdString();
    EXPECT_EQ(Form->windowTitle(), caption);
    EXPECT_EQ(Form->FilePathEdit->text(), path);  // the edit still shows it
  }
}

TEST_F(ViewerTest, PathsArrivingDuringALoadWaitAndOnlyTheLatestIsShown) {
  QStringList captions;
  QObject::connect(Form.get(), &QWidget::windowTitleChanged, [&](const QString& c) { captions << c; });
  // Both arrive while the first report is being read (its loop handles events).
  QTimer::singleShot(0, Form.get(), [this] {
    EXPECT_TRUE(Form->Loading());
    SendMessage(*Form, "Quorrel:" + Utf8NamedFixture());
    SendMessage(*Form, "Quorrel:" + WavFixture());
    EXPECT_EQ(Form->FilePathEdit->text(), WavFixture());
  });
  SendMessage(*Form, "Quorrel:" + Mp3Fixture());
  EXPECT_FALSE(Form->Loading());
  EXPECT_EQ(captions, QStringList({"tone.mp3 - Quorrel", "tone.wav - Quorrel"}));
  EXPECT_EQ(Printable(Rows(*Form)), Printable(MediainfoCommandRows(WavFixture())));
  EXPECT_EQ(Form->FilePathEdit->text(), WavFixture());
}

TEST_F(ViewerTest, BrowseButtonLoadsTheChosenFile) {
  WhenModal([](QWidget* w) { AnswerFileDialog(w, WavFixture()); });
  Form->FilePathEdit->BrowseAction->trigger();
  EXPECT_EQ(Form->FilePathEdit->text(), WavFixture());
  EXPECT_EQ(Form->windowTitle(), "tone.wav - Quorrel");
  EXPECT_EQ(Printable(Rows(*Form)), Printable(MediainfoCommandRows(WavFixture())));

  // A cancelled dialog reads the file in the edit again.
  QSignalSpy captions(Form.get(), &QWidget::windowTitleChanged);
  Form->InfoList->clear();
  WhenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  Form->FilePathEdit->BrowseAction->trigger();
  EXPECT_EQ(Form->FilePathEdit->text(), WavFixture());
  EXPECT_GT(Form->InfoList->topLevelItemCount(), 10);
}

namespace {

// Counts the paints of one widget.
class TPaintCounter : public QObject {
 public:
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

}  // namespace

// The rows go in at once: the list paints the report once, not once a row,
// and says so once it has.
TEST_F(ViewerTest, AReportIsPaintedOnce) {
  PumpUntil([] { return false; }, 100);
  TPaintCounter counter;
  Form->InfoList->viewport()->installEventFilter(&counter);
  QSignalSpy shown(Form.get(), &TMainForm::ReportShown);
  Form->LoadMediaReport(Mp3Fixture());
  ASSERT_GT(Form->InfoList->topLevelItemCount(), 20);
  EXPECT_LE(counter.Paints, 1);  // during the load
  ASSERT_TRUE(PumpUntil([&] { return shown.count() == 1; }, 5000));
  EXPECT_LE(counter.Paints, 2);
  Form->InfoList->viewport()->removeEventFilter(&counter);
}

// The benchmark's seam: the program named a file shows its rows, says so and
// ends there, so that the parent's wait counts the CPU of every thread.
TEST_F(ViewerTest, TheProgramEndsOnceANamedFileIsShownWhenAskedTo) {
  QProcess quorrel;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QUORREL_REPORT_MARK", "exit");
  env.insert("VELVANNE_MESSAGEBOX", "stderr");
  quorrel.setProcessEnvironment(env);
  quorrel.start(qEnvironmentVariable("VV_BIN_DIR") + "/quorrel", {Mp3Fixture()});
  ASSERT_TRUE(quorrel.waitForFinished(20000));
  EXPECT_EQ(quorrel.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(quorrel.exitCode(), 0);
  const QString err = QString::fromUtf8(quorrel.readAllStandardError());
  EXPECT_TRUE(err.contains("report shown after")) << err.toStdString();
}
