// Export as text or CSV through the real dialog, byte for byte.

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <sys/stat.h>

#include "ViewerTestSupport.h"
#include "platform/core/SafeFile.h"
#include "viewer/UnitMain.h"

using namespace viewertest;

namespace {

const QString kText = "Text Files (*.txt)";
const QString kCsv = "CSV Files (*.csv)";

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  // The marker keeps a file that cannot be opened from passing for an empty one.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class ViewerExport : public ViewerTest {
 protected:
  // Fills the list directly, without a media file. Constructing an item with the list as parent
  // appends it, so the rows keep their order and the list owns them.
  void Fill(const TRows& rows) {
    Form->InfoList->clear();
    for (const auto& [field, value] : rows) {
      auto* item = new QTreeWidgetItem(Form->InfoList);
      item->setText(0, field);
      item->setText(1, value);
    }
  }
  // Clicks Export and answers the dialog; whether a dialog came up.
  bool Export(const QString& typed, const QString& filter) {
    bool asked = false;
    // click() returns only after the dialog has closed, so the captured locals are still alive
    // when the answer runs. If no dialog came up, the cancel below drops the answer before they go
    // out of scope.
    WhenModal([&](QWidget* w) {
      asked = true;
      AnswerFileDialog(w, typed, filter);
    });
    Form->ExportBtn->click();
    CancelModalAnswers();
    return asked;
  }
  QStringList Files() const { return QDir(Out.path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); }
  QTemporaryDir Out;
};

const TRows kRows = {
    {"General", ""},
    {"Format", " MPEG Audio"},
    {"Recorded date", " 2024-01-02 10:11:12 UTC"},
    {"Track name", QString::fromUtf8(" Tést: a;b \t")},  // values are trimmed on export
};

}  // namespace

TEST_F(ViewerExport, TextAndCsvByteForByte) {
  const QByteArray text =
      "\xEF\xBB\xBFGeneral:\r\nFormat:MPEG Audio\r\nRecorded date:2024-01-02 10:11:12 UTC\r\n"
      "Track name:T\xC3\xA9st: a;b\r\n";
  // The byte order mark is a literal of its own because a hex escape takes every hex digit that
  // follows: "\xBF" directly before "Field" would be read as \xBFF.
  const QByteArray csv =
      "\xEF\xBB\xBF"
      "Field;Value\r\nGeneral;\r\nFormat;MPEG Audio\r\nRecorded date;2024-01-02 10:11:12 UTC\r\n"
      "Track name;\"T\xC3\xA9st: a;b\"\r\n";
  ASSERT_TRUE(QDir(Out.path()).mkdir("data.v2"));
  const struct {
    QString Filter, Typed, Written;
    QByteArray Bytes;
  } cases[] = {
      {kText, "report", "report.txt", text},  // no extension: the filter's
      {kText, "report2.csv", "report2.csv", csv},  // a typed extension wins
      {kCsv, "sheet.txt", "sheet.txt", text},
      {kCsv, "Upper.CSV", "Upper.CSV", csv},
      {kCsv, "notes.log", "notes.csv", csv},  // any other extension is the filter's
      {kText, "notes.log", "notes.txt", text},
      {kCsv, "data.v2/plain", "data.v2/plain.csv", csv},  // a dot in a folder is no extension
  };
  Fill(kRows);
  // The cases share one folder but write different names, so none of them meets an existing file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed.toStdString());
    ASSERT_TRUE(Export(Out.filePath(c.Typed), c.Filter));
    EXPECT_EQ(ReadAll(Out.filePath(c.Written)), c.Bytes);
  }
  // Sorting is case-sensitive, which puts "Upper.CSV" first. Files() does not look into folders,
  // so data.v2/plain.csv is not listed.
  EXPECT_EQ(Files(), QStringList({"Upper.CSV", "notes.csv", "notes.txt", "report.txt", "report2.csv", "sheet.txt"}));  // nothing else, no leftovers
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(Out.filePath("report.txt")).constData(), &st), 0);
  // umask can only be read by setting it, so the old value is put back at once. With a mask of 022
  // the expected mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // a new file, as any program would make it
  EXPECT_TRUE(Boxes.Boxes.isEmpty() || Boxes.Boxes.last().Text == "not ocnn");
}

TEST_F(ViewerExport, EmptyListAsksNothingAndAHeadingAloneIsOneRow) {
  EXPECT_FALSE(Export(Out.filePath("empty.txt"), kText));
  EXPECT_TRUE(Files().isEmpty());

  Fill({{"Audio", ""}});
  // The heading's empty value still gets its separator, so the row reads "Audio;" and keeps two
  // fields.
  ASSERT_TRUE(Export(Out.filePath("audio.csv"), kCsv));
  EXPECT_EQ(ReadAll(Out.filePath("audio.csv")), QByteArray("\xEF\xBB\xBF" "Field;Value\r\nAudio;\r\n"));
}

// The dialog is given "x.log", which does not exist, so it has no reason to ask about replacing.
// The text filter turns the name into "x.txt", which does exist, and the question must come from
// the viewer itself.
TEST_F(ViewerExport, ChangedExtensionAsksBeforeReplacingAnExistingFile) {
  Fill(kRows);
  const QString existing = Out.filePath("x.txt");
  QFile f(existing);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("keep me");
  f.close();

  // Drops boxes recorded while the window was being set up, so that the count below covers the
  // export alone.
  Boxes.Boxes.clear();
  Boxes.Answer = TMsgResult::No;
  ASSERT_TRUE(Export(Out.filePath("x.log"), kText));
  ASSERT_EQ(Boxes.Boxes.size(), 1);
  EXPECT_EQ(Boxes.Boxes[0].Caption, "Question");
  EXPECT_EQ(Boxes.Boxes[0].Buttons, TMsgButtons::YesNo);
  EXPECT_TRUE(Boxes.Boxes[0].Text.contains(existing));
  EXPECT_EQ(ReadAll(existing), "keep me");

  Boxes.Answer = TMsgResult::Yes;
  ASSERT_TRUE(Export(Out.filePath("x.log"), kText));
  EXPECT_TRUE(ReadAll(existing).startsWith("\xEF\xBB\xBFGeneral:\r\n"));
  EXPECT_EQ(Files(), QStringList({"x.txt"}));
}

TEST_F(ViewerExport, AFailedWriteIsReportedAndLeavesNothing) {
  Fill(kRows);
  Boxes.Boxes.clear();
  {
    FileFault::TScopedFault fault(FileFault::Op::Rename, 1);
    ASSERT_TRUE(Export(Out.filePath("fails.txt"), kText));
    // Without this check the test could not tell a reported rename failure from an error that had
    // another cause.
    EXPECT_TRUE(fault.Fired());
  }
  ASSERT_EQ(Boxes.Boxes.size(), 1);
  EXPECT_EQ(Boxes.Boxes[0].Caption, "Error");
  EXPECT_EQ(Boxes.Boxes[0].Icon, TMsgIcon::Error);
  EXPECT_TRUE(Files().isEmpty());
}

// A report whose title holds the separator and quotes, read back by Python's
// csv module: two fields every row, the title whole.
TEST_F(ViewerExport, CsvReadsAsTwoFieldsARowWhateverTheValuesHold) {
  const QString mp3 = Out.filePath("quoted.mp3");
  // Qualified because inside a test body plain Run finds the member of testing::Test instead.
  viewertest::Run("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1",
                 "-metadata", "title=Rock; Roll \"Live\"", "-c:a", "libmp3lame", "-b:a", "64k", mp3});
  Form->LoadMediaReport(mp3);
  // A report that failed to load would leave too few rows to prove anything about the CSV.
  ASSERT_GT(Form->InfoList->topLevelItemCount(), 5);
  ASSERT_TRUE(Export(Out.filePath("quoted.csv"), kCsv));
  // A failed assert makes Python exit with a non-zero code, which Run reports. The title has to be
  // stored as "Rock; Roll ""Live""", with its quotes doubled, to come back whole. The utf-8-sig
  // encoding strips the byte order mark, which would otherwise stick to "Field", and newline=''
  // leaves the line ends to the csv module.
  const QByteArray checked = viewertest::Run("/usr/bin/python3", {"-c",
      "import csv, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline=''), delimiter=';'))\n"
      "assert rows[0] == ['Field', 'Value'], rows[0]\n"
      "bad = [r for r in rows if len(r) != 2]\n"
      "assert not bad, bad\n"
      "print([r[1] for r in rows if r[0] == 'Track name'][0])\n",
      Out.filePath("quoted.csv")});
  EXPECT_EQ(QString::fromUtf8(checked).trimmed(), QString("Rock; Roll \"Live\""));
}
