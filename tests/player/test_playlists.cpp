// The playlist index and playlist files, and the playlist commands.
#include "MainFormFixture.h"
#include "RunningProgram.h"
#include "player/headless/TestEntry.h"
#include "player/UnitDialogs.h"
#include "player/UnitPlaylistFiles.h"
#include "player/UtilFuncs.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QDirIterator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QLabel>
#include <QPushButton>
#include <QFile>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>
#include <algorithm>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <csignal>
#include <sys/stat.h>

namespace {
// The three bytes are the UTF-8 byte-order mark. Tests put it in front of expected playlist files,
// and take it off again with mid(3), which relies on this length.
QByteArray Bom() { return QByteArray("\xEF\xBB\xBF"); }

// The artist is derived from the title, so a test that sets one can predict the other: title "R5"
// gives "Artist R5". The album, duration, bitrate and the rest are the fixed values from TestEntry
// that WrittenByteForByte spells out.
std::unique_ptr<TPlayItem> Entry(const QString& path, const QString& title, int playCount = 0, int stars = 0) {
  return TestEntry(path, title, "Artist " + title, playCount, stars);
}

// Answers every message box and dialog, recording what was asked.
struct TAnswers {
  std::vector<TMessageBoxRequest> Boxes;
  std::vector<TDialogRequest> Dialogs;
  // A confirmation is accepted unless the test sets another answer first.
  TMsgResult BoxAnswer = TMsgResult::Yes;
  QStringList DialogAnswer;  // empty = cancel
  // Both handlers capture this, so the object must stay where it was built for as long as boxes
  // can appear. The tests declare it before the form, which makes it outlive the form.
  TAnswers() {
    SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      Boxes.push_back(r);
      return BoxAnswer;
    });
    SetDialogHandler([this](const TDialogRequest& r) {
      Dialogs.push_back(r);
      return DialogAnswer;
    });
  }
  // Takes the handlers out again, so that a box opened later does not call into a destroyed
  // object.
  ~TAnswers() {
    SetMessageBoxHandler(nullptr);
    SetDialogHandler(nullptr);
  }
};
}  // namespace

TEST(PlaylistFormat, IndexLinesByFieldCount) {
  // Each line checks one rule. The row is taken from a line of exactly three fields, so B gives 4
  // while A (two fields) and C (four) give -1. D is trimmed at the ends of the line and its "x" is
  // no number; the blank before E's 7 makes that row -1 as well. Quotes belong to the name, and
  // the last line counts without a line break.
  const QByteArray index =
      "A|/p/a.dat\r\n"
      "B|/p/b.dat|4\r\n"
      "C|/p/c.dat|4|extra\r\n"
      "NameOnly\r\n"
      "\r\n"
      "  D|/p/d.dat|x  \r\n"
      "E|/p/e.dat| 7\n"
      "\"F\"|/p/f.dat|-1";
  const TPlaylistFileList files = ParsePlaylistIndex(index);
  const struct {
    const char* name;
    const char* path;
    int row;
  } expected[] = {{"A", "/p/a.dat", -1}, {"B", "/p/b.dat", 4},  {"C", "/p/c.dat", -1},
                  {"D", "/p/d.dat", -1}, {"E", "/p/e.dat", -1}, {"\"F\"", "/p/f.dat", -1}};
  // Stops the test on a wrong count, because the loop below indexes expected by the position in
  // files.
  ASSERT_EQ(files.size(), std::size(expected));
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i]->Name, QString(expected[i].name)) << i;
    EXPECT_EQ(files[i]->PlaylistFile, QString(expected[i].path)) << i;
    EXPECT_EQ(files[i]->CurrentItemIndex, expected[i].row) << i;
  }
}

TEST(PlaylistFormat, EntryAndQueueLines) {
  QByteArray file = Bom();
  // Row 3 does not exist yet when this line is read, so queue numbers can be checked against the
  // entries only once the whole file has been read.
  file += "#3\r\n";  // before the entries it names
  for (int i = 0; i < 9; ++i) file += QString("/m/%1.mp3|Ar|Al|T%1|00:00:01.000|1 kb/s|1|C|8000|5|2\r\n").arg(i).toUtf8();
  file +=
      "/m/nine.mp3|Ar|Al|Nine|d|b|c|k|s\r\n"            // 9 fields: counters 0
      "/m/ten.mp3|Ar|Al|Ten|d|b|c|k|s|6\r\n"            // 10 fields: the tenth is ignored
      "/m/eleven.mp3|Ar|Al|Eleven|d|b|c|k|s|x|3\r\n"    // 11 fields, tenth not a number
      "/m/short.mp3|Ar|Al|Short|d|b|c|k\r\n"            // 8 fields: skipped
      "#7\r\n##8\r\n# 2\r\n#7\r\n#99\r\n#-1\r\n#x\r\n#1|x\r\n"
      "not an entry\r\n";
  TPlayItemList items;
  TQueueList queue;
  ParsePlaylistFile(file, items, queue);
  // Nine generated entries and the lines with nine, ten and eleven fields make twelve. The line
  // with eight fields and the one without separators add nothing and do not stop the reading.
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[0]->Title(), QString("T0"));
  EXPECT_EQ(items[0]->PlayCount, 5);
  EXPECT_EQ(items[0]->Stars, 2);
  EXPECT_EQ(items[9]->Title(), QString("Nine"));
  EXPECT_EQ(items[9]->SampleRate(), QString("s"));
  EXPECT_EQ(items[9]->PlayCount, 0);
  EXPECT_EQ(items[10]->PlayCount, 0);
  EXPECT_EQ(items[10]->Stars, 0);
  EXPECT_EQ(items[11]->PlayCount, 0);
  // The two counters are read independently: "x" leaves the play count at 0 and the 3 after it
  // still becomes the stars.
  EXPECT_EQ(items[11]->Stars, 3);
  // Repeats and numbers that name no row are dropped.
  EXPECT_EQ(queue, (TQueueList{3, 7, 8, 2}));
}

TEST(PlaylistFormat, WrittenByteForByte) {
  TPlayItemList items;
  items.push_back(Entry("/music/Ä b.flac", "\"Quoted\" title", 3, 1));
  items.push_back(Entry("/music/two.mp3", "Two"));
  // Not in row order on purpose: the queue is a playing order and must be written and read back as
  // it stands.
  const TQueueList queue{1, 0};
  const QByteArray expected = Bom() +
                              "/music/Ä b.flac|Artist \"Quoted\" title|Album|\"Quoted\" title|00:03:01.250|320 kb/s|2 "
                              "channels|MPEG-1 Audio layer 3|44100|3|1\r\n"
                              "/music/two.mp3|Artist Two|Album|Two|00:03:01.250|320 kb/s|2 channels|MPEG-1 Audio layer "
                              "3|44100|0|0\r\n"
                              "#1\r\n#0\r\n";
  const QByteArray written = FormatPlaylistFile(items, queue);
  EXPECT_EQ(written, expected);
  // An empty playlist is still a file with the mark in it, not an empty file.
  EXPECT_EQ(FormatPlaylistFile({}, {}), Bom());

  TPlayItemList back;
  TQueueList backQueue;
  // Reads the same bytes back, which shows that the quotes and the non-ASCII path need no escaping
  // to survive the round trip.
  ParsePlaylistFile(written, back, backQueue);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]->Title(), QString("\"Quoted\" title"));
  EXPECT_EQ(back[0]->FullFileName(), QString("/music/Ä b.flac"));
  EXPECT_EQ(backQueue, queue);

  TPlaylistFileList files;
  // The doubled slash is what the program itself puts between the profile folder and the file
  // name. The index writer has to keep the path as it is.
  files.push_back(std::make_unique<TPlaylistFile>(TPlaylistFile{"Default", "/p//playlist.dat", -1}));
  files.push_back(std::make_unique<TPlaylistFile>(TPlaylistFile{"Rock", "/p//{A}.dat", 12}));
  // The index is written without a byte-order mark, unlike the playlist files, and a row of -1 is
  // written out and not left off.
  EXPECT_EQ(FormatPlaylistIndex(files), QByteArray("Default|/p//playlist.dat|-1\r\nRock|/p//{A}.dat|12\r\n"));
}

TEST(PlaylistFormat, ByteOrderMarksAndLineBreaks) {
  // The three line breaks in use, CR LF, LF and a lone CR, each end one of the lines.
  const QString text = QString::fromUtf8("Ä|/p/ä.dat|1\r\nB|/p/b.dat|2\nC|/p/c.dat|3\rD|/p/d.dat|4\r\n");
  QByteArray le("\xFF\xFE"), be("\xFE\xFF");
  // Splits each UTF-16 unit into its two bytes, low byte first for one file and high byte first
  // for the other: "Ä" (U+00C4) becomes C4 00 and 00 C4.
  for (QChar c : text) {
    le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
  }
  // The same text in four encodings, one of them UTF-8 without a mark, must give the same four
  // playlists.
  for (const QByteArray& bytes : {text.toUtf8(), Bom() + text.toUtf8(), le, be}) {
    const TPlaylistFileList files = ParsePlaylistIndex(bytes);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0]->Name, QString::fromUtf8("Ä"));
    EXPECT_EQ(files[0]->PlaylistFile, QString::fromUtf8("/p/ä.dat"));
    // The fourth line follows the lone CR, so its row is right only if that CR ended the line
    // before it.
    EXPECT_EQ(files[3]->CurrentItemIndex, 4);
  }
  // An empty line in the middle is kept, but the break at the end of the text does not start
  // another line.
  EXPECT_EQ(DecodeLines("a\r\n\r\nb\r\n"), (QStringList{"a", "", "b"}));
  // Each separator or break character becomes one blank, so CR LF leaves two.
  EXPECT_EQ(StorableText("a|b\r\nc"), QString("a b  c"));
}

namespace {
// The format's reading rules over decoded text, line by line: what the
// byte parser must give.
void ReferenceParse(const QByteArray& bytes, TPlayItemList& items, TQueueList& queue) {
  // Queue numbers are held back here until the entries are complete, since a "#" line may stand
  // before the entry it names.
  TQueueList rows;
  for (const QString& line : DecodeLines(bytes)) {
    const QStringList f = SplitFields(line);
    // The number of fields decides what a line is: nine or more make an entry, a single one that
    // starts with "#" names a queue row, and other lines are passed over.
    if (f.size() >= 9) {
      auto e = std::make_unique<TPlayItem>();
      e->SetFullFileName(f[0]);
      e->SetArtist(f[1]);
      e->SetAlbum(f[2]);
      e->SetTitle(f[3]);
      e->SetDurationStr(f[4]);
      e->SetBitrate(f[5]);
      e->SetChannels(f[6]);
      e->SetCodec(f[7]);
      e->SetSampleRate(f[8]);
      int32_t v = 0;
      // Both counters need at least eleven fields, so with ten fields the tenth is ignored.
      // Assigning only after a successful conversion leaves the counter at its initial value when
      // the text is no number.
      if (f.size() > 10 && TryStrToInt(f[9], v)) e->PlayCount = v;
      if (f.size() > 10 && TryStrToInt(f[10], v)) e->Stars = v;
      items.push_back(std::move(e));
    } else if (f.size() == 1 && f[0].startsWith('#')) {
      int32_t row = 0;
      // Works on a copy because remove changes the string. Every "#" goes and blanks are trimmed
      // after that, so "##2" and "# 2" both name row 2.
      if (TryStrToInt(Trim(QString(f[0]).remove('#')), row)) rows.push_back(row);
    }
  }
  // Checks against the final number of entries and keeps the first of several equal numbers: with
  // 12 entries, 3 7 8 2 7 99 -1 becomes 3 7 8 2.
  for (int32_t row : rows)
    if (row >= 0 && row < int32_t(items.size()) && std::find(queue.begin(), queue.end(), row) == queue.end())
      queue.push_back(row);
}

// The values stand in the order of the file's fields with the counters last. TextFormat depends on
// this, as it joins them with "|" to form a line. The comment text of an entry is not among them,
// so comparisons made with this do not cover it.
QStringList Fields(const TPlayItem& e) {
  return {e.FullFileName(), e.Artist(), e.Album(), e.Title(), e.DurationStr(), e.Bitrate(), e.Channels(),
          e.Codec(), e.SampleRate(), QString::number(e.PlayCount), QString::number(e.Stars)};
}
}  // namespace

TEST(PlaylistFormat, LargeListReadsAsTheLineRulesSay) {
  // Tricky lines, mixed into a long generated list.
  const QList<QByteArray> tricky = {
      "/m/crlf.mp3|A|B|T|d|b|c|k|s|1|2\r\n",
      "/m/lf.mp3|A|B|T|d|b|c|k|s|1|2\n",
      "/m/cr.mp3|A|B|T|d|b|c|k|s|1|2\r",
      "/m/empty.mp3||||||||\r\n",                             // empty fields
      "|||||||||\r\n",                                        // nothing but separators
      "  /m/blanks.mp3 | A | B | T |d|b|c|k| s \t\r\n",       // trimmed at the ends only
      "/m/\xC3\x84\xC3\xB6 \xE2\x82\xAC.mp3|\xE6\x97\xA5\xE6\x9C\xAC|\xF0\x9F\x8E\xB5|\xC3\xA9t\xC3\xA9|d|b|c|k|s\r\n",
      "\xEF\xBB\xBF/m/bom-inside.mp3|A|B|T|d|b|c|k|s\r\n",    // a second mark is data
      "/m/counters.mp3|A|B|T|d|b|c|k|s| 7 |+3\r\n",
      "/m/bad.mp3|A|B|T|d|b|c|k|s|x|99999999999\r\n",
      "/m/twelve.mp3|A|B|T|d|b|c|k|s|1|2|3\r\n",
      "/m/short.mp3|A|B|T|d|b|c|k\r\n",
      "\"quoted|A|B|\"T\"|d|b|c|k|s\r\n",
      "#0\r\n", "# 1\r\n", "##2\r\n", "#x\r\n", "#3|y\r\n", "\r\n", "\x01\x02\r\n",
  };
  // The mark is put in front here so that the loop over both forms below can cut it off again for
  // the second pass.
  QByteArray file = Bom();
  for (int i = 0; i < 10000; ++i) {
    // Puts one tricky line before every 50th generated one. With 10,000 rows and 20 tricky lines,
    // each is used ten times, at different places in the file.
    if (i % 50 == 0) file += tricky[(i / 50) % tricky.size()];
    // Rows differ in most fields, so a mixed-up row shows. Row 1234 is Artist 12, Album 123, Song
    // 1234, lasting 00:04:12.234 at 141 kb/s, with play count 2 and 4 stars.
    file += QString("/home/u/Music/Artist %1/Album %2/%3 - Song %3.mp3|Artist %1|Album %2|Song %3|00:0%4:1%5.%6|%7 "
                    "kb/s|2|MPEG Audio|44100|%8|%9\r\n")
                .arg(i / 100).arg(i / 10).arg(i).arg(i % 10).arg(i % 7).arg(i % 1000, 3, 10, QChar('0'))
                .arg(128 + i % 37).arg(i % 11).arg(i % 6)
                .toUtf8();
  }
  // The second pass is the same file without its byte-order mark; both must read alike.
  for (const QByteArray& bytes : {file, file.mid(3)}) {
    TPlayItemList items, expected;
    TQueueList queue, expectedQueue;
    ParsePlaylistFile(bytes, items, queue);
    // Fills a second pair of lists by the slow rules, which serve as the expected result for the
    // byte parser.
    ReferenceParse(bytes, expected, expectedQueue);
    ASSERT_EQ(items.size(), expected.size());
    // The generated rows alone make exactly 10,000, so more than that shows that tricky lines were
    // read as entries too. Without it, two parsers that both dropped them would still agree.
    ASSERT_GT(items.size(), 10000u);
    // ASSERT and not EXPECT, so that a shifted list reports its first wrong row and not thousands.
    for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(Fields(*items[i]), Fields(*expected[i])) << "row " << i;
    EXPECT_EQ(queue, expectedQueue);
    // Written back, the same bytes come out again.
    TPlayItemList again;
    TQueueList againQueue;
    // Formats what was read and parses it again. Fields that were trimmed or replaced on the first
    // reading must be stable from then on.
    ParsePlaylistFile(FormatPlaylistFile(items, queue), again, againQueue);
    ASSERT_EQ(again.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(Fields(*again[i]), Fields(*items[i])) << "row " << i;
  }
  // The non-ASCII line keeps its characters.
  TPlayItemList one;
  TQueueList none;
  // Index 6 is the line with two-, three- and four-byte UTF-8 characters. A tricky line added
  // before it moves that index.
  ParsePlaylistFile(Bom() + tricky[6], one, none);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]->FullFileName(), QString::fromUtf8("/m/Äö €.mp3"));
  EXPECT_EQ(one[0]->Album(), QString::fromUtf8("🎵"));
}

TEST(PlaylistFormat, EntryTextsKeepWhatWasSet) {
  using T = TPlayItem::TText;
  // A decoder may take a leading U+FEFF for a byte-order mark and drop it. This text starts with
  // two of them, so losing even one changes the value.
  const QString bomFirst = QString(QChar(0xFEFF)) + QChar(0xFEFF) + "x";
  // In UTF-8 each of these characters takes two bytes, 140,000 in all, well past the 65,535 that a
  // 16-bit offset can hold.
  const QString wide(70000, QChar(u'é'));  // past 16-bit offsets
  const struct {
    const char* name;
    QString value;
  } cases[] = {{"ascii", "Song"},
               {"umlauts", QString::fromUtf8("Ärger über €")},
               {"astral", QString::fromUtf8("🎵 Lied")},
               {"byte-order marks first", bomFirst},
               {"nul inside", QString("a") + QChar(0) + "b"},
               {"bar", "a|b"},
               {"wide", wide}};
  for (const auto& c : cases) {
    // Tries the value in each text of the entry in turn and reads back every text each time, so
    // that a change of one that moves or cuts a neighbour is found.
    for (int f = 0; f < TPlayItem::kTextCount; ++f) {
      TPlayItem e;
      // These two are set before the value under test, so that there are other texts it could
      // damage. When f is one of them, the value replaces it.
      e.SetText(T::Comment, "comment");
      e.SetText(T::FullFileName, "/m/a.mp3");
      e.SetText(T(f), c.value);
      for (int g = 0; g < TPlayItem::kTextCount; ++g) {
        // The test for g == f has to come first, because f may itself be the comment or the file
        // name. Texts that were not set must read as empty.
        const QString want = g == f                      ? c.value
                             : g == int(T::Comment)      ? QString("comment")
                             : g == int(T::FullFileName) ? QString("/m/a.mp3")
                                                         : QString();
        ASSERT_EQ(e.Text(T(g)), want) << c.name << " set " << f << " read " << g;
      }
      const TPlayItem copy = e;
      EXPECT_EQ(copy.Text(T(f)), c.value) << c.name;
      // A further copy to move from, since copy is const and cannot give up its contents.
      TPlayItem source = copy;
      const TPlayItem moved = std::move(source);
      EXPECT_EQ(moved.Text(T(f)), c.value) << c.name;
      EXPECT_TRUE(source.Text(T(f)).isEmpty()) << c.name;  // what a moved-from entry reads
      // Emptied again, the others stay.
      e.SetText(T(f), QString());
      EXPECT_TRUE(e.Text(T(f)).isEmpty()) << c.name;
      // When f is the comment, the line above has just emptied it, and there is nothing left to
      // compare.
      if (f != int(T::Comment)) {
        EXPECT_EQ(e.Comment(), QString("comment")) << c.name;
      }
    }
  }
  // A lone surrogate is stored as every UTF-8 writer writes it.
  TPlayItem e;
  // The unit 0xD800 is the first half of a pair and "x" is not the second, so it has no UTF-8
  // form. It reads back as "?" and the character after it is kept.
  e.SetTitle(QString(QChar(0xD800)) + "x");
  EXPECT_EQ(e.Title(), QString("?x"));
}

namespace {
// The file as the line-by-line writer of QStrings wrote it.
QByteArray TextFormat(const TPlayItemList& items, const TQueueList& queue) {
  // Builds the file the plain way, as text lines that are encoded at the end. FormatPlaylistFile
  // must produce the same bytes.
  QStringList lines;
  for (const auto& e : items) lines.append(Fields(*e).join('|'));
  for (int32_t row : queue) lines.append("#" + QString::number(row));
  return EncodeLines(lines, true);
}

// A failed ASSERT leaves only this helper, not the calling test, so the caller goes on to its own
// checks after it.
void ExpectSameEntries(const TPlayItemList& items, const TPlayItemList& expected, const char* what) {
  ASSERT_EQ(items.size(), expected.size()) << what;
  for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(Fields(*items[i]), Fields(*expected[i])) << what << " row " << i;
}
}  // namespace

TEST(PlaylistFormat, BytesThatAreNotUtf8ReadAndSaveAsText) {
  QByteArray file = Bom();
  // One case for each way to break UTF-8: a lead byte without its follower, an encoded surrogate,
  // a byte that cannot occur, a value above U+10FFFF, an overlong "/", and a three-byte character
  // cut short.
  const QList<QByteArray> broken = {"\xC3(", "\xED\xA0\x80", "\xFF", "\xF4\x90\x80\x80", "\xC0\xAF", "ok\xE2\x82"};
  // Each broken piece stands in the path, in the artist of the line before it and at the end of a
  // title. In the last two places the "|" follows at once, and the parser must not swallow it as
  // part of the damaged character.
  for (int i = 0; i < broken.size(); ++i)
    file += "/m/" + broken[i] + ".mp3|" + broken[(i + 1) % broken.size()] + "|Al|T\xC3\xA4" + broken[i] +
            "|d|b|c|k|s|1|2\r\n";
  TPlayItemList items, expected;
  TQueueList queue, expectedQueue;
  ParsePlaylistFile(file, items, queue);
  ReferenceParse(file, expected, expectedQueue);
  ExpectSameEntries(items, expected, "broken");
  // The replacement characters must be the same on the way out as well, so saving such a file
  // gives what the text route gives.
  EXPECT_EQ(FormatPlaylistFile(items, queue), TextFormat(expected, expectedQueue));
}

TEST(PlaylistFormat, FileInPiecesReadsAsWhole) {
  QByteArray utf8 = Bom();
  // All three line breaks occur: row 3 ends with LF, row 6 with CR, and rows such as 4 that are
  // not multiples of 3 with CR LF.
  for (int i = 0; i < 300; ++i)
    utf8 += QString("/m/%1 \u00e4.mp3|A%1|B|T|d|b|c|k|s|%2|1%3")
                .arg(i)
                .arg(i % 4)
                .arg(i % 3 ? "\r\n" : i % 2 ? "\n" : "\r")
                .toUtf8();
  // The last entry has no break after it, so a reader that is fed in pieces can complete it only
  // when told that the input has ended.
  utf8 += "#2\r\n#1\r\n/m/last.mp3|A|B|T|d|b|c|k|s";  // no final line break
  const QString text = QString::fromUtf8(utf8.mid(3));
  QByteArray le("\xFF\xFE"), be("\xFE\xFF");
  for (QChar c : text) {
    le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
  }
  // The last two inputs are no more than the start of a file: two of the three bytes of the UTF-8
  // mark, and a UTF-16 mark with no text after it.
  for (const QByteArray& file : {utf8, utf8.mid(3), le, be, QByteArray("\xEF\xBB"), QByteArray("\xFF\xFE")}) {
    TPlayItemList expected;
    TQueueList expectedQueue;
    ReferenceParse(file, expected, expectedQueue);
    // A piece of one byte cuts through every mark, every CR LF pair, every multi-byte character
    // and every UTF-16 unit. The largest size is bigger than these files, so it passes each one in
    // a single call.
    for (qsizetype piece : {1, 2, 3, 5, 64, 1 << 16}) {
      TPlayItemList items;
      TQueueList queue;
      // The reader is given the two lists when it is built and fills them as it goes, so each
      // piece size needs fresh lists and a reader of its own.
      TPlaylistFileReader reader(items, queue);
      // The last piece is cut to what is left, as first() must not ask for more bytes than the
      // view holds.
      for (qsizetype at = 0; at < file.size(); at += piece)
        reader.Add(QByteArrayView(file).sliced(at).first(std::min(piece, file.size() - at)));
      // Needed before the results are looked at: a last line without a break is still open until
      // this call.
      reader.Finish();
      ExpectSameEntries(items, expected, "pieces");
      EXPECT_EQ(queue, expectedQueue) << piece;
    }
  }
}

namespace {
// The first playlist's rows (file names) and queue, as saved in a profile.
struct TSavedList {
  QStringList Rows;
  TQueueList Queue;
  // The defaulted comparison covers rows and queue, and also supplies the != that the polling loop
  // below uses.
  bool operator==(const TSavedList&) const = default;
};

// Reads the files directly, with no help from the running window, by following the path in the
// first index line. An index without playlists gives an empty value, which equals none of the
// states waited for.
TSavedList SavedFirstList(const QString& profile) {
  TSavedList saved;
  const TPlaylistFileList files = ParsePlaylistIndex(FileBytes(profile + "playlists.dat"));
  if (files.empty()) return saved;
  TPlayItemList items;
  ParsePlaylistFile(FileBytes(files[0]->PlaylistFile), items, saved.Queue);
  for (const auto& e : items) saved.Rows << QFileInfo(e->FullFileName()).fileName();
  return saved;
}

// GoogleTest finds this by its name and prints the state in failure messages with it, where it
// would otherwise show raw bytes.
void PrintTo(const TSavedList& s, std::ostream* os) {
  *os << s.Rows.join(",").toStdString() << " queue";
  for (int32_t q : s.Queue) *os << ' ' << q;
}

// Goes through the selection model and not through clicks. The old selection is cleared once, then
// each row is added, so several rows can be selected together.
void SelectTrackRows(TMainForm& form, std::initializer_list<int> rows) {
  QItemSelectionModel* selection = form.PlayList->selectionModel();
  selection->clearSelection();
  for (int r : rows) selection->select(form.PlayListItems->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}
}  // namespace

// The window of the test below, in a process of its own: an import, a
// drag, a removal and a queue change, each reported on standard error; the
// next one waits for the parent's "go" file.
TEST(PlaylistStore, DISABLED_WindowToBeKilled) {
  const QString dir = qEnvironmentVariable("VV_KILLED_DIR");
  // Without the parent's variables there is nothing to work on, so a run that includes disabled
  // tests passes over this one.
  if (dir.isEmpty()) GTEST_SKIP();
  TestApp();
  // Set before the window is built, so that the child uses the program folder of the parent's test
  // install.
  SetProgramFolder(qEnvironmentVariable("VV_KILLED_BIN"));
  TAnswers answers;
  // The dialog handler hands this path to the import command, which takes the place of choosing a
  // file.
  answers.DialogAnswer = {dir + "/in.ppf"};
  TMainForm form;
  form.show();
  form.MusicViewClick();
  const auto shown = [&](int step) {
    // The parent looks for this text including the line break, and reads it through a pipe, so it
    // is flushed at once. No "go4" is ever written, which means that the process is still waiting
    // here when it is killed.
    std::fprintf(stderr, "shown %d\n", step);
    std::fflush(stderr);
    WaitFor([&] { return QFile::exists(dir + QString("/go%1").arg(step)); }, 60000);
  };
  form.L1Click();
  shown(1);
  // The drag follows the order of a real one: select, start, drop, end. Row 0 is dropped on the
  // middle of row 3, so a b c d becomes b c d a. The drop point comes from the view, which
  // therefore has to be shown by then.
  SelectTrackRows(form, {0});
  ASSERT_TRUE(form.PlayListStartDrag());
  form.PlayListDragDrop(form.PlayList->visualRect(form.PlayListItems->index(3, 0)).center());
  form.TrackList().PlayListEndDrag();
  shown(2);
  // After the drag, row 1 is "c", so its removal leaves b d a.
  SelectTrackRows(form, {1});
  form.R2Click();
  shown(3);
  // Queues "b" and "a", which gives the queue rows 0 and 2 that the parent expects.
  SelectTrackRows(form, {0, 2});
  form.A2Click();
  shown(4);
}

TEST(PlaylistStore, WhatTheWindowShowedSurvivesAKill) {
  TestApp();
  TTestInstall install;
  QTemporaryDir dir;
  QByteArray ppf = Bom();
  for (const char* name : {"a", "b", "c", "d"})
    ppf += QString("/m/%1.mp3|Ar|Al|%1|00:00:01.000|1 kb/s|1|C|8000\r\n").arg(name).toUtf8();
  WriteBytes(dir.path() + "/in.ppf", ppf);
  QProcessEnvironment env = install.Environment();
  env.insert("VV_KILLED_DIR", dir.path());
  env.insert("VV_KILLED_BIN", install.Bin());
  QProcess child;
  child.setProcessEnvironment(env);
  // Starts this same test binary again with a filter for the one test above. GoogleTest skips
  // tests whose names begin with DISABLED_ unless the second argument is given.
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=PlaylistStore.DISABLED_WindowToBeKilled", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.waitForStarted(5000));
  const QString profile = install.Config() + "/Velvanne/";
  // What the files must hold after each step; step n is compared with element n - 1.
  const TSavedList states[] = {
      {{"a.mp3", "b.mp3", "c.mp3", "d.mp3"}, {}},  // imported
      {{"b.mp3", "c.mp3", "d.mp3", "a.mp3"}, {}},  // the first row dragged to the last
      {{"b.mp3", "d.mp3", "a.mp3"}, {}},           // the second row removed
      {{"b.mp3", "d.mp3", "a.mp3"}, {0, 2}},       // two rows queued
  };
  // Output is collected over all the steps, so a line that arrives together with an earlier one is
  // not lost to the next wait.
  QString err;
  const auto waitForLine = [&](const QString& line) {
    QElapsedTimer t;
    t.start();
    // Ends on the line, after 30 seconds, or when the child has stopped, so that a crash is
    // reported soon and not after the full time.
    while (!err.contains(line) && t.elapsed() < 30000 && child.state() != QProcess::NotRunning) {
      child.waitForReadyRead(50);
      err += QString::fromUtf8(child.readAllStandardError());
    }
    return err.contains(line);
  };
  for (int step = 1; step <= 3; ++step) {
    ASSERT_TRUE(waitForLine(QString("shown %1\n").arg(step))) << err.toStdString();
    // Saved within a moment, with no add command and no exit.
    QElapsedTimer t;
    t.start();
    while (SavedFirstList(profile) != states[step - 1] && t.elapsed() < 5000) QThread::msleep(20);
    // Compared once more after the polling, so that a timeout fails with both states printed.
    EXPECT_EQ(SavedFirstList(profile), states[step - 1]) << step;
    // Lets the child make its next change. Written only after the state was looked for on disk, so
    // one state cannot be hidden by the one after it.
    WriteBytes(dir.path() + QString("/go%1").arg(step), "");
  }
  // Killed at once after the last change: that change or the one before
  // (two changes in a row wait up to a quarter second).
  ASSERT_TRUE(waitForLine("shown 4\n")) << err.toStdString();
  // This kill cannot be caught, so no closing code gets to save what the window still held.
  child.kill();
  child.waitForFinished(5000);
  const TSavedList afterKill = SavedFirstList(profile);
  EXPECT_TRUE(afterKill == states[3] || afterKill == states[2]) << ::testing::PrintToString(afterKill);

  // The next start shows them (and keeps them at its close).
  TRunningProgram next(install.Program(), install.Environment(), {}, {}, 5000);
  ASSERT_TRUE(next.Started());
  ASSERT_TRUE(next.WaitForLine("window shown", 20000)) << next.Err().toStdString();
  ASSERT_GE(next.Terminate(10000), 0);
  // The program has now loaded the files and closed normally in between, and neither may change
  // the rows or the queue.
  EXPECT_EQ(SavedFirstList(profile), afterKill);
}

TEST(PlaylistStore, FirstStartMakesTheDefaultPlaylist) {
  TMainFormFixture f;
  const QString profile = f.Profile();
  // Profile() already ends with a slash, so this path has two. The index holds it in exactly this
  // form, which is why the comparison below needs it.
  const QString playlist = profile + "/playlist.dat";
  EXPECT_EQ(FileBytes(profile + "playlists.dat"), ("Default|" + playlist + "\r\n").toUtf8());
  EXPECT_TRUE(QFile::exists(playlist));
  // The file is created empty at the start; the byte-order mark comes with the save at the close.
  EXPECT_EQ(QFileInfo(playlist).size(), 0);
  EXPECT_EQ(f.Form().Playlists().Files().size(), 1u);
  EXPECT_EQ(f.Form().StatusPanel0->text(), QString("0 files / Default"));
  f.CloseForm();
  EXPECT_EQ(FileBytes(playlist), Bom());
  // Exit leaves the index as it was.
  EXPECT_EQ(FileBytes(profile + "playlists.dat"), ("Default|" + playlist + "\r\n").toUtf8());
}

TEST(PlaylistStore, LoadsEveryPlaylistWithItsQueueAndSavesThemUnchanged) {
  QByteArray rock, jazz;
  // The fixture calls this with the profile folder before the form exists, so the form finds these
  // files at its start. The bytes are kept in rock and jazz for the comparison after the close.
  auto prepare = [&](const QString& profile) {
    TPlayItemList a, b;
    for (int i = 0; i < 6; ++i) a.push_back(Entry(QString("/r/%1.mp3").arg(i), QString("R%1").arg(i), i));
    b.push_back(Entry("/j/0.flac", "J0"));
    rock = FormatPlaylistFile(a, {5, 2});
    jazz = FormatPlaylistFile(b, {0});
    WriteBytes(profile + "rock.dat", rock);
    WriteBytes(profile + "jazz.dat", jazz);
    // Three cases: a playlist with a stored row, one whose line has no row, and one whose file
    // does not exist.
    WriteBytes(profile + "playlists.dat",
               ("Rock|" + profile + "/rock.dat|3\r\nJazz|" + profile + "/jazz.dat\r\nGone|" + profile +
                "/gone.dat|0\r\n")
                   .toUtf8());
  };
  TMainFormFixture f(prepare);
  TMainForm& form = f.Form();
  ASSERT_EQ(form.Playlists().Files().size(), 3u);
  ASSERT_EQ(form.Playlists().Lists().size(), 3u);
  ASSERT_EQ(form.Playlists().Queues().size(), 3u);
  EXPECT_EQ(form.Playlists().Lists()[0]->size(), 6u);
  EXPECT_EQ(*form.Playlists().Queues()[0], (TQueueList{5, 2}));
  EXPECT_EQ(*form.Playlists().Queues()[1], (TQueueList{0}));
  // The shown playlist's row comes from the settings (none stored here).
  EXPECT_EQ(form.Playlists().Files()[0]->CurrentItemIndex, -1);
  EXPECT_EQ(form.Playlists().Files()[1]->CurrentItemIndex, -1);
  EXPECT_EQ(form.Playlists().Files()[2]->CurrentItemIndex, 0);
  // A missing file does not drop its playlist: the list is empty, the file is created, and it
  // receives its mark at the close.
  EXPECT_TRUE(form.Playlists().Lists()[2]->empty());
  EXPECT_EQ(QFileInfo(f.Profile() + "gone.dat").size(), 0);
  auto* view = f.Find<QTreeView>("PlaylistView");
  ASSERT_EQ(view->model()->rowCount(), 3);
  EXPECT_EQ(view->model()->index(2, 0).data().toString(), QString("3."));
  EXPECT_EQ(view->model()->index(2, 1).data().toString(), QString("Gone"));

  // The settings hold no playlist index: the first playlist is shown.
  SelectListRow(form.PlaylistView, 0);
  form.PlaylistViewClick();
  EXPECT_EQ(form.Playlists().SelectedIndex(), 0);
  EXPECT_EQ(form.PlayListItems->rowCount(), 6);
  EXPECT_EQ(form.QueueListItems->rowCount(), 2);
  // The number shown counts from 1, so index 1 reads "2.".
  EXPECT_EQ(form.PlayListItems->index(1, 0).data().toString(), QString("2. Artist R1"));
  // The queue view follows the stored order 5, 2, so its first row is entry 5 and not entry 2.
  EXPECT_EQ(form.QueueListItems->index(0, 0).data().toString(), QString("Artist R5 - Album - R5"));
  EXPECT_EQ(form.StatusPanel0->text(), QString("6 files / Rock"));
  f.CloseForm();
  // Loading and saving without a change must give back the same bytes, including the order of the
  // queue.
  EXPECT_EQ(FileBytes(f.Profile() + "rock.dat"), rock);
  EXPECT_EQ(FileBytes(f.Profile() + "jazz.dat"), jazz);
  EXPECT_EQ(FileBytes(f.Profile() + "gone.dat"), Bom());
}

TEST(PlaylistStore, AnIndexWithoutPlaylistsGetsTheDefaultOne) {
  // The line has a single field and so names no playlist, which is treated like an index with
  // nothing in it.
  TMainFormFixture f([](const QString& profile) { WriteBytes(profile + "playlists.dat", "no playlist here\r\n"); });
  ASSERT_EQ(f.Form().Playlists().Files().size(), 1u);
  EXPECT_EQ(f.Form().Playlists().Files()[0]->Name, QString("Default"));
  EXPECT_EQ(f.Form().Playlists().SelectedIndex(), 0);
  // The index is written back at once. This one has the row field, which the index of a first
  // start lacks.
  EXPECT_EQ(FileBytes(f.Profile() + "playlists.dat"), ("Default|" + f.Profile() + "/playlist.dat|-1\r\n").toUtf8());
}

TEST(PlaylistStore, CreateRenameAndRemove) {
  TAnswers answers;
  auto prepare = [](const QString& profile) {
    QByteArray index;
    for (int i = 0; i < 3; ++i) {
      TPlayItemList items;
      for (int k = 0; k < 4; ++k) items.push_back(Entry(QString("/p%1/%2.mp3").arg(i).arg(k), QString::number(k)));
      // Playlist i gets the queue {i} and paths that start with /p and its number. After a removal
      // this shows whether a list or queue has moved to the wrong playlist.
      WriteBytes(profile + QString("p%1.dat").arg(i), FormatPlaylistFile(items, {TQueueList{i}}));
      index += QString("P%1|%2/p%1.dat|-1\r\n").arg(i).arg(profile).toUtf8();
    }
    WriteBytes(profile + "playlists.dat", index);
  };
  TMainFormFixture f(prepare);
  TMainForm& form = f.Form();

  // A cancelled dialog still creates the playlist under the offered name.
  form.AddPlaylistBtn->click();
  ASSERT_EQ(answers.Dialogs.size(), 1u);
  EXPECT_EQ(answers.Dialogs[0].Caption, QString("New playlist name"));
  EXPECT_EQ(answers.Dialogs[0].Prompt, QString("Name"));
  // With three playlists the offered number is 3, which is also the index that the new playlist
  // gets.
  EXPECT_EQ(answers.Dialogs[0].Value, QString("Playlist3"));
  ASSERT_EQ(form.Playlists().Files().size(), 4u);
  const QString created = form.Playlists().Files()[3]->PlaylistFile;
  EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(f.Profile()) +
                                 "/\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\.dat$")
                  .match(created)
                  .hasMatch())
      << created.toStdString();
  EXPECT_EQ(FileBytes(created), Bom());
  EXPECT_EQ(form.Playlists().SelectedIndex(), 3);
  EXPECT_EQ(form.PlayListItems->rowCount(), 0);
  EXPECT_EQ(form.StatusPanel0->text(), QString("0 files / Playlist3"));
  // Written right after the creation, not at the close, with no row selected.
  EXPECT_TRUE(FileBytes(f.Profile() + "playlists.dat").endsWith(("Playlist3|" + created + "|-1\r\n").toUtf8()));

  // Rename (a name the index cannot hold: see the next test).
  answers.DialogAnswer = {"Best Of"};
  SelectListRow(form.PlaylistView, 1);
  form.RenamePlaylistBtn->click();
  EXPECT_EQ(form.Playlists().Files()[1]->Name, QString("Best Of"));
  EXPECT_EQ(form.Playlists().SelectedIndex(), 1);
  EXPECT_EQ(f.Find<QTreeView>("PlaylistView")->model()->index(1, 1).data().toString(), QString("Best Of"));
  EXPECT_TRUE(FileBytes(f.Profile() + "playlists.dat").contains("\r\nBest Of|"));

  // A name in use is refused, in any spelling the index would read back
  // the same; a playlist keeps its own name.
  const QByteArray indexBefore = FileBytes(f.Profile() + "playlists.dat");
  for (const char* taken : {"P0", " P0 ", "Best Of", "Playlist3"}) {
    answers.Boxes.clear();
    answers.DialogAnswer = {taken};
    SelectListRow(form.PlaylistView, 1);
    form.RenamePlaylistBtn->click();
    // "Best Of" is the name this playlist already has, so it raises no message. The other names
    // belong to other playlists; " P0 " counts as "P0" because blanks at the ends are lost on
    // reading.
    ASSERT_EQ(answers.Boxes.size(), QString(taken) == "Best Of" ? 0u : 1u) << taken;
    // For a refused name, creating a playlist is tried too. It must add a second message and leave
    // the count at four.
    if (!answers.Boxes.empty()) {
      EXPECT_EQ(answers.Boxes[0].Caption, QString("Error")) << taken;
      EXPECT_EQ(form.Playlists().Files()[1]->Name, QString("Best Of")) << taken;
      form.AddPlaylistBtn->click();
      EXPECT_EQ(answers.Boxes.size(), 2u) << taken;
      EXPECT_EQ(form.Playlists().Files().size(), 4u) << taken;
    }
  }
  EXPECT_EQ(FileBytes(f.Profile() + "playlists.dat"), indexBefore);

  // Remove playlist 1: its file goes, the last playlist is shown, and the
  // others keep their own queues.
  answers.BoxAnswer = TMsgResult::No;
  form.RemovePlaylistBtn->click();
  EXPECT_EQ(form.Playlists().Files().size(), 4u);
  answers.BoxAnswer = TMsgResult::Yes;
  form.RemovePlaylistBtn->click();
  EXPECT_EQ(answers.Boxes.back().Text, QString("Delete selected playlist? This cannot be undone."));
  EXPECT_EQ(answers.Boxes.back().Caption, QString("Playlist Selection"));
  ASSERT_EQ(form.Playlists().Files().size(), 3u);
  EXPECT_FALSE(QFile::exists(f.Profile() + "p1.dat"));
  // Three playlists are left, and the last of them, index 2, is shown.
  EXPECT_EQ(form.Playlists().SelectedIndex(), 2);
  EXPECT_EQ(form.Playlists().Files()[1]->Name, QString("P2"));
  // P2 has moved from index 2 to index 1 and must have brought its own queue and entries along.
  EXPECT_EQ(*form.Playlists().Queues()[0], (TQueueList{0}));
  EXPECT_EQ(*form.Playlists().Queues()[1], (TQueueList{2}));
  EXPECT_EQ(form.Playlists().Lists()[1]->at(0)->FullFileName(), QString("/p2/0.mp3"));
  const TPlaylistFileList stored = ParsePlaylistIndex(FileBytes(f.Profile() + "playlists.dat"));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1]->Name, QString("P2"));
  // Three playlists, one of them "Playlist3": the next free name is offered.
  answers.DialogAnswer = {};
  form.AddPlaylistBtn->click();
  EXPECT_EQ(answers.Dialogs.back().Value, QString("Playlist4"));
  ASSERT_EQ(form.Playlists().Files().size(), 4u);
  EXPECT_EQ(form.Playlists().Files()[3]->Name, QString("Playlist4"));

  // The last playlist stays.
  answers.Boxes.clear();
  // Four attempts on four playlists: three succeed, and the fourth meets the last one and gets the
  // error message.
  for (int i = 0; i < 4; ++i) {
    SelectListRow(form.PlaylistView, 0);
    form.RemovePlaylistBtn->click();
  }
  EXPECT_EQ(form.Playlists().Files().size(), 1u);
  EXPECT_EQ(form.Playlists().Lists().size(), 1u);
  EXPECT_EQ(answers.Boxes.back().Caption, QString("Error"));
  EXPECT_EQ(form.Playlists().SelectedIndex(), 0);
}

// The index and the playlist files are one record a line, "|" between the
// fields: a name holding either is refused as a station name with ";" is,
// and nothing is created or renamed.
TEST(PlaylistStore, ANameTheIndexCannotHoldIsRefused) {
  TAnswers answers;
  TMainFormFixture f([](const QString& profile) {
    WriteBytes(profile + "a.dat", Bom());
    WriteBytes(profile + "playlists.dat", ("Rock|" + profile + "/a.dat|-1\r\n").toUtf8());
  });
  TMainForm& form = f.Form();
  // Taken after the form has started, so that what a start may write is part of the starting point
  // and not counted as a change.
  const QByteArray index = FileBytes(f.Profile() + "playlists.dat");
  const QStringList files = QDir(f.Profile()).entryList(QDir::Files);
  // "Rock\n" matters because trimming would turn it into a usable name; it is refused all the
  // same.
  for (const char* name : {"Rock|Pop", "|", "Rock\nPop", "Rock\r\nPop", "Rock\rPop", "Rock\n"}) {
    for (QPushButton* command : {form.AddPlaylistBtn, form.RenamePlaylistBtn}) {
      // The names hold line breaks, so the trace shows them in hex to keep the message on one
      // line.
      SCOPED_TRACE(QByteArray(name).toHex().constData());
      SCOPED_TRACE(command->objectName().toStdString());
      answers.Boxes.clear();
      answers.DialogAnswer = {name};
      // Rename works on the selected playlist, so the row is selected again before each command.
      SelectListRow(form.PlaylistView, 0);
      command->click();
      ASSERT_EQ(answers.Boxes.size(), 1u);
      EXPECT_EQ(answers.Boxes[0].Text, QString("Playlist name can't contain \"|\" or a line break."));
      EXPECT_EQ(answers.Boxes[0].Caption, QString("Error"));
      ASSERT_EQ(form.Playlists().Files().size(), 1u);
      EXPECT_EQ(form.Playlists().Files()[0]->Name, QString("Rock"));
      EXPECT_EQ(f.Find<QTreeView>("PlaylistView")->model()->index(0, 1).data().toString(), QString("Rock"));
      EXPECT_EQ(FileBytes(f.Profile() + "playlists.dat"), index);
      EXPECT_EQ(QDir(f.Profile()).entryList(QDir::Files), files);
    }
  }
}

TEST(PlaylistStore, AFailedSaveKeepsTheOldFileAndIsLogged) {
  QByteArray old;
  TMainFormFixture f([&](const QString& profile) {
    TPlayItemList items;
    items.push_back(Entry("/m/a.mp3", "A"));
    old = FormatPlaylistFile(items, {});
    WriteBytes(profile + "a.dat", old);
    WriteBytes(profile + "playlists.dat", ("A|" + profile + "/a.dat|0\r\n").toUtf8());
  });
  TMainForm& form = f.Form();
  // Changes the loaded list directly, so that the saves below have something to write that differs
  // from the file.
  form.Playlists().Lists()[0]->push_back(Entry("/m/b.mp3", "B"));
  // Fails a save at each of three stages: writing, syncing and renaming. The old file has to stay
  // whole in each case. The fault lasts until the end of the loop body.
  for (FileFault::Op op : {FileFault::Op::Write, FileFault::Op::Sync, FileFault::Op::Rename}) {
    FileFault::TScopedFault fault(op, 1);
    form.SavePlaylists();
    // Shows that the save really got as far as the failing step; without it, a save that wrote
    // nothing would pass too.
    EXPECT_TRUE(fault.Fired());
    EXPECT_EQ(FileBytes(f.Profile() + "a.dat"), old);
  }
  // The pattern would also match temporary files beside the playlist, so this checks that failed
  // saves clean up after themselves.
  EXPECT_EQ(QDir(f.Profile()).entryList({"a.dat*"}, QDir::Files), QStringList{"a.dat"});
  EXPECT_TRUE(f.LogLines().last().contains("Unable to save playlist A")) << f.LogLines().last().toStdString();
  // With no fault left, the same command writes both entries: the failed attempts have not lost
  // the added one.
  form.SavePlaylists();
  TPlayItemList back;
  TQueueList queue;
  ParsePlaylistFile(FileBytes(f.Profile() + "a.dat"), back, queue);
  EXPECT_EQ(back.size(), 2u);
}

TEST(PlaylistStore, StoredPlaylistAndRowAreCheckedAgainstWhatWasLoaded) {
  TMainFormFixture f([](const QString& profile) {
    QByteArray index;
    for (int i = 0; i < 2; ++i) {
      TPlayItemList items;
      for (int k = 0; k < 3; ++k) items.push_back(Entry(QString("/p%1/%2.mp3").arg(i).arg(k), QString::number(k)));
      WriteBytes(profile + QString("p%1.dat").arg(i), FormatPlaylistFile(items, {}));
      index += QString("P%1|%2/p%1.dat|1\r\n").arg(i).arg(profile).toUtf8();
    }
    WriteBytes(profile + "playlists.dat", index);
    // A playlist that is gone and a row of it.
    WriteBytes(profile + "settings.ini", "[player]\r\nplaylistindex=7\r\nitemindex=2\r\n");
  });
  TMainForm& form = f.Form();
  // Index 7 is past the two playlists, so the last one, index 1, is shown.
  EXPECT_EQ(form.Playlists().SelectedIndex(), 1);
  EXPECT_EQ(form.StatusPanel0->text(), QString("3 files / P1"));
  // The stored row goes to the playlist shown, the other keeps its own.
  EXPECT_EQ(form.Playlists().Files()[1]->CurrentItemIndex, 2);
  EXPECT_EQ(form.Playlists().Files()[0]->CurrentItemIndex, 1);
  EXPECT_EQ(form.TrackList().SelectedTrackRow(), 2);
}

// --- a damaged or hostile index ------------------------------------------------

namespace {
// Every entry under root except the skipped folders: its type and bytes
// (a link's target, a folder's nothing).
using TTree = std::map<QString, QByteArray>;
TTree Snapshot(const QString& root, const QStringList& skipped) {
  TTree tree;
  // The System flag makes the listing include FIFOs and broken links. Links to folders are not
  // followed, so the walk stays below root.
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // Compares with a slash added, so that skipping "/run" does not also skip a neighbour whose
    // name merely begins with it.
    if (std::any_of(skipped.begin(), skipped.end(), [&](const QString& s) { return path == s || path.startsWith(s + "/"); }))
      continue;
    const QFileInfo fi = it.fileInfo();
    // Links are tested first, because isDir and isFile answer for the link's target. What is
    // neither a folder nor a regular file is not opened, as reading a FIFO without a writer would
    // block.
    if (fi.isSymLink())
      tree[path] = "link " + fi.symLinkTarget().toUtf8();
    else if (fi.isDir())
      tree[path] = "dir";
    else if (fi.isFile())
      tree[path] = "file " + FileBytes(path);
    else
      tree[path] = "other";
  }
  return tree;
}

// The same seed gives the same bytes, so a failure can be repeated. The top byte is used because
// the low bits of such a generator repeat after short periods.
QByteArray RandomBytes(qsizetype size, uint32_t seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 24);
  }
  return bytes;
}

// A profile whose index names the user's two playlists and then files
// outside the profile, a link out, a FIFO, a device, a settings file and
// the same file twice; or an index of random bytes.  Outside the profile:
// the working folder with a README and the files the index names.
struct THostileProfile {
  QString Root, Profile, Work;
  QByteArray Default, Mine;
  THostileProfile(const QString& root, const QString& profile, bool random) : Root(root), Profile(profile) {
    // The tests make this the working folder, so the relative "README.md" in the index leads to a
    // file that really exists.
    Work = root + "/outside/work";
    QDir().mkpath(Work);
    QDir().mkpath(profile);
    WriteBytes(Work + "/README.md", "read me\n");
    WriteBytes(root + "/outside/abs.dat", "not a playlist\r\n");
    WriteBytes(root + "/outside/target.dat", "link target\r\n");
    TPlayItemList a, b;
    for (int i = 0; i < 3; ++i) a.push_back(Entry(QString("/d/%1.mp3").arg(i), QString("D%1").arg(i), i));
    b.push_back(Entry("/m/mine.flac", "Mine", 4, 5));
    Default = FormatPlaylistFile(a, {2});
    Mine = FormatPlaylistFile(b, {});
    WriteBytes(profile + "playlist.dat", Default);
    WriteBytes(profile + "{5C1D2E3F-0000-4000-8000-00000000ABCD}.dat", Mine);
    // The link has an allowed name and place, but its target lies outside, so writing through it
    // would change the snapshot.
    QFile::link(root + "/outside/target.dat", profile + "link.dat");
    ::mkfifo(QFile::encodeName(profile + "fifo.dat").constData(), 0600);
    const QStringList lines = {
        "Default|" + profile + "/playlist.dat|0",
        "Mine|" + profile + "/{5C1D2E3F-0000-4000-8000-00000000ABCD}.dat|-1",
        "Rel|README.md",
        "RelDat|x.dat",
        "Abs|" + root + "/outside/abs.dat",
        "New|" + root + "/outside/new.dat",
        "Up|" + profile + "/../../outside/abs.dat",
        "Link|" + profile + "/link.dat",
        "Fifo|" + profile + "/fifo.dat",
        "Device|/dev/null",
        "Settings|" + profile + "/settings.ini",
        "Index|" + profile + "/playlists.dat",
        "Twice|" + profile + "/playlist.dat",
    };
    // A fixed seed makes the random index the same in each run.
    WriteBytes(profile + "playlists.dat", random ? RandomBytes(64 * 1024, 7) : (lines.join("\r\n") + "\r\n").toUtf8());
  }
  // The profile, the runtime and program folders, and the recording folder
  // that the program makes (the documents folder).
  QStringList Skipped() const { return {QDir::cleanPath(Profile), Root + "/run", Root + "/bin", Root + "/Documents"}; }
  // The user's playlists as they were, and every index entry in the profile.
  void ExpectIntact(bool random) const {
    // With a random index these two files are not the user's listed playlists, so their contents
    // are compared only for the written index.
    if (!random) {
      EXPECT_EQ(FileBytes(Profile + "playlist.dat"), Default);
      EXPECT_EQ(FileBytes(Profile + "{5C1D2E3F-0000-4000-8000-00000000ABCD}.dat"), Mine);
    }
    // Both must still be what they were; a save that put a regular file in their place would show
    // here.
    EXPECT_TRUE(QFileInfo(Profile + "link.dat").isSymLink());
    EXPECT_FALSE(QFileInfo(Profile + "fifo.dat").isFile());
    // Compares resolved folders, so a doubled slash or ".." in a path cannot hide where it leads.
    // Each file must lie directly in the profile folder.
    const QString canonical = QFileInfo(Profile).canonicalFilePath();
    const TPlaylistFileList index = ParsePlaylistIndex(FileBytes(Profile + "playlists.dat"));
    // The written index has 13 lines and none may be lost. How many playlists random bytes give is
    // not known beforehand, so there the comparison holds by itself.
    EXPECT_EQ(index.size(), random ? index.size() : 13u);
    for (const auto& file : index) {
      const QFileInfo fi(file->PlaylistFile);
      EXPECT_EQ(QFileInfo(fi.absolutePath()).canonicalFilePath(), canonical) << file->PlaylistFile.toStdString();
      EXPECT_TRUE(fi.fileName().endsWith(".dat")) << file->PlaylistFile.toStdString();
    }
  }
};
}  // namespace

TEST(PlaylistStore, AHostileIndexTouchesNothingOutsideTheProfile) {
  for (bool random : {false, true}) {
    // A normal close of the window.
    {
      QTemporaryDir scratch;
      const QString root = scratch.path() + "/normal";
      // Built inside the callback, because the profile's path is known only there, and kept here
      // for the checks after the close.
      std::unique_ptr<THostileProfile> hostile;
      std::unique_ptr<TMainFormFixture> f;
      const QString oldCwd = QDir::currentPath();
      TTree before;
      f = std::make_unique<TMainFormFixture>([&](const QString& profile) {
        hostile = std::make_unique<THostileProfile>(root, profile, random);
        // Taken once the files are laid out and before the form reads them. The working folder is
        // changed after that, also ahead of the form.
        before = Snapshot(root, hostile->Skipped());
        QDir::setCurrent(hostile->Work);
      });
      if (!random) {
        EXPECT_EQ(f->Form().Playlists().Lists()[0]->size(), 3u);
        EXPECT_EQ(f->Form().Playlists().Lists()[1]->size(), 1u);
        EXPECT_EQ(f->Form().Playlists().Lists()[12]->size(), 3u);  // a copy of the shared file
        EXPECT_TRUE(f->LogLines().join('\n').contains("Playlist Rel names README.md, which is not a playlist file"));
      }
      f->CloseForm();
      // Restored before the temporary folder goes away, since the rest of the test process depends
      // on a working folder that exists.
      QDir::setCurrent(oldCwd);
      // Compared after the close, so that whatever is written on exit is covered too.
      EXPECT_EQ(Snapshot(root, hostile->Skipped()), before) << "random " << random;
      hostile->ExpectIntact(random);
    }
    // The real program, ended by SIGTERM.
    {
      TTestInstall install;
      // Laid out before the program starts, in the folder that it will use as its profile.
      THostileProfile hostile(install.Root(), install.Config() + "/Velvanne/", random);
      const TTree before = Snapshot(install.Root(), hostile.Skipped());
      QProcessEnvironment env = install.Environment();
      env.insert("VELVANNE_STARTUP_MARK", "1");
      QProcess p;
      p.setProcessEnvironment(env);
      p.setWorkingDirectory(hostile.Work);
      p.start(install.Program(), {});
      ASSERT_TRUE(p.waitForStarted(10000));
      QString err;
      QElapsedTimer t;
      t.start();
      while (!err.contains("window shown") && t.elapsed() < 60000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        err += QString::fromUtf8(p.readAllStandardError());
      }
      ASSERT_TRUE(err.contains("window shown")) << err.toStdString();
      p.terminate();
      ASSERT_TRUE(p.waitForFinished(60000));
      // An exit code of 0 shows that the signal led to an orderly close with its saves, which is
      // the part that could touch the named files.
      EXPECT_EQ(p.exitCode(), 0);
      EXPECT_EQ(Snapshot(install.Root(), hostile.Skipped()), before) << "random " << random;
      hostile.ExpectIntact(random);
    }
  }
}

namespace {
// A short silent WAV (16-bit mono, 8 kHz): tracks that end at once.
QByteArray ShortWav(int samples) {
  // Two zero bytes for each 16-bit sample.
  QByteArray data(samples * 2, '\0');
  QByteArray h("RIFF");
  const auto le32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) h += char(v >> (8 * i) & 0xFF); };
  const auto le16 = [&](quint16 v) { h += char(v & 0xFF); h += char(v >> 8); };
  // The RIFF size counts everything after itself: 4 bytes for "WAVE", 24 for the format chunk, 8
  // for the data header, and the data. For 400 samples that is 36 + 800 = 836.
  le32(36 + quint32(data.size()));
  h += "WAVEfmt ";
  // In order: chunk length 16, PCM, one channel, 8000 samples and 16000 bytes a second, 2 bytes a
  // frame, 16 bits. The commas keep the calls in this order.
  le32(16), le16(1), le16(1), le32(8000), le32(16000), le16(2), le16(16);
  h += "data";
  le32(quint32(data.size()));
  return h + data;
}

// The temporary file of a save in progress beside the playlist file.
bool SaveRunning(const QString& profile) {
  return !QDir(profile).entryList({"playlist.dat.*.tmp"}, QDir::Files).isEmpty();
}
}  // namespace

// The real program plays through the queue of a 100,000-entry playlist,
// each start a change that the saver writes from a snapshot; killed while
// such a save runs, it leaves a whole file: the last saved state, read back
// exactly as it was written.
TEST(PlaylistStore, AKillDuringTheSaveOfALargeListLeavesItWhole) {
  TestApp();
  TTestInstall install;
  QTemporaryDir media;
  QStringList files;
  for (int k = 0; k < 3; ++k) {
    files << media.filePath(QString("short%1.wav").arg(k));
    // 400, 600 and 800 samples at 8 kHz last 50, 75 and 100 ms, so the queue moves on many times a
    // second.
    WriteBytes(files.last(), ShortWav(400 + 200 * k));
  }
  const QString profile = install.Config() + "/Velvanne/";
  QDir().mkpath(profile);
  TPlayItemList rows;
  TQueueList queue;
  for (int i = 0; i < 100000; ++i) {
    rows.push_back(TestEntry(files[i % 3], QString("Short %1").arg(i), "Artist", i % 5, 0));
  }
  // The largest product is 2999 * 31 = 92,969, so nothing wraps and no row occurs twice. The
  // reader drops repeats, which would upset the comparison of queues below.
  for (int i = 0; i < 3000; ++i) queue.push_back(int32_t(i * 31 % 100000));
  WriteBytes(profile + "playlist.dat", FormatPlaylistFile(rows, queue));
  // The second round starts from the file that the first kill left, so that file has to be usable
  // by the program as well.
  for (int round = 0; round < 2; ++round) {
    // The command-line file is added and saved by the add itself; the
    // plays through the queue after it are the saver's.
    TRunningProgram program(install.Program(), install.Environment(), {files[0]});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForLine("command-line files saved", 120000)) << program.Err().toStdString();
    QElapsedTimer t;
    t.start();
    while (!SaveRunning(profile) && t.elapsed() < 120000 && program.Running()) QThread::usleep(300);
    // The save must still be going on when the kill is sent; otherwise the test would pass without
    // having interrupted anything.
    ASSERT_TRUE(SaveRunning(profile)) << program.Err().toStdString();
    ::kill(pid_t(program.Pid()), SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !program.Running(); }, 20000));

    const QByteArray saved = FileBytes(profile + "playlist.dat");
    TPlayItemList loaded;
    TQueueList loadedQueue;
    ParsePlaylistFile(saved, loaded, loadedQueue);
    // Each round adds the one file from the command line.
    EXPECT_EQ(loaded.size(), rows.size() + 1) << round;
    // Writing the loaded lists again must give the same bytes, which a file cut off in a line
    // would not.
    EXPECT_EQ(FormatPlaylistFile(loaded, loadedQueue), saved) << round;
    // Plays take rows from the head of the queue, nothing else.
    ASSERT_LE(loadedQueue.size(), queue.size());
    // What is left must be the tail of the earlier queue: after 2 plays from 3000 rows, the last
    // 2998. The size check before it keeps the subtraction inside the queue.
    EXPECT_TRUE(std::equal(loadedQueue.begin(), loadedQueue.end(), queue.end() - loadedQueue.size())) << round;
    // The saved state becomes what the next round is compared with.
    rows = std::move(loaded);
    queue = std::move(loadedQueue);
    // The killed save leaves its temporary file behind. If it stayed, SaveRunning would be true at
    // once in the next round and the kill would come too early.
    for (const QString& name : QDir(profile).entryList({"playlist.dat.*.tmp"}, QDir::Files)) QFile::remove(profile + name);
  }
}
