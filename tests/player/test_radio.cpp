// Radio categories and station files, the new-station form, the hub's
// display rules, and the real window playing a station from a local radio
// server on the no-sound device.
#include "MainFormFixture.h"
#include "QuietBoxes.h"
#include "player/UnitLog.h"
#include "player/UnitNewRadio.h"
#include "player/UnitRadioRecordOptions.h"
#include "player/UtilFuncs.h"
#include "platform/audio/AudioFixtures.h"
#include "platform/audio/Bass.h"
#include "platform/audio/IcyServer.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QTimer>
#include <QUrl>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// The UTF-8 byte order mark. A category file made by the program starts out as just these three
// bytes, and the tests compare whole files, so a lost or doubled mark shows up as a failure.
const QByteArray kBom = "\xEF\xBB\xBF";

// Moving the current item from code is not a click, so the click handler is called by hand to load
// the category's stations. The row must exist, because topLevelItem gives null otherwise. The
// tests use row 0 for the favourites and row 1 for "Jazz".
void ChooseCategory(TMainForm& form, int row) {
  QTreeWidgetItem* item = form.RadiosView->topLevelItem(row);
  form.RadiosView->setCurrentItem(item);
  form.RadiosViewClick();
}

// Only moves the selection. Playing, removing or copying the station takes a separate call, which
// then works on this row.
void SelectStation(TMainForm& form, int row) {
  form.RadioList->setCurrentIndex(form.RadioListItems->index(row, 0));
}

// Reads the names from the station list behind the view, in list order, so that what was parsed is
// checked without the view's drawing or columns.
QStringList StationNames(TMainForm& form) {
  QStringList names;
  for (const TRadioStation& s : *form.Radio().Stations()) names << s.Name;
  return names;
}

// Runs the list's draw handler on a fresh style option and looks at the font it leaves there.
// Nothing is painted, so this works whether or not the row is on screen.
bool RowBold(TMainForm& form, int row) {
  QStyleOptionViewItem o;
  form.RadioListAdvancedCustomDrawItem(o, form.RadioListItems->index(row, 0));
  return o.font.bold();
}

// Hands the message straight to WndProc, with the text's address in LPARAM. The call is direct and
// not posted, so a temporary QByteArray lives long enough. Code 2 carries a number in LPARAM
// instead of a pointer and must not go through this helper.
void Hub(TMainForm& form, WPARAM code, const QByteArray& text) {
  form.WndProc(WM_PLAYER_HUB, code, reinterpret_cast<LPARAM>(text.constData()));
}

}  // namespace

// "radios.txt" holds two names and an empty line. The empty line still makes a row, numbered "3."
// with no name, while the line break that ends the file adds no fourth row.
TEST(RadioStations, CategoriesAreNumberedAndCopiedOnce) {
  TMainFormFixture f([](const QString& profile) {
    WriteBytes(ProgramFolder() + "/radios.txt", "User Favourites\r\nJazz\r\n\r\n");
    // An existing copy is never overwritten.
    WriteBytes(profile + "Jazz.txt", "Mine;w;http://127.0.0.1:1/\r\n");
  });
  TMainForm& form = f.Form();
  ASSERT_EQ(form.RadiosView->topLevelItemCount(), 3);
  const char* captions[] = {"1.", "2.", "3."};
  const char* names[] = {"User Favourites", "Jazz", ""};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(form.RadiosView->topLevelItem(i)->text(0), QString(captions[i]));
    EXPECT_EQ(form.RadiosView->topLevelItem(i)->text(1), QString(names[i]));
  }
  EXPECT_EQ(FileBytes(f.Profile() + "User Favourites.txt"), kBom);
  EXPECT_EQ(FileBytes(f.Profile() + "Jazz.txt"), QByteArray("Mine;w;http://127.0.0.1:1/\r\n"));
  // "Classical" is not named in this "radios.txt", so no station file may appear for it.
  EXPECT_FALSE(QFile::exists(f.Profile() + "Classical.txt"));
  ChooseCategory(form, 1);
  EXPECT_EQ(form.FuncPages->currentIndex(), 1);
  EXPECT_EQ(form.Radio().CurrentRadioCatName(), QString("Jazz"));
  EXPECT_EQ(StationNames(form), QStringList{"Mine"});
  // Column 2 holds the third field of the station's line, the stream link. Column 0 holds the
  // name.
  EXPECT_EQ(form.Radio().RadioListData(0, 2, Qt::DisplayRole).toString(), QString("http://127.0.0.1:1/"));
}

TEST(RadioStations, LinesFieldsAndRemoval) {
  // Blank, two fields, three fields, four fields, and a UTF-8 name.
  const QByteArray file = kBom + "  \r\nOnly;two\r\n A;wa;http://a/ \r\nB;wb;http://b/;extra\r\nC\xC3\xA9;wc;http://c/";
  TMainFormFixture f([&](const QString& profile) { WriteBytes(profile + "Jazz.txt", file); });
  TMainForm& form = f.Form();
  ChooseCategory(form, 1);
  EXPECT_EQ(StationNames(form), (QStringList{"A", "B", QString::fromUtf8("C\xC3\xA9")}));

  // Playing row C; removing A (above it) keeps C the current station.
  form.Radio().SetCurrentRadioIndex(2);
  // List rows and file lines are not the same numbers: row 0 is station A, which is the file's
  // third line. Removal has to take out that line and leave the two skipped ones above it alone.
  SelectStation(form, 0);
  form.R4Click();
  // The other lines are written back as they stood, with the mark in front. The last one, which
  // had no line break, now ends with one.
  EXPECT_EQ(FileBytes(f.Profile() + "Jazz.txt"), kBom + "  \r\nOnly;two\r\nB;wb;http://b/;extra\r\nC\xC3\xA9;wc;http://c/\r\n");
  // The re-read takes exactly three fields: B is gone from the list.
  EXPECT_EQ(StationNames(form), QStringList{QString::fromUtf8("C\xC3\xA9")});
  EXPECT_EQ(form.Radio().CurrentRadioIndex(), 1);  // the row count moved, not the station
  SelectStation(form, 0);
  // Makes the row about to be removed the current station. Removing the current station itself
  // gives -1, meaning none, where removing one above it lowered the index from 2 to 1.
  form.Radio().SetCurrentRadioIndex(0);
  form.R4Click();
  EXPECT_EQ(form.Radio().CurrentRadioIndex(), -1);
  EXPECT_TRUE(form.Radio().Stations()->empty());
  EXPECT_EQ(FileBytes(f.Profile() + "Jazz.txt"), kBom + "  \r\nOnly;two\r\nB;wb;http://b/;extra\r\n");
}

// "radios.txt" and the station files read as their writers wrote them:
// UTF-8 without a mark, or Windows-1252; a mark decides first.
TEST(RadioStations, CategoriesAndStationFilesReadInTheEncodingTheyWereWrittenIn) {
  const QString jazz = QString::fromUtf8("\u0414\u0436\u0430\u0437"), cafe = QString::fromUtf8("Caf\u00E9");
  const QStringList utf8Names{QString::fromUtf8("\u0420\u0430\u0434\u0438\u043E \u041E\u0434\u0438\u043D"),
                              QString::fromUtf8("\u6771\u4EAC FM"), QString::fromUtf8("Caf\u00E9 M\u00FCller")};
  TMainFormFixture f([&](const QString& profile) {
    WriteBytes(ProgramFolder() + "/radios.txt", ("User Favourites\r\n" + jazz + "\r\n" + cafe + "\r\n").toUtf8());
    // These names are written as UTF-8 without a mark, so the reader has to recognise the encoding
    // from the bytes alone.
    QByteArray stations;
    for (const QString& name : utf8Names) stations += name.toUtf8() + ";w;http://127.0.0.1:1/\r\n";
    WriteBytes(profile + jazz + ".txt", stations);
    // E9 would open a three-byte sequence in UTF-8, and the space after it cannot continue one, so
    // the file can only be read as Windows-1252. There 96 is an en dash, while in Latin-1 it is a
    // control character, so the U+2013 expected below tells these two apart as well.
    WriteBytes(profile + cafe + ".txt", "Caf\xE9 \x96 Nuit;w;http://127.0.0.1:1/\r\n");
  });
  TMainForm& form = f.Form();
  ASSERT_EQ(form.RadiosView->topLevelItemCount(), 3);
  EXPECT_EQ(form.RadiosView->topLevelItem(1)->text(1), jazz);
  EXPECT_EQ(form.RadiosView->topLevelItem(2)->text(1), cafe);
  ChooseCategory(form, 1);
  EXPECT_EQ(StationNames(form), utf8Names);
  ChooseCategory(form, 2);
  EXPECT_EQ(StationNames(form), QStringList{QString::fromUtf8("Caf\u00E9 \u2013 Nuit")});
  EXPECT_EQ(form.Radio().RadioListData(0, 0, Qt::DisplayRole).toString(), QString::fromUtf8("Caf\u00E9 \u2013 Nuit"));

  // "radios.txt" of an older version, and with each mark.
  const struct {
    // The UTF-16 cases give their length, 10, because the text holds zero bytes and a plain C
    // string would end at the first one. The ten bytes are the mark and four units of two bytes:
    // "A", CR, LF and U+0414. The literal is split after FF FE because the "A" would otherwise be
    // read as one more hex digit.
    QByteArray Bytes;
    QStringList Lines;
  } files[] = {
      {"User Favourites\r\nCaf\xE9\r\n", {"User Favourites", cafe}},
      {"\xEF\xBB\xBFUser Favourites\r\n" + jazz.toUtf8(), {"User Favourites", jazz}},
      {QByteArray("\xFF\xFE" "A\0\r\0\n\0\x14\x04", 10), {"A", QString::fromUtf8("\u0414")}},
      {QByteArray("\xFE\xFF" "\0A\0\r\0\n\x04\x14", 10), {"A", QString::fromUtf8("\u0414")}},
  };
  // A failing case is named by its bytes in hex, since the raw text may hold zeros or bytes that
  // cannot be printed.
  for (const auto& c : files) EXPECT_EQ(TRadioControl::DecodeRadiosText(c.Bytes), c.Lines) << c.Bytes.toHex().constData();
}

TEST(RadioStations, FavouritesAndNewStations) {
  TQuietBoxes boxes;
  TMainFormFixture f([](const QString& profile) {
    WriteBytes(profile + "Jazz.txt", "A;wa;http://a/\r\nB ; wb ;http://b/");
    WriteBytes(profile + "User Favourites.txt", kBom + "F;wf;http://f/");  // no final line break
  });
  TMainForm& form = f.Form();
  TNewRadioForm newRadio(&form, &form.Hosts());
  // The program reaches the form through this global pointer, which here points at a local object.
  // It is set back to null at the end of the test, before the form goes out of scope.
  NewRadioForm = &newRadio;

  // In the favourites both commands do nothing.
  ChooseCategory(form, 0);
  SelectStation(form, 0);
  form.A5Click();
  form.A6Click();
  EXPECT_FALSE(newRadio.isVisible());
  EXPECT_EQ(FileBytes(f.Profile() + "User Favourites.txt"), kBom + "F;wf;http://f/");

  ChooseCategory(form, 1);
  SelectStation(form, 1);
  form.A5Click();  // the file's line as it stands, after a line break of its own
  EXPECT_EQ(FileBytes(f.Profile() + "User Favourites.txt"), kBom + "F;wf;http://f/\r\nB ; wb ;http://b/\r\n");

  form.A6Click();
  ASSERT_TRUE(newRadio.isVisible());
  // While the form is open the main window is disabled. Both Save and Cancel have to enable it
  // again, which is checked after each of them.
  EXPECT_FALSE(form.Panels().MainWindowEnabled());
  EXPECT_EQ(newRadio.RadioCategory, QString("Jazz"));
  // Each case leaves exactly one field empty, so the message must name that field. A refused save
  // shows one box and leaves the form open.
  struct {
    const char *Name, *Web, *Stream, *Message;
  } checks[] = {{"", "w", "s", "Error: Please enter radio name."},
                {"n", "w", "", "Error: Please enter stream link."},
                {"n", "", "s", "Error: Please enter web page."}};
  for (const auto& c : checks) {
    boxes.Texts.clear();
    newRadio.NameEdit->setText(c.Name);
    newRadio.WebEdit->setText(c.Web);
    newRadio.StreamEdit->setText(c.Stream);
    newRadio.SaveBtn->click();
    EXPECT_EQ(boxes.Texts, QStringList{c.Message});
    EXPECT_TRUE(newRadio.isVisible());
  }
  newRadio.NameEdit->setText("New");
  newRadio.WebEdit->setText("http://new/");
  newRadio.StreamEdit->setText("http://new/stream");
  newRadio.SaveBtn->click();
  EXPECT_FALSE(newRadio.isVisible());
  EXPECT_TRUE(form.Panels().MainWindowEnabled());
  // Name, web page and stream are joined by ";" in that order. This file also lacked a final line
  // break, so one goes in before the new line.
  EXPECT_EQ(FileBytes(f.Profile() + "Jazz.txt"), QByteArray("A;wa;http://a/\r\nB ; wb ;http://b/\r\nNew;http://new/;http://new/stream\r\n"));
  // The list shows the new station at once, without the category being chosen again. "B " keeps
  // its trailing space because only the ends of the whole line are trimmed, not each field.
  EXPECT_EQ(StationNames(form), (QStringList{"A", "B ", "New"}));
  // A shown form starts empty; Cancel gives the window back.
  form.A6Click();
  EXPECT_TRUE(newRadio.NameEdit->text().isEmpty());
  newRadio.CancelBtn->click();
  EXPECT_TRUE(form.Panels().MainWindowEnabled());
  NewRadioForm = nullptr;
}

TEST(RadioStations, AFieldHoldingTheSeparatorOrALineBreakIsRefused) {
  TQuietBoxes boxes;
  const QByteArray jazz = "A;wa;http://a/\r\n";
  TMainFormFixture f([&](const QString& profile) { WriteBytes(profile + "Jazz.txt", jazz); });
  TMainForm& form = f.Form();
  TNewRadioForm newRadio(&form, &form.Hosts());
  NewRadioForm = &newRadio;
  ChooseCategory(form, 1);
  form.A6Click();
  ASSERT_TRUE(newRadio.isVisible());
  // The cases put the bad character in each of the three fields in turn. The stream link that ends
  // in a line break shows that a break at the end is refused too, not quietly trimmed.
  const struct {
    const char *Name, *Web, *Stream, *Message;
  } cases[] = {
      {"Rock; Roll FM", "http://w/", "http://s/", "Error: Station name can't contain \";\" or a line break."},
      {"Rock\nRoll", "http://w/", "http://s/", "Error: Station name can't contain \";\" or a line break."},
      {"R", "http://w/;x", "http://s/", "Error: Web page can't contain \";\" or a line break."},
      {"R", "http://w/", "http://s/\r\n", "Error: Stream link can't contain \";\" or a line break."},
      {"R", "http://w/", "http://s/a;b", "Error: Stream link can't contain \";\" or a line break."},
  };
  for (const auto& c : cases) {
    boxes.Texts.clear();
    newRadio.NameEdit->setText(c.Name);
    newRadio.WebEdit->setText(c.Web);
    newRadio.StreamEdit->setText(c.Stream);
    newRadio.SaveBtn->click();
    EXPECT_EQ(boxes.Texts, QStringList{c.Message}) << c.Name;
    EXPECT_TRUE(newRadio.isVisible()) << c.Name;
    EXPECT_EQ(FileBytes(f.Profile() + "Jazz.txt"), jazz) << c.Name;
  }
  // Nor can the window be asked to write such a line.
  EXPECT_FALSE(form.Radio().AppendRadioStationLine("Jazz", "Rock; Roll FM;w;s"));
  // Written out, this text would become two stations, R and X. The refusal has to come from the
  // append itself, since no form stands before it here.
  EXPECT_FALSE(form.Radio().AppendRadioStationLine("Jazz", "R;w;s\r\nX;y;z"));
  EXPECT_EQ(FileBytes(f.Profile() + "Jazz.txt"), jazz);
  newRadio.CancelBtn->click();
  NewRadioForm = nullptr;
}

// The steps run in order on one form and build on each other, because the title and the bitrate
// are kept between messages. The label is the title, " - ", the bitrate and " - ". With no bitrate
// yet, "My Station" gives "My Station -  - "; code 4 then puts its text in both places; and the
// title of code 7 replaces the first part and keeps "Bitrate: 128 kbps".
TEST(RadioHub, DisplayRulesOfEachCode) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  // Wide enough for the titles below to fit the label. A narrow label would add another " - " and
  // break the exact comparisons.
  form.resize(1400, 700);
  struct TStep {
    WPARAM Code;
    QByteArray Text;  // also the percent for code 2
    // A null Label, Caption or Info means that the step does not check it. The log line is checked
    // for every step.
    const char* Label;
    const char* Caption;
    const char* Info;
    const char* LogLine;
  } steps[] = {
      {0, "", "", "Radio [Velvanne]", nullptr, "Reset ui"},
      {2, "42", "Buffering... 42%", "Radio [Velvanne]", nullptr, "update progress"},
      {3, "My Station", "My Station -  - ", "My Station [Velvanne]", nullptr, "update meta anme"},
      {4, "Bitrate: 128", "Bitrate: 128 - Bitrate: 128 kbps - ", "My Station [Velvanne]", nullptr, "update bitrate"},
      {7, "Artist - Song", "Artist - Song - Bitrate: 128 kbps - ", "Artist - Song [Velvanne]", nullptr, "update meta"},
      {3, "HTTP/1.0 200 OK", "HTTP/1.0 200 OK - Bitrate: 128 kbps - ", "Radio [Velvanne]", nullptr, "update meta anme"},
      {7, "", " - Bitrate: 128 kbps - ", "Radio [Velvanne]", nullptr, "update meta"},
      {8, "ICY 200 OK", nullptr, nullptr, "Playing", "status update"},
      {8, "HTTP/1.0 200 OK", nullptr, nullptr, "Playing", "status update"},
      {8, "HTTP/1.1 200 OK", nullptr, nullptr, "HTTP/1.1 200 OK", "status update"},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Code);
    SCOPED_TRACE(s.Text.constData());
    // Counting the lines beforehand lets the check below see just what this message added: exactly
    // one line, the expected one.
    const int before = f.LogLines().size();
    if (s.Code == 2)
      form.WndProc(WM_PLAYER_HUB, 2, s.Text.toInt());
    else
      Hub(form, s.Code, s.Text);
    if (s.Label) {
      EXPECT_EQ(form.TitleLabel->text(), QString(s.Label));
      // The text is kept a second time in the titles object. The shown and the kept copy have to
      // agree, here and for the caption below.
      EXPECT_EQ(form.Playback().Titles().FTitleLabel, QString(s.Label));
    }
    if (s.Caption) {
      EXPECT_EQ(form.windowTitle(), QString(s.Caption));
      EXPECT_EQ(form.Playback().Titles().FSelfCaption, QString(s.Caption));
    }
    if (s.Info) {
      EXPECT_EQ(form.InfoLabel->text(), QString(s.Info));
    }
    EXPECT_EQ(f.LogLines().mid(before), QStringList{s.LogLine});
  }
  // The long-title rule: a label too narrow for its text gets " - " more.
  form.TitleLabel->setFixedWidth(40);
  // The bitrate is still the one set by code 4 above. The full text ends in " - " as usual, and
  // the 40 pixel label adds a second " - ", which gives the " -  - " at the end.
  Hub(form, 3, "A station with a long name");
  EXPECT_EQ(form.TitleLabel->text(), QString("A station with a long name - Bitrate: 128 kbps -  - "));

  EXPECT_EQ(TRadioControl::BassErrorCodeToString(40), QString("Connection timed out. Please try later."));
  EXPECT_EQ(TRadioControl::BassErrorCodeToString(5), QString("BASS_ERROR_HANDLE "));
  EXPECT_EQ(TRadioControl::BassErrorCodeToString(-1), QString("Unkown error"));
  // Codes without a text of their own give an empty string, also 0 and -2; the "Unkown error" text
  // belongs to -1.
  for (int code : {0, 10, 26, 38, 47, -2}) EXPECT_TRUE(TRadioControl::BassErrorCodeToString(code).isEmpty()) << code;
}

// A caption that begins with Arabic or Hebrew letters may be laid out from right to left, which
// would move "[Velvanne]" away from the end. The second title ends in digits, which have no strong
// direction of their own and follow the letters around them. Codes 3 and 7 both set the caption,
// so both are tried.
TEST(RadioHub, ARightToLeftTitleKeepsTheNameAtTheCaptionsEnd) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  for (const QByteArray& title : {QByteArray("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 - \xD9\x81\xD9\x86\xD8\xA7\xD9\x86"),
                                 QByteArray("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D - 99")}) {
    for (WPARAM code : {WPARAM(3), WPARAM(7)}) {
      Hub(form, code, title);
      EXPECT_TRUE(TailDrawnLast(form.windowTitle(), "[Velvanne]")) << code << ": " << form.windowTitle().toStdString();
      EXPECT_EQ(form.Playback().Titles().FSelfCaption, form.windowTitle());
      // The label keeps the title as sent.
      EXPECT_TRUE(form.TitleLabel->text().startsWith(QString::fromUtf8(title))) << code;
    }
  }
}

// The server and the MP3 it sends are made once and shared by the tests of this suite, while each
// test builds its own main form and profile. A test gives its stations to the fixture through
// Stations, chooses category row 1 and double-clicks a row, then waits for the connection thread
// to end before it looks at the form.
class RadioPlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server = new AudioFixtures::TIcyServer;
    Mp3 = new QString(AudioFixtures::RadioMp3(6));
  }
  static void TearDownTestSuite() {
    delete Server;
    delete Mp3;
  }
  // The first test starts the server, and later ones find its port set and use it again. An empty
  // path means that there is no MP3 to send, and the test stops here instead of waiting for a
  // connection.
  void SetUp() override {
    ASSERT_FALSE(Mp3->isEmpty());
    if (Server->Port() == 0) {
      ASSERT_TRUE(Server->Start(*Mp3));
    }
  }
  // A category file with the given stations (name ";" web ";" path).
  static std::function<void(const QString&)> Stations(const QList<QPair<QByteArray, QByteArray>>& stations) {
    // The text is built at once and the returned function holds its own copy, so it does not
    // matter that the list of stations is gone when the fixture calls it. The links come from the
    // server, which SetUp has started by then.
    QByteArray file;
    for (const auto& [name, path] : stations) file += name + ";http://web/;" + Server->Url(path) + "\r\n";
    return [file](const QString& profile) { WriteBytes(profile + "Jazz.txt", file); };
  }
  static AudioFixtures::TIcyServer* Server;
  static QString* Mp3;
};
AudioFixtures::TIcyServer* RadioPlay::Server = nullptr;
QString* RadioPlay::Mp3 = nullptr;

TEST_F(RadioPlay, PlaysAStationAndShowsItsTitles) {
  TMainFormFixture f(Stations({{"Rock", "/icy.mp3?rate=24000&metaint=8000&titles=Artist - Song,,,,,,,,,,Next - One"}}));
  TMainForm& form = f.Form();
  form.resize(1400, 700);
  ChooseCategory(form, 1);
  SelectStation(form, 0);
  form.VolumeBar->setValue(0);  // the top: full volume
  form.RadioListDblClick();
  EXPECT_EQ(form.Playback().NowPlaying().PlaybackType(), TPlaybackType::radio);
  EXPECT_EQ(form.Radio().ActiveRadioListIndex(), 1);
  // The connection is made on a thread of its own. The label, the caption and the connection bar
  // are settled only after it has ended, so the checks wait for that first.
  ASSERT_TRUE(WaitFor([&] { return !form.Radio().RadioThreadRunning(); }, 8000));
  EXPECT_TRUE(form.RadioConnectionBar->isHidden());
  EXPECT_EQ(form.InfoLabel->text(), QString("Playing"));
  EXPECT_EQ(form.windowTitle(), QString("Artist - Song [Velvanne]"));
  EXPECT_EQ(form.TitleLabel->text(), QString("Artist - Song - Bitrate: 128 kbps - "));
  EXPECT_FALSE(form.Radio().IsVelvanneStopped());
  EXPECT_TRUE(RowBold(form, 0));
  float volume = 0;
  ASSERT_TRUE(BASS_ChannelGetAttribute(RadioStream, BASS_ATTRIB_VOL, &volume));
  EXPECT_FLOAT_EQ(volume, 1.0f);
  // The order of the connection's codes, once each but for the buffering.
  QStringList codes = f.LogLines();
  // How many progress lines there are depends on how fast the data comes. Without them the order
  // is fixed, and it is compared from "Reset ui" on for just as many lines as are expected;
  // anything logged later is left out.
  codes.removeAll("update progress");
  const QStringList expected{"Reset ui",    "status update", "update meta anme", "update bitrate",
                             "update meta", "stop anim",     "download lyric"};
  EXPECT_EQ(codes.mid(codes.indexOf("Reset ui"), expected.size()), expected);
  EXPECT_TRUE(f.LogLines().contains("update progress"));
  // The buffering loop waits between passes and tells each percentage once.
  EXPECT_LE(f.LogLines().count("update progress"), 101);
  // A later title comes through the sync.
  EXPECT_TRUE(WaitFor([&] { return form.windowTitle() == "Next - One [Velvanne]"; }, 8000));
  // Double-clicking the playing station does nothing; pause and resume.
  const uint32_t stream = RadioStream;
  form.RadioListDblClick();
  // A new connection would have a new stream handle. The same handle shows that the playing one
  // was left alone.
  EXPECT_EQ(RadioStream, stream);
  form.PauseBtn->click();
  EXPECT_TRUE(form.Radio().IsVelvannePaused());
  form.PauseBtn->click();
  EXPECT_FALSE(form.Radio().IsVelvannePaused());
  form.StopBtn->click();
  EXPECT_TRUE(form.Radio().IsVelvanneStopped());
  EXPECT_FALSE(RowBold(form, 0));
}

// The title runs to the "';" that closes it, however many ";" it holds; a
// text that never closes it gives all that follows the opening quote.
TEST_F(RadioPlay, AStreamTitleHoldingSemicolonsIsShownWhole) {
  const struct {
    const char* Query;  // "titles=" and what the server sends, percent-encoded below
    const char* Caption;
  } cases[] = {
      {"titles=A - Rock; Roll", "A - Rock; Roll [Velvanne]"},
      {"raw=1&titles=StreamTitle='Semi Artist - Rock; Roll Part 2';StreamUrl='';",
       "Semi Artist - Rock; Roll Part 2 [Velvanne]"},
      {"raw=1&titles=StreamTitle='No; end", "No; end [Velvanne]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Query);
    // The station file splits at ";": the address holds none.
    const QByteArray query(c.Query);
    // The 7 is the length of "titles=", so value is where the title text begins.
    const qsizetype value = query.indexOf("titles=") + 7;
    // Only the title text is encoded: "A - Rock; Roll" becomes "A%20-%20Rock%3B%20Roll". The "&"
    // and "=" before it must stay as they are for the server to find its parameters.
    const QByteArray path = "/icy.mp3?metaint=8000&" + query.left(value) + QUrl::toPercentEncoding(query.mid(value));
    TMainFormFixture f(Stations({{"Rock", path}}));
    TMainForm& form = f.Form();
    form.resize(1400, 700);
    ChooseCategory(form, 1);
    SelectStation(form, 0);
    form.RadioListDblClick();
    ASSERT_TRUE(WaitFor([&] { return !form.Radio().RadioThreadRunning(); }, 8000));
    // The caption is waited for on its own, since the title may come after the connection thread
    // has ended. Cutting at the first ";" would show "A - Rock" and never match.
    EXPECT_TRUE(WaitFor([&] { return form.windowTitle() == c.Caption; }, 8000)) << form.windowTitle().toStdString();
    const QString title = QString(c.Caption).chopped(QString(" [Velvanne]").size());
    EXPECT_EQ(form.TitleLabel->text(), title + " - Bitrate: 128 kbps - ");
    form.StopBtn->click();
  }
}

// A failed connection must leave the form as if nothing were playing: bar hidden, state stopped
// and the plain "Velvanne" caption, not the "Radio [Velvanne]" of a reset. The log window opens by
// itself and names both the link and the reason.
TEST_F(RadioPlay, AStationThatCannotBeOpenedIsLogged) {
  TMainFormFixture f(Stations({{"Gone", "/missing"}}));
  TMainForm& form = f.Form();
  ChooseCategory(form, 1);
  SelectStation(form, 0);
  form.RadioListDblClick();
  ASSERT_TRUE(WaitFor([&] { return !form.Radio().RadioThreadRunning(); }, 8000));
  EXPECT_TRUE(form.RadioConnectionBar->isHidden());
  const QStringList lines = f.LogLines();
  EXPECT_TRUE(lines.contains("Unable to play: " + QString::fromLatin1(Server->Url("/missing")))) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.contains("Bass radio error: Unable to open file"));
  EXPECT_TRUE(f.LogWindow().isVisible());
  EXPECT_EQ(form.windowTitle(), QString("Velvanne"));
  EXPECT_TRUE(form.Radio().IsVelvanneStopped());
}

// Four requests are made without waiting for one to finish: rows 0 and 1 directly, then rows 1 and
// 2 from timers. Zero timers fire only when events are processed, so row 2 is the last to ask, and
// its link and index must be the ones that remain.
TEST_F(RadioPlay, TheLatestStationWinsWhileOneIsConnecting) {
  TMainFormFixture f(Stations({{"Slow", "/plain.mp3?rate=16000"}, {"Fast", "/icy.mp3"}, {"Last", "/http.mp3"}}));
  TMainForm& form = f.Form();
  ChooseCategory(form, 1);
  SelectStation(form, 0);
  form.RadioListDblClick();
  // While the first is still buffering, two more requests: the last counts.
  QTimer::singleShot(0, &form, [&] {
    SelectStation(form, 1);
    form.RadioListDblClick();
  });
  QTimer::singleShot(0, &form, [&] {
    SelectStation(form, 2);
    form.RadioListDblClick();
  });
  SelectStation(form, 1);
  form.RadioListDblClick();
  ASSERT_TRUE(WaitFor([&] { return !form.Radio().RadioThreadRunning() && form.RadioConnectionBar->isHidden(); }, 10000));
  EXPECT_EQ(form.Radio().RadioURL(), Server->Url("/http.mp3"));
  EXPECT_EQ(form.Radio().CurrentRadioIndex(), 2);
  EXPECT_FALSE(form.Radio().IsVelvanneStopped());
}

// Adds 50 lines more than the window keeps. The numbering starts at 0, so the newest line is
// kLogHistoryLines + 49. It must still be there at the end, while the oldest lines have been
// dropped to hold the count at the limit.
TEST(LogWindow, KeepsABoundedHistory) {
  TMainFormFixture f;
  for (int i = 0; i < TLogForm::kLogHistoryLines + 50; ++i) f.LogWindow().AddLine(QString("line %1").arg(i));
  const QStringList lines = f.LogLines();
  EXPECT_EQ(lines.size(), TLogForm::kLogHistoryLines);
  EXPECT_EQ(lines.last(), QString("line %1").arg(TLogForm::kLogHistoryLines + 49));
}

// A station whose server stops sending or closes while it plays.
TEST_F(RadioPlay, ALostStationIsSaidAndItsRecordingFinished) {
  // The sound layer drops a connection idle this long (its net timeout).
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000);
  // Made outside the loop so that the recordings' folder outlives both forms. Each case records
  // into its own subfolder, named after the case.
  QTemporaryDir out;
  struct TCase {
    const char* name;
    QByteArray path;
  } cases[] = {{"stalls", "/stall"}, {"closes", "/icy.mp3?rate=16000&close=24000"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMainFormFixture f(Stations({{"Gone", c.path}}));
    TMainForm& form = f.Form();
    TRadioRecordOptionsForm options(&form, &form.Hosts());
    RadioRecordOptionsForm = &options;
    options.RecordSaveEdit->setText(out.path() + "/" + c.name + "/");
    QDir().mkpath(out.path() + "/" + c.name);
    ChooseCategory(form, 1);
    SelectStation(form, 0);
    form.RadioListDblClick();
    ASSERT_TRUE(WaitFor([&] { return !form.Radio().RadioThreadRunning(); }, 8000));
    form.RadioRecordFormatList->setCurrentIndex(4);  // as the station sends it
    form.RecordRadioBtn->click();
    EXPECT_TRUE(IsRecording);
    // The 8 seconds leave ample room for the one-second timeout set above. In the "stalls" case
    // the connection stays open and only that timeout can tell the loss, while in the "closes"
    // case the server ends it.
    ASSERT_TRUE(WaitFor([&] { return form.InfoLabel->text() == "Connection lost"; }, 8000))
        << form.InfoLabel->text().toStdString();
    EXPECT_TRUE(form.Radio().IsVelvanneStopped());
    EXPECT_TRUE(form.TitleLabel->text().isEmpty());
    EXPECT_EQ(form.windowTitle(), QString("Velvanne"));
    EXPECT_FALSE(IsRecording);  // ended as the Stop command ends it
    EXPECT_TRUE(form.RecordRadioBtn->isEnabled());
    const QStringList lines = f.LogLines();
    // The line begins with a bracketed part that is not compared, so it is found by its shape: a
    // "[" at the start and "] Connection lost" further on.
    const auto lost = std::find_if(lines.begin(), lines.end(), [](const QString& l) {
      return l.startsWith('[') && l.contains("] Connection lost");
    });
    EXPECT_NE(lost, lines.end()) << lines.join('\n').toStdString();
    RadioRecordOptionsForm = nullptr;
  }
  // The setting belongs to the whole process and not to one stream, so it is put back to 5
  // seconds, the library's default, for the tests that run after this one.
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
}
