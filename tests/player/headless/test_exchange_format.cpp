// The exchange formats byte for byte, without windows.
#include "player/UnitPlaylistExchange.h"
#include "player/headless/TestEntry.h"

#include <gtest/gtest.h>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup in QString's own, global namespace, so a
// failed comparison prints the text; inside the unnamed namespace below, that lookup would miss
// it.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {
const QByteArray kBom("\xEF\xBB\xBF");

// The 7 plays and 3 stars are nonzero on purpose: a reader that returns 0 plays proves that the
// written line left them out.
std::unique_ptr<TPlayItem> Entry(const QString& path, const QString& title) {
  return TestEntry(path, title, "Ärtist", 7, 3);
}
}  // namespace

TEST(ExchangeFormat, WrittenBytes) {
  const QStringList paths = {"/müsic/a.mp3", "/m/b\xC5\x82.flac"};  // "ł" has no Windows-1252 code
  // ".m3u" is UTF-8 without a mark, also when every path fits Windows-1252.
  EXPECT_EQ(FormatM3ULines(paths, false), QByteArray("/m\xC3\xBCsic/a.mp3\r\n/m/b\xC5\x82.flac\r\n"));
  // The euro sign has a Windows-1252 code and still goes out as three UTF-8 bytes; the question
  // mark belongs to the name and must come through as it is.
  EXPECT_EQ(FormatM3ULines({"/m\xC3\xBCsic/\xE2\x82\xAC?.mp3"}, false),
            QByteArray("/m\xC3\xBCsic/\xE2\x82\xAC?.mp3\r\n"));
  EXPECT_EQ(FormatM3ULines({"/Caf\xC3\xA9 au lait.mp3"}, false), QByteArray("/Caf\xC3\xA9 au lait.mp3\r\n"));
  EXPECT_EQ(FormatM3ULines(paths, true), QByteArray("\xEF\xBB\xBF/m\xC3\xBCsic/a.mp3\r\n/m/b\xC5\x82.flac\r\n"));
  // An empty list still gets its mark, so the result is three bytes and not none.
  EXPECT_EQ(FormatM3ULines({}, true), kBom);
  // Nine fields end at the sample rate, with no play count or stars after it.
  EXPECT_EQ(FormatPpfLines({PpfLine(*Entry("/m/a.mp3", "One"))}),
            QByteArray("\xEF\xBB\xBF/m/a.mp3|\xC3\x84rtist|Album|One|00:03:01.250|320 kb/s|2 channels|"
                       "MPEG-1 Audio layer 3|44100\r\n"));
}

TEST(ExchangeFormat, M3ULinesRead) {
  // Blank lines stay as empty entries, while the final line end adds none. The UTF-16 bytes need
  // their explicit length because a plain literal would stop at the first NUL; 12 bytes end just
  // after the "#". "\xEB" is split from "dia" since "d" would continue the hex escape.
  const struct {
    const char* name;
    QByteArray bytes;
    QStringList lines;
  } cases[] = {
      {"UTF-8 mark, CR LF, comments and an empty line", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,x\r\n/a/\xC3\xA9.mp3\r\n\r\n  rel/b.mp3 \r\n",
       {"/a/\xC3\xA9.mp3", "", "rel/b.mp3"}},
      {"no mark, LF", "/a/1.mp3\n/a/2.mp3", {"/a/1.mp3", "/a/2.mp3"}},
      {"UTF-16 LE mark", QByteArray("\xFF\xFE/\0x\0\r\0\n\0#\0c\0", 12), {"/x"}},
      {"Windows-1252 without a mark", "/M\xEB" "dia/a.mp3\r\n", {"/M\xC3\xAB" "dia/a.mp3"}},
      {"a lone hash line", "#\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseM3UPlaylist(c.bytes), c.lines) << c.name;
}

TEST(ExchangeFormat, M3UPathsResolveInTheListsFolder) {
  // Backslashes separate folders in relative paths, so "..\..\a b.mp3" climbs from /lists/here to
  // the root, but an absolute path keeps its own. A file URL is taken with no host or localhost;
  // another host gives an empty path.
  const struct {
    const char* line;
    const char* path;
  } cases[] = {
      {"../x.flac", "/lists/x.flac"},          {"sub/y.mp3", "/lists/here/sub/y.mp3"},
      {"sub\\z.ogg", "/lists/here/sub/z.ogg"}, {"..\\..\\a b.mp3", "/a b.mp3"},
      {"/abs/\\odd.mp3", "/abs/\\odd.mp3"},  {"", ""},
      // As other players write them.
      {"file:///home/u/Caf%C3%A9.mp3", "/home/u/Caf\xC3\xA9.mp3"},
      {"file://localhost/home/u/%E6%9D%B1%E4%BA%AC%20x.mp3", "/home/u/\xE6\x9D\xB1\xE4\xBA\xAC x.mp3"},
      {"FILE:///a/b%7Cc.mp3", "/a/b|c.mp3"},
      {"file:///a/Caf\xC3\xA9 100%25.mp3", "/a/Caf\xC3\xA9 100%.mp3"},
      {"file://otherhost/a.mp3", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveM3UPath("/lists/here", c.line), QString(c.path)) << c.line;
}

TEST(ExchangeFormat, PpfReadKeepsValuesAndReadsPlaylistFiles) {
  // The second and fourth lines are no entries and get skipped; "|12|4" adds a tenth and an
  // eleventh field, plays and stars.
  const QByteArray ppf = FormatPpfLines({PpfLine(*Entry("/m/a.mp3", "One")), "too|few|fields",
                                         PpfLine(*Entry("/m/b.mp3", "Two")) + "|12|4", "#0"});
  const TPlayItemList items = ParsePpfPlaylist(ppf);
  // Fatal on a mismatch, because the checks below index both items.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->Artist(), QString("Ärtist"));
  EXPECT_EQ(items[0]->SampleRate(), QString("44100"));
  EXPECT_EQ(items[0]->PlayCount, 0);
  EXPECT_EQ(items[1]->PlayCount, 12);  // a playlist file's counters come along
  EXPECT_EQ(items[1]->Stars, 4);
}

TEST(ExchangeFormat, ChosenNameKeepsATypedExtensionOrTakesTheFilters) {
  // Only a known last extension counts, in either case: "list.txt" becomes "list.m3u", and the dot
  // in "/d.x/list" is part of the folder. Filter 4 matches no format, so the name is empty.
  const struct {
    const char* chosen;
    int filter;
    const char* name;
    int format;
  } cases[] = {{"/d/list.txt", efM3U, "/d/list.m3u", efM3U},
               {"/d/list", efPpf, "/d/list.ppf", efPpf},
               {"/d.x/list", efM3U8, "/d.x/list.m3u8", efM3U8},
               // A typed extension of ours wins over the filter.
               {"/d/russ.m3u", efPpf, "/d/russ.m3u", efM3U},
               {"/d/a.b.m3u", efPpf, "/d/a.b.m3u", efM3U},
               {"/d/list.M3U8", efM3U, "/d/list.M3U8", efM3U8},
               {"/d/mix.ppf", efM3U8, "/d/mix.ppf", efPpf},
               {"/d/list.m3u8", efM3U8, "/d/list.m3u8", efM3U8},
               {"/d/list", 4, "", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ExchangeFileName(c.chosen, c.filter), QString(c.name)) << c.chosen;
    // The format follows from the resulting name, not the filter: "russ.m3u" under efPpf gives
    // efM3U, and an empty name gives 0.
    EXPECT_EQ(ExchangeFormatOf(ExchangeFileName(c.chosen, c.filter)), c.format) << c.chosen;
  }
}
