// The lyric sites' rules, and the lyric panel on the real main window
// against a real HTTP server on 127.0.0.1.
#include "LyricServer.h"
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "player/UnitLyricDownloader.h"
#include "player/UnitLyricsPanel.h"
#include "player/UnitMainViews.h"
#include "player/UnitPlayerOptions.h"
#include "player/UnitMusicPlayer.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Checks how song names become page addresses and how page text becomes lyric lines, then drives
// the lyric panel against a local HTTP server. The page builders produce HTML in the layout of
// each site; a test routes such a page at the path it expects, starts a download and compares the
// server's request list, the list widget, the status text and the saved file. The server is one
// instance for the whole process, so tests clear its routes and requests before they rely on them.
// Downloads end asynchronously, which is why results are read only after a wait that runs the
// event loop.
const QByteArray kBom("\xEF\xBB\xBF");

// 30 s of silence, made once: the track plays on through a test.
QString LongMp3() {
  // Both statics are built on the first call, the folder before the path that needs it. The folder
  // lives until the program ends and then removes the file with it, so tests copy the track
  // instead of moving it.
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString file = dir.filePath("long.mp3");
    // execute blocks until ffmpeg has ended, so the path is handed out only after the encoder is
    // through. ffmpeg has to be found on the PATH.
    QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "30",
                                 "-c:a", "libmp3lame", "-b:a", "8k", file});
    return file;
  }();
  return path;
}

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// --- pages in the three sites' layouts -----------------------------------------

QByteArray SiteOnePage(const QStringList& lines) {
  // The div before the "Usage of" comment and the paragraph after the banner lie outside the two
  // markers, so none of their text may turn up in a result. Each lyric line gets an indent, a <br>
  // and CRLF, which the collector has to strip again.
  QByteArray page = "<html><body>\n<div class=\"main\">\n";
  page += "<!-- Usage of " + LyricSiteHost(0).toUtf8() + " content by any third-party provider is prohibited. -->\n";
  for (const QString& line : lines) page += "  " + line.toUtf8() + "<br>\r\n";
  page += "<!-- MxM banner -->\n</div>\n<p>after</p>\n";
  return page;
}

// The first lyric line shares its line with the opening marker and the last one with "</pre>", so
// marker lines must be cleaned and kept, not skipped. The advert span between them has to vanish
// without leaving an empty entry, and "to_pre" ends the lyric: two entries come out of this page.
QByteArray SiteTwoPage() {
  return "<h2>Lyrics</h2>\n"
         "<pre id=\"from_pre\">Erste Zeile\n"
         "<span style=\"font-size:9px\">advert</span>\n"
         "\tZweite &quot;Zeile&quot;</pre>\n"
         "<pre id=\"to_pre\" style=\"display:none\">\n"
         "not this\n";
}

// A verse break falls in the middle of a source line here, so "Second line" and "Third line" stay
// one entry with CRLF inside. The opening and closing div lines clean to empty strings and are
// kept, which gives five entries; the songwriters after them are not collected.
QByteArray SiteThreePage() {
  return "<div id=\"lyrics-body-text\">\n"
         "<p class='verse'>First line<br>\n"
         "Second line</p><p class='verse'>Third line<br>\n"
         "Fourth line</p>\n"
         "</div>\n"
         "<p class=\"writers\"><strong>Songwriters</strong> Someone</p>\n";
}

}  // namespace

// --- the sites' rules ------------------------------------------------------------

TEST(LyricRules, PagePathsNormaliseAndEncodeEachName) {
  struct TCase {
    int Site;
    QString Artist, Title, Path;
  };
  // Site 0 keeps only letters and digits and puts the artist first as a folder; sites 1 and 2 put
  // the title first. "Hale & Brook" becomes "haleandbrook" on site 1 but "hale-brook" on site 2. A
  // percent sign is encoded itself, so "a%2e" gives "a%252e" and can't be read back as a dot. É is
  // U+00C9 and becomes the single escape %C9, while Н, U+041D, is above 255 and becomes its two
  // UTF-8 bytes, %D0%9D.
  const TCase cases[] = {
      // the slash inside a name is encoded, the separator is not
      {0, "R/S", "X.Y.Z.", "lyrics/r%2Fs/xyz.html"},
      {0, "Rock & Roll (Live)", "Don't Stop!", "lyrics/rockrolllive/dontstop.html"},
      {0, QString::fromUtf8("Björk Ö"), "[Intro] - Part 2", "lyrics/bjorko/intropart2.html"},
      {1, "Hale & Brook", "Don't Stop", "don%27t_stop-lyrics-haleandbrook.html"},
      {1, "a?b#c", "x/../y", "x%2F%2Fy-lyrics-ab%23c.html"},  // no dot segment, query or fragment
      {1, "Why (Live)", "!\tHi", "hi-lyrics-why_%28live%29.html"},  // trimmed after each removal
      {2, "Hale & Brook", "Don't Stop (Live)", "dont-stop-live-lyrics-hale-brook.html"},
      {2, "a%2e", "q&x=1", "q%26x%3D1-lyrics-a%252e.html"},
      // lower case is for A to Z only; a unit up to 255 is one escape
      {2, QString::fromUtf8("Björk"), QString::fromUtf8("Été"), "%C9t%E9-lyrics-bjork.html"},
      {2, QString::fromUtf8("Кино"), QString::fromUtf8("Ночь"),
       "%D0%9D%D0%BE%D1%87%D1%8C-lyrics-%D0%9A%D0%B8%D0%BD%D0%BE.html"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(LyricPagePath(c.Site, c.Artist, c.Title), c.Path) << c.Site << " " << c.Title.toStdString();
  // Normalising comes before escaping: the apostrophe is still plain here, while the page path for
  // the same title carries %27.
  EXPECT_EQ(NormalizeForSite(1, "Don't Stop"), QString("don't_stop"));
}

TEST(LyricRules, CleanLyricLine) {
  // The verse pair "</p><p class='verse'>" has to be handled before its single tags, or "a" and
  // "b" would run together without a line break. Both º and þ turn into ş. The last case holds
  // such a pair and still has to come out empty, so a break with no text around it does not
  // survive.
  const std::pair<QString, QString> cases[] = {
      {"<div id=\"lyrics-body-text\">", ""},
      {"a</p><p class='verse'>b", "a\r\nb"},
      {"<p class='verse'>a", "a"},
      {"<p class=''verse''> a", "a"},
      {"a</p>\t</div>", "a"},
      {"a </p> b\tc", "a  bc"},  // "</p>", the tab and "</div>" go one by one
      {"<i>x</i><br />", "x"},
      {"<!-- start of lyrics -->Hi<br/>", "Hi"},
      {"<pre id=\"from_pre\">Hi</pre>", "Hi"},
      {QString::fromUtf8("baºlık þey"), QString::fromUtf8("başlık şey")},
      {"&quot;Hi&quot;<br>", "\"Hi\""},
      {"<p class='verse'></p><p class='verse'>", ""},
  };
  for (const auto& [line, clean] : cases) EXPECT_EQ(CleanLyricLine(line), clean) << line.toStdString();
}

TEST(LyricRules, CollectingBetweenEachSitesMarkers) {
  // The opening marker of site 1 contains the host name, so it is built from LyricSiteHost and
  // follows the host the tests run with.
  const QByteArray one = "<!-- Usage of " + LyricSiteHost(0).toUtf8() + " content -->";
  struct TCase {
    const char* Name;
    int Site;
    QByteArray Page;
    QStringList Lines;
  };
  // An end marker that comes before the opening one yields nothing, even though lyric lines
  // follow. A missing end marker is tolerated: collection runs to the end of the page and keeps
  // the blank line between "a" and "b". Opening markers are compared as a whole, so an extra class
  // attribute or another host name means no match.
  const TCase cases[] = {
      {"site 1", 0, SiteOnePage({"a", "<i>b</i>"}), {"a", "b"}},
      {"site 1, end first", 0, "<!-- MxM banner -->\n" + one + "\na\nb\n", {}},
      {"site 1, other host", 0, "<!-- Usage of other.example content -->\na\nb\n<!-- MxM banner -->\n", {}},
      {"site 1, no end", 0, one + "\na\n\nb\n", {"a", "", "b"}},
      {"site 2", 1, SiteTwoPage(), {"Erste Zeile", "Zweite \"Zeile\""}},
      {"site 2, end first", 1, "<pre id=\"to_pre\" style=\"display:none\">\n<pre id=\"from_pre\">a\nb\n", {}},
      {"site 3", 2, SiteThreePage(), {"", "First line", "Second line\r\nThird line", "Fourth line", ""}},
      {"site 3, opening must be whole", 2, "<div id=\"lyrics-body-text\" class=\"x\">\na\nb\n", {}},
      {"site 3 markers on site 1", 0, SiteThreePage(), {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(CollectLyricLines(c.Site, PageLines(c.Page)), c.Lines) << c.Name;
}

// Characters that can't stand in a file name are dropped, not replaced, and the three parts are
// joined by underscores even when empty. So "..", "", "" gives "..__.txt", an ordinary name and
// not the parent folder. A NUL is dropped as well, since it would cut the name short in a system
// call.
TEST(LyricRules, FileNamesAndBytes) {
  EXPECT_EQ(TMainForm::CreateLyricFileName("A/B\\C", "x:y", "<z>"), QString("ABC_xy_z.txt"));
  EXPECT_EQ(TMainForm::CreateLyricFileName("What?*", "\"Q\"|", ""), QString("What_Q_.txt"));
  EXPECT_EQ(TMainForm::CreateLyricFileName("..", "", ""), QString("..__.txt"));
  EXPECT_EQ(TMainForm::CreateLyricFileName(QString("..") + QChar(0) + "x", "", ""), QString("..x__.txt"));
  // Every entry is followed by CRLF, the last one too. The entry "b\r\nc" therefore fills two
  // lines of the file, and the empty entry leaves a bare line break at the end.
  EXPECT_EQ(LyricFileBytes({"a", "b\r\nc", ""}), kBom + "a\r\nb\r\nc\r\n\r\n");
  // CRLF, a lone CR and a lone LF each end a line, and each line is trimmed, so " d " gives "d".
  // The final LF closes the empty line before it and adds no further entry.
  EXPECT_EQ(PageLines("a\r\nb\rc\n d \n\n"), QStringList({"a", "b", "c", "d", ""}));
}

// --- the lyric panel without a window ------------------------------------------------

// The downloader reports to the panel it is given: no main window exists.
TEST(LyricPanel, ADownloadReportsToItsPanel) {
  // Must come before the first widget below, because Qt widgets can't be created without an
  // application object.
  TestApp();
  TLyricServer::Instance().ClearRoutes();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QComboBox sites;
  // The combo box selects its first item once it is added, so site 0 is the one asked, in line
  // with the page routed below.
  for (int32_t i = 0; i < LyricSiteCount; ++i) sites.addItem(LyricSiteHost(i));
  QLineEdit title, artist;
  QPushButton reload, search;
  QListWidget list;
  TElidedLabel status;
  TPlayerOptions options;
  TLyricsPanel panel(options);
  // The panel works on controls that stay the test's property. They are declared before the panel
  // and so outlive it.
  panel.Lend({&sites, &title, &artist, &reload, &search, &list, &status});
  // Starts with the controls off, so that finding them enabled later proves the end of the
  // download switched them on.
  panel.SetLyricControlsEnabled(false);

  // The address is built from the shortened artist: "The Lanterns" is looked up as "lanterns".
  // With "The" left in, the request would miss this route.
  const QString page = SitePath(0, "lyrics/lanterns/nightsong.html");
  TLyricServer::Instance().Route(page, 200, SiteOnePage({"First line", "Second line"}));
  // Declared after the panel it points to, so it is destroyed first and never holds a pointer to a
  // dead panel.
  TLyricDownloader downloader(folder.path() + "/", &panel);
  downloader.SetSongTitle("Night Song");
  downloader.SetArtist("The Lanterns");
  downloader.SetAlbum("Dusk");
  downloader.ItemInfo() = TItemInfo{"Night Song", "The Lanterns", "Dusk"};
  downloader.Start();
  // Waits for the status and the Search button together, since the checks below need both the
  // finished download and the panel's reaction to it.
  ASSERT_TRUE(WaitFor([&] { return downloader.Status() == lsDone && search.isEnabled(); }, 8000));
  EXPECT_EQ(Items(&list), QStringList({"First line", "Second line"}));
  EXPECT_EQ(status.text(), QString("Loaded downloaded lyric"));
  EXPECT_EQ(title.text(), QString("Night Song"));
  EXPECT_EQ(artist.text(), QString("Lanterns"));
  EXPECT_EQ(panel.LyricAlbum(), QString("Dusk"));
  EXPECT_GT(panel.LyricBoxWidth(), 20);
  for (QWidget* w : std::initializer_list<QWidget*>{&sites, &title, &artist, &reload, &search})
    EXPECT_TRUE(w->isEnabled());
  // The file name keeps the full artist tag, although the artist edit above shows the shortened
  // "Lanterns".
  EXPECT_EQ(FileBytes(folder.filePath("Night Song_The Lanterns_Dusk.txt")), kBom + "First line\r\nSecond line\r\n");
}

// The panel over bare controls, with a downloader over a lyric folder of
// its own: no main window exists.
struct TBarePanel {
  TBarePanel() {
    // The controls are lent before the downloader is set, so the panel has its widgets by the time
    // anything can report to it. Panel and downloader refer to each other: the panel owns the
    // downloader, which points back at the panel.
    Panel.Lend({&Sites, &Title, &Artist, &Reload, &Search, &List, &Status});
    Panel.SetDownloader(std::make_unique<TLyricDownloader>(Folder.path() + "/", &Panel));
  }
  // First: every widget needs the application.
  QApplication* Application = TestApp();
  // Declared before Panel and so destroyed after it: the folder is deleted only when the
  // downloader that writes there is gone.
  QTemporaryDir Folder;
  QComboBox Sites;
  QLineEdit Title, Artist;
  QPushButton Reload, Search;
  QListWidget List;
  TElidedLabel Status;
  TPlayerOptions Options;
  // Last on purpose: it is built from Options, which must exist by then, and it is destroyed
  // before the controls it was lent.
  TLyricsPanel Panel{Options};
};

// A radio title gives the panel its artist and title on either side of the
// first "-"; with the playlist empty nothing is looked up and the controls
// stay off, and a title without both leaves them on.
TEST(LyricPanel, ARadioTitleSplitsAtItsFirstDash) {
  TBarePanel p;
  ASSERT_TRUE(p.Folder.isValid());
  // In the first row the artist is the text before the first dash and the title ends at the
  // second, so "Live" is dropped. The third row has a title but an empty artist; that counts as no
  // split, and both edits end up empty.
  const struct {
    const char* stream;
    const char* title;
    const char* artist;
    bool enabled;
  } cases[] = {{"Hale & Brook - Don't Stop - Live", "Don't Stop", "Hale & Brook", false},
               {"Only the station", "", "", true},
               {" - No Artist", "", "", true}};
  // One panel serves all the rows, so the list and the status get old contents before each call;
  // otherwise an empty list would not show that the call cleared it.
  for (const auto& c : cases) {
    p.List.addItem("an old line");
    p.Status.setText("old");
    p.Panel.StartRadioLyricDownload(c.stream, true);
    EXPECT_EQ(p.Title.text(), QString(c.title)) << c.stream;
    EXPECT_EQ(p.Artist.text(), QString(c.artist)) << c.stream;
    EXPECT_EQ(p.List.count(), 0) << c.stream;
    EXPECT_TRUE(p.Status.text().isEmpty()) << c.stream;
    EXPECT_EQ(p.Search.isEnabled(), c.enabled) << c.stream;
    EXPECT_NE(p.Panel.Downloader()->Status(), lsDownloading) << c.stream;
  }
  // Radio has no album tag; the fixed word takes its place and later becomes part of the lyric's
  // file name.
  EXPECT_EQ(p.Panel.LyricAlbum(), QString("Radio"));
}

// A starting row's lyric comes from its file in the lyric folder when there
// is one, named after its title, artist and album.
TEST(LyricPanel, AStartingRowShowsItsLocalLyricFile) {
  TBarePanel p;
  ASSERT_TRUE(p.Folder.isValid());
  // Off at first, so the check on Search below shows that reading a local file frees the controls
  // too.
  p.Panel.SetLyricControlsEnabled(false);
  QFile file(p.Folder.filePath(CreateLyricFileName("Night Song", "The Lanterns", "Dusk")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kBom + "First line\r\nSecond line\r\n");
  file.close();
  // Title, artist and album must match those in the file name above, because they are all the
  // panel has to find the file by.
  p.Title.setText("Night Song");
  p.Artist.setText("The Lanterns");
  p.Panel.SetLyricAlbum("Dusk");
  p.Panel.ShowLyricOfPlayingRow();
  // Checked without a wait: a local file is read and shown before the call returns, and the idle
  // status below confirms that no download was begun.
  EXPECT_EQ(Items(&p.List), QStringList({"First line", "Second line"}));
  EXPECT_EQ(p.Status.text(), QString("Loaded local lyric file"));
  EXPECT_TRUE(p.Search.isEnabled());
  EXPECT_EQ(p.Panel.Downloader()->Status(), lsIdle);
}

// --- the lyric panel on the real window --------------------------------------------

namespace {

// Gives each test a fresh main window with one playable entry and a server with no routes or
// requests. The tests change the entry's tags, the options or the routes, start the row with
// PlayEntry and then use Settled when a download is expected, or Pump when none is.
class LyricWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TLyricServer::Instance().ClearRoutes();
    TLyricServer::Instance().ClearRequests();
    FFixture = std::make_unique<TMainFormFixture>();
    Form().Options().FLogLyricFail = true;
    // A first start picks site 2; these tests start from site 1.
    Form().LyricSourceList->setCurrentIndex(0);
    // One entry: a file that plays for 30 s.
    const QString path = FFixture->Install().Root() + "/music/song.mp3";
    // A copy inside the fixture's own install folder, so the shared track remains for the next
    // test.
    CopyFile(LongMp3(), path);
    auto e = std::make_unique<TPlayItem>();
    // The tags are set by hand and decide two things: the address asked for and the name of the
    // lyric file, here "Night Song_The Lanterns_Dusk.txt".
    e->SetFullFileName(path);
    e->SetTitle("Night Song");
    e->SetArtist("The Lanterns");
    e->SetAlbum("Dusk");
    e->SetDurationStr("00:00:30.000");
    Form().Playlists().Selected()->push_back(std::move(e));
    // The entry was put straight into the playlist, so the track views have to be told before row
    // 0 can be used through the window.
    Form().TrackList().RefreshTrackViews();
  }

  TMainForm& Form() { return FFixture->Form(); }
  // Refers to row 0 itself, so changing a tag through it changes what the next start looks up. It
  // must not be used once the playlist has been cleared.
  TPlayItem& Entry() { return *Form().Playlists().EntryAt(0); }
  TLyricServer& Server() { return TLyricServer::Instance(); }
  // With an empty name this gives the lyric folder itself, which one test uses to list what is
  // left in it.
  QString LyricFile(const QString& name) { return FFixture->Profile() + "lyric/" + name; }
  // True only when all five controls are enabled; a false result does not mean that all of them
  // are off.
  bool ControlsEnabled() {
    return Form().LyricSearchBtn->isEnabled() && Form().ReloadLyricTitleBtn->isEnabled() &&
           Form().LyricTitleEdit->isEnabled() && Form().LyricArtistEdit->isEnabled() &&
           Form().LyricSourceList->isEnabled();
  }
  // Waits until the running download has ended.
  bool Settled() {
    // Also true at once when no download is running, so it can't prove that none was started.
    // Tests that expect no request use Pump and look at the server's list instead.
    return WaitFor([&] { return Form().Lyrics().Downloader()->Status() != lsDownloading && ControlsEnabled(); }, 8000);
  }
  void PlayEntry() {
    // Stopping first makes each call a new start, even while the 30 s track from the call before
    // is still playing.
    Form().StopCommand();
    Form().StartRow(0);
  }
  // The event loop runs for ms.
  void Pump(int ms) {
    // The condition never holds, so the full time passes with events being handled. That gives an
    // unwanted request the chance to reach the server before a test claims there was none.
    WaitFor([] { return false; }, ms);
  }

  std::unique_ptr<TMainFormFixture> FFixture;
};

}  // namespace

TEST_F(LyricWindow, DownloadsShowsSavesAndReadsBackOnTheNextStart) {
  // "The " is not part of the site's artist name; the file keeps the tag.
  const QString page = SitePath(0, "lyrics/lanterns/nightsong.html");
  // The entity has to be decoded before the text is shown and before it is saved, so both checks
  // below expect plain quotation marks.
  Server().Route(page, 200, SiteOnePage({"First line", "Second &quot;line&quot;"}));
  PlayEntry();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Server().Requests(), QStringList({page}));
  EXPECT_EQ(Items(Form().LyricList), QStringList({"First line", "Second \"line\""}));
  EXPECT_EQ(Form().LyricStatusLabel->text(), QString("Loaded downloaded lyric"));
  EXPECT_EQ(Form().LyricTitleEdit->text(), QString("Night Song"));
  EXPECT_EQ(Form().LyricArtistEdit->text(), QString("Lanterns"));
  EXPECT_EQ(Form().Lyrics().LyricAlbum(), QString("Dusk"));
  EXPECT_EQ(Form().Lyrics().Downloader()->Status(), lsDone);
  const QString file = LyricFile("Night Song_The Lanterns_Dusk.txt");
  EXPECT_EQ(FileBytes(file), kBom + "First line\r\nSecond \"line\"\r\n");
  EXPECT_GT(Form().Lyrics().LyricBoxWidth(), 20);

  // The next start reads the file and asks no site.
  WriteBytes(file, kBom + "Local one\r\n\r\nLocal two\r\n");
  Server().ClearRequests();
  // No wait follows, because the local file has to be on screen by the time the start returns.
  PlayEntry();
  EXPECT_EQ(Form().LyricStatusLabel->text(), QString("Loaded local lyric file"));
  EXPECT_EQ(Items(Form().LyricList), QStringList({"Local one", "", "Local two"}));
  EXPECT_TRUE(ControlsEnabled());
  Pump(300);
  EXPECT_TRUE(Server().Requests().isEmpty());

  // Not shown when the option is off: the sites are asked again.
  Form().Options().FShowDownloadedLyrics = false;
  PlayEntry();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Server().Requests(), QStringList({page}));
  EXPECT_EQ(Items(Form().LyricList), QStringList({"First line", "Second \"line\""}));

  // Neither shown nor downloaded: the controls are free at once.
  Form().Options().FDownloadLyrics = false;
  // FShowDownloadedLyrics is still off from the step before, so the file on disk is ignored too
  // and the list stays empty.
  Server().ClearRequests();
  PlayEntry();
  EXPECT_TRUE(ControlsEnabled());
  EXPECT_EQ(Form().LyricList->count(), 0);
  Pump(300);
  EXPECT_TRUE(Server().Requests().isEmpty());
}

// A lyric file saved by an editor: UTF-8 without a mark, or Windows-1252 as
// older Windows editors saved it; a mark decides first.
TEST_F(LyricWindow, ALyricFileReadsInTheEncodingItWasWrittenIn) {
  const QString file = LyricFile("Night Song_The Lanterns_Dusk.txt");
  // Cyrillic, Japanese, and Latin letters with an en dash: the first two can't be written in
  // Windows-1252, so a wrong guess at the encoding would show at once.
  const QStringList lines{QString::fromUtf8("\u041F\u0435\u0440\u0432\u0430\u044F \u0441\u0442\u0440\u043E\u043A\u0430"),
                          QString::fromUtf8("\u6771\u4EAC\u306E\u591C"), QString::fromUtf8("Caf\u00E9 \u2013 \u00DC" "ber")};
  // In the Windows-1252 row 0xE9 is followed by a space, which is not valid UTF-8, so the reader
  // has to fall back; 0x96 is then an en dash, and 0x93 and 0x94 are curly quotes. The literal is
  // split after \xDC because a hex escape would take the "be" of "ber" as further digits. A line
  // break at the end adds no empty line, and bare LF works like CRLF.
  const struct {
    const char* Name;
    QByteArray Bytes;
    QStringList Shown;
  } cases[] = {
      {"utf-8", lines.join("\r\n").toUtf8() + "\r\n", lines},
      {"utf-8, LF", lines.join("\n").toUtf8(), lines},
      {"windows-1252", "Caf\xE9 \x96 \xDC" "ber\r\n\x93quoted\x94\r\n", {lines[2], QString::fromUtf8("\u201Cquoted\u201D")}},
      {"mark", kBom + lines.join("\r\n").toUtf8(), lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes(file, c.Bytes);
    PlayEntry();
    EXPECT_EQ(Form().LyricStatusLabel->text(), QString("Loaded local lyric file"));
    EXPECT_EQ(Items(Form().LyricList), c.Shown);
    // The reader is also called directly, so a failure tells whether the decoding or the display
    // is at fault.
    EXPECT_EQ(ReadLyricFile(file), c.Shown);
  }
  EXPECT_TRUE(Server().Requests().isEmpty());
}

TEST_F(LyricWindow, ALongNameShowsFromItsStart) {
  Entry().SetArtist("The Very Long Name Of A Band From The Harbour Songs");
  PlayEntry();
  QLineEdit* artist = Form().LyricArtistEdit;
  ASSERT_TRUE(Settled());
  ASSERT_TRUE(artist->text().contains("Harbour Songs")) << artist->text().toStdString();
  // QLineEdit puts the cursor at the end after setText and scrolls there, which would hide the
  // start of a long name. The cursor has to be moved back to 0.
  EXPECT_EQ(artist->cursorPosition(), 0);
  // Put in again unchanged, as the download does with a title it keeps.
  QLineEdit* title = Form().LyricTitleEdit;
  title->setText(title->text());
  EXPECT_EQ(title->cursorPosition(), 0);
  // What the user types keeps its cursor.
  artist->setFocus();
  artist->setText("Typed");
  // The window system may refuse the focus, and then the rule for typed text does not apply; the
  // check runs only when the edit really has it. Position 5 is the end of "Typed".
  if (artist->hasFocus()) {
    EXPECT_EQ(artist->cursorPosition(), 5);
  }
}

TEST_F(LyricWindow, EachSitesLayoutAndNonAsciiNames) {
  struct TCase {
    int Site;
    QString Title, Artist, Path;
    QByteArray Page;
    QStringList Shown;
    QByteArray Saved;
  };
  // Second and third line are one list item on site 2 but two lines in the saved file. The slash
  // of the title is escaped as %2F in the address and dropped from the file name, which leaves the
  // two spaces in "Ночь  Été".
  const TCase cases[] = {
      {1, "Don't Stop", "Hale & Brook", "don%27t_stop-lyrics-haleandbrook.html", SiteTwoPage(),
       {"Erste Zeile", "Zweite \"Zeile\""}, "Erste Zeile\r\nZweite \"Zeile\"\r\n"},
      {2, QString::fromUtf8("Ночь / Été"), QString::fromUtf8("Björk"),
       "%D0%9D%D0%BE%D1%87%D1%8C-%2F-%C9t%E9-lyrics-bjork.html", SiteThreePage(),
       {"", "First line", "Second line\r\nThird line", "Fourth line", ""},
       "\r\nFirst line\r\nSecond line\r\nThird line\r\nFourth line\r\n\r\n"},
  };
  // The tags change with each row and so does the file name; a lyric saved by the row before is
  // therefore not found, and the site is really asked.
  for (const TCase& c : cases) {
    Server().ClearRequests();
    Server().Route(SitePath(c.Site, c.Path), 200, c.Page);
    Entry().SetTitle(c.Title);
    Entry().SetArtist(c.Artist);
    Form().LyricSourceList->setCurrentIndex(c.Site);
    PlayEntry();
    ASSERT_TRUE(Settled()) << c.Site;
    EXPECT_EQ(Server().Requests(), QStringList({SitePath(c.Site, c.Path)})) << c.Site;
    EXPECT_EQ(Items(Form().LyricList), c.Shown) << c.Site;
    EXPECT_EQ(Form().LyricStatusLabel->text(), QString("Loaded downloaded lyric")) << c.Site;
    // The slash of the title does not reach the file name.
    EXPECT_EQ(FileBytes(LyricFile(TMainForm::CreateLyricFileName(c.Title, c.Artist, "Dusk"))), kBom + c.Saved)
        << c.Site;
  }
  // The name is spelled out once, so this check does not depend on the function that built the
  // names above.
  EXPECT_TRUE(QFile::exists(LyricFile(QString::fromUtf8("Ночь  Été_Björk_Dusk.txt"))));
}

TEST_F(LyricWindow, FailuresAreReportedAndSaveNothing) {
  struct TCase {
    const char* Name;
    int Status;
    QByteArray Body;
    double Delay;
    QString Label;  // the start of the status text
    bool Logged;
  };
  // A page that arrives but holds no usable lyric is logged; an HTTP error or a timeout appears
  // only in the status text. A single line counts as no lyric, while pages with two lines are
  // accepted in the other tests.
  const TCase cases[] = {
      {"empty page", 200, "", 0, "Downloaded file is empty", true},
      {"no markers", 200, "<html><body>Nothing here</body></html>\n", 0, "Could not found any lyrics", true},
      {"one line", 200, SiteOnePage({"Only line"}), 0, "Could not found any lyrics", true},
      {"not found", 404, "<html>gone</html>", 0, "Lyric downloader error msg: The requested URL returned error: 404",
       false},
      {"slow server", 200, SiteOnePage({"a", "b"}), 5, "Lyric downloader error msg: Operation timed out", false},
  };
  // Both limits lie below the 5 s delay of the slow server, so that row ends in a timeout and well
  // within the 8 s that Settled allows.
  Form().Lyrics().Downloader()->SetTimeouts(2000, 700);
  const QString url = Server().Address() + SitePath(0, "lyrics/lanterns/nightsong.html");
  for (const TCase& c : cases) {
    Server().Route(SitePath(0, "lyrics/lanterns/nightsong.html"), c.Status, c.Body, c.Delay);
    // The log grows from row to row, so its length is noted first and only the lines added after
    // it are searched.
    const int logged = int(FFixture->LogLines().size());
    PlayEntry();
    ASSERT_TRUE(Settled()) << c.Name;
    EXPECT_TRUE(Form().LyricStatusLabel->text().startsWith(c.Label)) << c.Name << ": "
                                                                    << Form().LyricStatusLabel->text().toStdString();
    const QStringList newLines = FFixture->LogLines().mid(logged);
    EXPECT_EQ(newLines.contains("Failed to download lyric from " + url), c.Logged) << c.Name;
    // This also keeps the rows independent: with a saved file the next start would read it and ask
    // no site.
    EXPECT_FALSE(QFile::exists(LyricFile("Night Song_The Lanterns_Dusk.txt"))) << c.Name;
    EXPECT_EQ(Form().LyricArtistEdit->text(), QString("Lanterns")) << c.Name;
  }
  // Nothing is logged when the option is off.
  Form().Options().FLogLyricFail = false;
  Server().Route(SitePath(0, "lyrics/lanterns/nightsong.html"), 200, "");
  // Earlier rows have already logged this same line, so the count before and after is compared,
  // not whether the line is there.
  const qsizetype failures = FFixture->LogLines().count("Failed to download lyric from " + url);
  PlayEntry();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(FFixture->LogLines().count("Failed to download lyric from " + url), failures);
}

TEST_F(LyricWindow, ALyricThatCannotBeSavedIsStillShown) {
  Server().Route(SitePath(0, "lyrics/lanterns/nightsong.html"), 200, SiteOnePage({"a", "b"}));
  // A folder in the file's place: nothing can be renamed over it.
  const QString file = LyricFile("Night Song_The Lanterns_Dusk.txt");
  ASSERT_TRUE(QDir().mkpath(file));
  // Keeps the start from looking for a local lyric at a path that is now a folder, so the download
  // and its failed save are what is tested.
  Form().Options().FShowDownloadedLyrics = false;
  PlayEntry();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Form().LyricStatusLabel->text(), "Loaded downloaded lyric but cannot save to file " + file + ".txt");
  EXPECT_EQ(Items(Form().LyricList), QStringList({"a", "b"}));
  EXPECT_TRUE(QFileInfo(file).isDir());
  EXPECT_EQ(QDir(LyricFile("")).entryList(QDir::Files), QStringList());  // no temporary file left
}

// What stands under the lyric name and is no lyric file of ours is neither
// read (a FIFO would block, a device would never end) nor replaced; the
// downloaded lyric is still shown.
TEST_F(LyricWindow, NoLyricFileIsReadOrWrittenThroughALinkAFifoOrADevice) {
  Server().Route(SitePath(0, "lyrics/lanterns/nightsong.html"), 200, SiteOnePage({"a", "b"}));
  const QString file = LyricFile("Night Song_The Lanterns_Dusk.txt");
  const QString outside = FFixture->Install().Root() + "/outside.txt";
  // Each function puts a different kind of entry at the lyric file's path. They run inside the
  // loop, one at a time, after the previous entry has been removed.
  const struct {
    const char* Name;
    std::function<void()> Make;
  } cases[] = {
      {"FIFO", [&] { ::mkfifo(QFile::encodeName(file).constData(), 0600); }},
      {"link to /dev/zero", [&] { QFile::link("/dev/zero", file); }},
      {"link out of the folder",
       [&] {
         WriteBytes(outside, kBom + "Not ours\r\n");
         QFile::link(outside, file);
       }},
  };
  for (const auto& c : cases) {
    // Removing a link deletes the link and not its target, so outside.txt is still there for the
    // check at the end.
    QFile::remove(file);
    c.Make();
    PlayEntry();
    ASSERT_TRUE(Settled()) << c.Name;
    EXPECT_EQ(Items(Form().LyricList), QStringList({"a", "b"})) << c.Name;
    EXPECT_TRUE(Form().LyricStatusLabel->text().startsWith("Loaded downloaded lyric but cannot save")) << c.Name;
    // isFile follows links, so a link to a regular file would count as one; the second condition
    // limits the check to a real file put in the entry's place.
    EXPECT_FALSE(QFileInfo(file).isFile() && !QFileInfo(file).isSymLink()) << c.Name;
  }
  // Unchanged bytes show that the download was not written through the link either.
  EXPECT_EQ(FileBytes(outside), kBom + "Not ours\r\n");
}

TEST_F(LyricWindow, StopDoesNotWaitForTheServer) {
  const QString page = SitePath(0, "lyrics/lanterns/nightsong.html");
  Server().Route(page, 200, SiteOnePage({"a", "b"}), 5);
  PlayEntry();
  // Stop must come while the downloader is waiting for the answer, so the test goes on only once
  // the server has seen the request.
  ASSERT_TRUE(WaitFor([&] { return Server().Requests().contains(page); }));
  EXPECT_EQ(Form().LyricStatusLabel->text(), QString("Searching..."));
  QElapsedTimer t;
  t.start();
  Form().Lyrics().Downloader()->Stop();
  EXPECT_LT(t.elapsed(), 4000);  // before the server answers, 5 s on
  // A stopped download ends in the same status as a completed one, so lsDone alone does not mean
  // that a lyric was shown.
  EXPECT_EQ(Form().Lyrics().Downloader()->Status(), lsDone);
  Pump(200);
  // After the stop, no late result or error may reach the panel, so the text from the start of the
  // search is still there.
  EXPECT_EQ(Form().LyricStatusLabel->text(), QString("Searching..."));
}

TEST_F(LyricWindow, SearchReloadEnterAndTheSourceList) {
  Server().Route(SitePath(0, "lyrics/lanterns/nightsong.html"), 200, SiteOnePage({"a", "b"}));
  PlayEntry();
  ASSERT_TRUE(Settled());

  // Search with edited names on another site: saved under the entry's tags.
  const QString other = SitePath(1, "other_song-lyrics-other_band.html");
  Server().Route(other, 200, SiteTwoPage());
  Server().ClearRequests();
  Form().LyricSourceList->setCurrentIndex(1);
  Form().LyricTitleEdit->setText("Other Song");
  Form().LyricArtistEdit->setText("Other Band");
  Form().LyricSearchBtn->click();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Server().Requests(), QStringList({other}));
  EXPECT_EQ(Form().LyricTitleEdit->text(), QString("Other Song"));
  // The edits only steer the search; the file is named after the playing entry and replaces the
  // lyric saved from the first site.
  EXPECT_EQ(FileBytes(LyricFile("Night Song_The Lanterns_Dusk.txt")), kBom + "Erste Zeile\r\nZweite \"Zeile\"\r\n");

  // Reload puts the entry's names back.
  Form().ReloadLyricTitleBtn->click();
  // Reload takes the raw tags, so "The" is back in the artist edit; it goes again with the next
  // search.
  EXPECT_EQ(Form().LyricTitleEdit->text(), QString("Night Song"));
  EXPECT_EQ(Form().LyricArtistEdit->text(), QString("The Lanterns"));

  // Enter in either edit searches.
  Server().Route(SitePath(1, "night_song-lyrics-lanterns.html"), 200, SiteTwoPage());
  Server().ClearRequests();
  // The event is sent straight to the edit, so the key works here whether or not the edit has the
  // focus.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(Form().LyricArtistEdit, &enter);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Server().Requests(), QStringList({SitePath(1, "night_song-lyrics-lanterns.html")}));

  // Nothing while files are being added, or with an edit empty.
  Server().ClearRequests();
  // False means that files are being added, and both buttons have to ignore clicks until it is set
  // back to true.
  Form().Adding().SetStopAddFiles(false);
  Form().LyricSearchBtn->click();
  Form().ReloadLyricTitleBtn->click();
  Form().Adding().SetStopAddFiles(true);
  Form().LyricTitleEdit->clear();
  Form().LyricSearchBtn->click();
  EXPECT_TRUE(ControlsEnabled());
  Pump(300);
  EXPECT_TRUE(Server().Requests().isEmpty());
  // Still the shortened name from the search; had Reload worked while files were being added, this
  // would read "The Lanterns".
  EXPECT_EQ(Form().LyricArtistEdit->text(), QString("Lanterns"));

  // The mouse over the list focuses it (for the wheel), leaving gives the
  // volume bar the focus back.
  Form().activateWindow();
  QEvent enterList(QEvent::Enter), leaveList(QEvent::Leave);
  QApplication::sendEvent(Form().LyricList, &enterList);
  EXPECT_TRUE(WaitFor([&] { return Form().LyricList->hasFocus(); }, 2000));
  QApplication::sendEvent(Form().LyricList, &leaveList);
  EXPECT_TRUE(WaitFor([&] { return Form().VolumeBar->hasFocus(); }, 2000));

  // Stopped music: Search does nothing.
  Form().StopCommand();
  // Both edits are filled again, so only the stopped music can be what holds the search back.
  Form().LyricTitleEdit->setText("Night Song");
  Form().LyricArtistEdit->setText("The Lanterns");
  Form().LyricSearchBtn->click();
  Pump(300);
  EXPECT_TRUE(Server().Requests().isEmpty());
}

TEST_F(LyricWindow, RadioTitleLookupAndReload) {
  // The type is set directly, so the radio rules apply without any stream being opened.
  Form().Playback().NowPlaying().SetPlaybackType(TPlaybackType::radio);
  Form().LyricSourceList->setCurrentIndex(1);
  const QString page = SitePath(1, "don%27t_stop-lyrics-haleandbrook.html");
  Server().Route(page, 200, SiteTwoPage());
  Form().Playback().Titles().FTitleLabel = "Hale & Brook - Don't Stop - Live";
  Form().RadioDisplay().HubRadioLyric();
  // The album is set as soon as the title is handled, before the download has ended, hence the
  // check ahead of the wait.
  EXPECT_EQ(Form().Lyrics().LyricAlbum(), QString("Radio"));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Server().Requests(), QStringList({page}));
  EXPECT_EQ(Form().LyricTitleEdit->text(), QString("Don't Stop"));
  // The playlist entry still exists, but in radio mode the file is named after the stream's artist
  // and title, with "Radio" as the album.
  EXPECT_EQ(FileBytes(LyricFile("Don't Stop_Hale & Brook_Radio.txt")), kBom + "Erste Zeile\r\nZweite \"Zeile\"\r\n");
  EXPECT_TRUE(FFixture->LogLines().contains("Hale & Brook - Don't Stop - Live"));

  // Titles without two parts free the controls and ask nothing.
  Server().ClearRequests();
  for (const char* title : {"Just a station", " - Song", "Artist - "}) {
    Form().Playback().Titles().FTitleLabel = title;
    // Switched off before each title, so the next check shows that an unusable title enables the
    // controls again.
    Form().Lyrics().SetLyricControlsEnabled(false);
    Form().RadioDisplay().HubRadioLyric();
    EXPECT_TRUE(ControlsEnabled()) << title;
    EXPECT_TRUE(Form().LyricTitleEdit->text().isEmpty()) << title;
  }

  // Reload takes the names from the title again.
  Form().Playback().Titles().FTitleLabel = "Kino - Gruppa";
  // In radio mode Reload splits the stream title anew and ignores the playlist entry's tags.
  Form().ReloadLyricTitleBtn->click();
  EXPECT_EQ(Form().LyricTitleEdit->text(), QString("Gruppa"));
  EXPECT_EQ(Form().LyricArtistEdit->text(), QString("Kino"));

  // An empty playlist: the names are shown, nothing is asked.
  Form().Playlists().Selected()->clear();
  Form().TrackList().RefreshTrackViews();
  Form().Playback().Titles().FTitleLabel = "Hale & Brook - Don't Stop";
  Form().RadioDisplay().HubRadioLyric();
  EXPECT_EQ(Form().LyricArtistEdit->text(), QString("Hale & Brook"));
  // With no entry in the playlist the controls stay off although both names were found, unlike the
  // titles without two parts above.
  EXPECT_FALSE(Form().LyricSearchBtn->isEnabled());
  Pump(300);
  EXPECT_TRUE(Server().Requests().isEmpty());
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Created before any test runs, because tests build widgets and the server below is used
  // together with the event loop.
  TestApp();
  TLyricServer::Instance();  // before any window reads the sites' address
  return RUN_ALL_TESTS();
}
