// The cue sheet parser over small hand-written sheets.
#include "metadata/UnitCueParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The texts are UTF-8 and the positions milliseconds from the start of the audio file.
struct TExpectTrack {
  const char* Title;
  const char* Artist;
  const char* Album;
  int32_t StartPos, EndPos;
};

// Error is what ParseCueSheet leaves behind; the constructor is expected to succeed for each case.
// FileDuration is in milliseconds and becomes the end of the last track.
struct TSheetCase {
  const char* Name;
  QByteArray Sheet;
  int32_t FileDuration;
  int32_t Error;
  const char* SongFile;  // relative to the sheet's folder; nullptr: no FILE line
  std::vector<TExpectTrack> Tracks;
};

// Writes the low byte first, so U+00E9 becomes E9 00, with the mark FF FE in front if asked for.
QByteArray Utf16LE(const QString& s, bool bom) {
  QByteArray out = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
  for (const QChar c : s) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

// Track 2 has both an INDEX 00 and an INDEX 01. Tracks are cut at INDEX 01, so track 1 ends at
// 12000 and not at 10000. The last start, 03:24:50, is 204 seconds and 50/75 of a second, rounded
// to 204667 ms.
const QByteArray kAlbum =
    "REM GENRE Rock\r\n"
    "REM COMMENT\r\n"
    "PERFORMER \"The Band\"\r\n"
    "TITLE \"Live Album\"\r\n"
    "FILE \"live.wav\" WAVE\r\n"
    "  TRACK 01 AUDIO\r\n"
    "    TITLE \"Intro\"\r\n"
    "    INDEX 01 00:00:00\r\n"
    "  TRACK 02 AUDIO\r\n"
    "    TITLE \"Song: Two?\"\r\n"
    "    PERFORMER \"Guest\"\r\n"
    "    INDEX 00 00:10:00\r\n"
    "    INDEX 01 00:12:00\r\n"
    "  TRACK 03 AUDIO\r\n"
    "    TITLE \"Outro\"\r\n"
    "    INDEX 01 03:24:50\r\n";

std::vector<TSheetCase> Cases() {
  const QString umlauts = QString::fromUtf8("TITLE \"Caf\xC3\xA9 M\xC3\xBCller\"\nFILE a.flac WAVE\nTRACK 01 AUDIO\n"
                                            "INDEX 01 00:01:00\n");
  // Some literals are split in front of "berture" because a hex escape takes in all hex digits
  // that follow, and b and e are hex digits. For an unquoted FILE line the expected name is the
  // whole rest of the line, WAVE included.
  return {
      {"album", kAlbum, 300000, cueNoError, "live.wav",
       {{"Intro", "The Band", "Live Album", 0, 12000},
        {"Song: Two?", "Guest", "Live Album", 12000, 204667},
        // PERFORMER carries over from the previous track.
        {"Outro", "Guest", "Live Album", 204667, 300000}}},
      // Without a disc TITLE the first track keeps its own title.
      {"no disc title, LF, unquoted file", "FILE track.wav WAVE\nTRACK 01 AUDIO\nTITLE One\nINDEX 01 00:00:00\n"
       "TRACK 02 AUDIO\nINDEX 01 01:00:00\n", 90000, cueNoError, "track.wav WAVE",
       {{"One", "Unkown", "Unkown", 0, 60000}, {"One", "Unkown", "Unkown", 60000, 90000}}},
      // No INDEX 01: the start stays 0 (the previous value).
      {"missing index, CR only", "FILE \"x.wav\" WAVE\rTRACK 01 AUDIO\rTITLE\r", 5000, cueNoError, "x.wav",
       {{"Unkown", "Unkown", "Unkown", 0, 5000}}},
      {"utf-8 bom", QByteArray("\xEF\xBB\xBF") + umlauts.toUtf8(), 2000, cueNoError, "a.flac WAVE",
       {{"Unkown", "Unkown", "Caf\xC3\xA9 M\xC3\xBCller", 1000, 2000}}},
      {"utf-16 bom", Utf16LE(umlauts, true), 2000, cueNoError, "a.flac WAVE",
       {{"Unkown", "Unkown", "Caf\xC3\xA9 M\xC3\xBCller", 1000, 2000}}},
      {"windows-1252 without bom", QByteArray("TITLE \"Caf\xE9 M\xFCller\"\nFILE a.flac WAVE\nTRACK 01 AUDIO\n"
       "INDEX 01 00:01:00\n"), 2000, cueNoError, "a.flac WAVE",
       {{"Unkown", "Unkown", "Caf\xC3\xA9 M\xC3\xBCller", 1000, 2000}}},
      // Written by most Linux tools: UTF-8 without a mark.
      {"utf-8 without bom",
       "PERFORMER \"\xD0\xA2\xD1\x80\xD0\xB5\xD1\x82\xD1\x8C\xD1\x8F\"\nTITLE \"\xE6\x9D\xB1\xE4\xBA\xAC\"\nFILE a.flac WAVE\n"
       "TRACK 01 AUDIO\nTITLE \"Intro \xE2\x80\x93 \xC3\x9C" "berture\"\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
       "TITLE \"\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F \xE6\xAD\x8C\"\nINDEX 01 00:01:00\n", 2000, cueNoError, "a.flac WAVE",
       {{"Intro \xE2\x80\x93 \xC3\x9C" "berture", "\xD0\xA2\xD1\x80\xD0\xB5\xD1\x82\xD1\x8C\xD1\x8F", "\xE6\x9D\xB1\xE4\xBA\xAC", 0, 1000},
        {"\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F \xE6\xAD\x8C", "\xD0\xA2\xD1\x80\xD0\xB5\xD1\x82\xD1\x8C\xD1\x8F", "\xE6\x9D\xB1\xE4\xBA\xAC", 1000, 2000}}},
      // Bytes that are not UTF-8 stay Windows-1252, its 0x80-0x9F included.
      {"windows-1252 dash without bom", "TITLE \"Intro \x96 \xDC" "berture\"\nFILE a.flac WAVE\nTRACK 01 AUDIO\n"
       "INDEX 01 00:01:00\n", 2000, cueNoError, "a.flac WAVE",
       {{"Unkown", "Unkown", "Intro \xE2\x80\x93 \xC3\x9C" "berture", 1000, 2000}}},
      // Exact case and single spaces only.
      {"not audio tracks", "FILE a.wav WAVE\ntrack 01 audio\nTRACK  01 AUDIO\nTRACK 01 MODE1/2352\n", 1000,
       cueNoTrack, "a.wav WAVE", {}},
      {"empty sheet", "\r\n  \r\n", 1000, cueNoLines, nullptr, {}},
      {"bad time", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:xx:00\n", 1000, cueBadTime, "a.wav WAVE", {}},
      // Minutes far past the 32-bit range clamp instead of wrapping.
      {"huge minutes", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 99999999999:00:00\n", 1000, cueNoError,
       "a.wav WAVE", {{"Unkown", "Unkown", "Unkown", 2147483647, 1000}}},
  };
}
}  // namespace

TEST(CueParser, Sheets) {
  QTemporaryDir dir;
  const QString sheetPath = dir.path() + QStringLiteral("/album.cue");
  for (const TSheetCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    QFile file(sheetPath);
    // All cases share one path, so the file is truncated; otherwise the end of a longer sheet
    // would remain behind a shorter one. It is closed before the splitter opens it, so that all
    // bytes are written by then.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.Sheet);
    file.close();
    TCueSplitter splitter(sheetPath);
    // The constructor reports whether the sheet could be read. Faults in its content, even an
    // empty sheet, show up after ParseCueSheet.
    EXPECT_EQ(splitter.ErrorMsg(), cueNoError);
    // The song's name is available before the parse, so a caller can find the file's duration
    // first and pass it in. The parse needs that duration to end the last track.
    const QString song = splitter.SongFileName();
    splitter.SetFileDuration(c.FileDuration);
    splitter.ParseCueSheet();
    EXPECT_EQ(splitter.ErrorMsg(), c.Error);
    EXPECT_EQ(song, c.SongFile ? dir.path() + QLatin1Char('/') + QLatin1String(c.SongFile) : QString());
    const std::vector<TCueTrackInfo> tracks = splitter.CueTracksInfos();
    // An ASSERT, since the loop below indexes both lists. A wrong count ends the whole test, and
    // the cases after it don't run.
    ASSERT_EQ(tracks.size(), c.Tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
      const TCueTrackTagInfo& tags = tracks[i].CueTrackTagInfo;
      const TCueTrackDurationInfo& times = tracks[i].CueTrackDurationInfo;
      EXPECT_EQ(tags.Title, QString::fromUtf8(c.Tracks[i].Title)) << i;
      EXPECT_EQ(tags.Artist, QString::fromUtf8(c.Tracks[i].Artist)) << i;
      EXPECT_EQ(tags.Album, QString::fromUtf8(c.Tracks[i].Album)) << i;
      EXPECT_EQ(times.StartPos, c.Tracks[i].StartPos) << i;
      EXPECT_EQ(times.EndPos, c.Tracks[i].EndPos) << i;
      // The difference isn't held at zero: the huge-minutes case starts at 2147483647 and ends at
      // 1000, which gives -2147482647.
      EXPECT_EQ(times.Duration, int64_t(times.EndPos) - times.StartPos) << i;
    }
  }
}

TEST(CueParser, DiscInfoAndFileNames) {
  // With the bytes passed in, the path serves as a name and the sheet need not exist on disk.
  TCueSplitter splitter(QStringLiteral("/music/album.cue"), kAlbum);
  splitter.SetFileDuration(300000);
  splitter.ParseCueSheet();
  const TCueInfo& info = splitter.CueInfo();
  EXPECT_EQ(info.Performer, QStringLiteral("The Band"));
  EXPECT_EQ(info.Title, QStringLiteral("Live Album"));
  EXPECT_EQ(info.SongFileName, QStringLiteral("live.wav"));
  // The count inside CueInfo stays 0 after a parse; the number of tracks comes from the splitter's
  // own TrackCount.
  EXPECT_EQ(info.TrackCount, 0);
  EXPECT_EQ(splitter.TrackCount(), 3);
  ASSERT_EQ(info.ExtraComments.size(), 2u);
  EXPECT_EQ(info.ExtraComments[0].CommentName, QStringLiteral("GENRE"));
  EXPECT_EQ(info.ExtraComments[0].CommentValue, QStringLiteral("Rock"));
  EXPECT_EQ(info.ExtraComments[1].CommentName, QStringLiteral("COMMENT"));
  // A REM line with a name and no value is kept, with an empty value.
  EXPECT_EQ(info.ExtraComments[1].CommentValue, QString());
  // The colon and the question mark are removed for file names, while Title keeps them.
  EXPECT_EQ(splitter.CueTracksInfos()[1].CueTrackTagInfo.TitleForFileName, QStringLiteral("Song Two"));
  // A text made up of forbidden characters alone would leave an empty file name, so a fixed word
  // takes its place.
  EXPECT_EQ(TCueSplitter::MakeFileNameSafe(QStringLiteral("<>:\"/\\|?*")), QStringLiteral("Unknown"));
}

TEST(CueParser, SongFileNameKeepsAFullPathAndPlacesARelativeOneBesideTheSheet) {
  const struct {
    const char* File;
    const char* Song;
  } cases[] = {
      {"FILE \"/srv/music/live.flac\" WAVE", "/srv/music/live.flac"},
      {"FILE \"live.flac\" WAVE", "/music/album/live.flac"},
      {"FILE \"disc 1\\live.flac\" WAVE", "/music/album/disc 1/live.flac"},
      {"FILE \"\\srv\\live.flac\" WAVE", "/srv/live.flac"},
      {"FILE \"../other/live.flac\" WAVE", "/music/album/../other/live.flac"},
  };
  // Backslashes become slashes before the path is judged, so \srv\live.flac counts as a full path.
  // A ".." is left in place and not resolved.
  for (const auto& c : cases) {
    TCueSplitter splitter(QStringLiteral("/music/album/album.cue"),
                          QByteArray(c.File) + "\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // Called without ParseCueSheet, so the name has to come from the sheet's lines alone.
    EXPECT_EQ(splitter.SongFileName(), QString::fromUtf8(c.Song)) << c.File;
  }
}

TEST(CueParser, MissingSheet) {
  TCueSplitter splitter(QStringLiteral("/nonexistent/x.cue"));
  EXPECT_EQ(splitter.ErrorMsg(), cueFileMissing);
  splitter.ParseCueSheet();
  // Parsing after a failed read replaces the first error, so a caller that wants to know about a
  // missing file must ask before it parses.
  EXPECT_EQ(splitter.ErrorMsg(), cueNoLines);
}

TEST(CueParser, Times) {
  const struct {
    const char* Text;
    int32_t Ms;
  } cases[] = {{"", 0}, {"03:24:50", 204667}, {"00:00:01", 13}, {"00:00:74", 987}, {"1:2", 0},
               {"00:00:00:00", 0}, {"120:00:00", 7200000}};
  // The last field counts frames, 75 to a second, rounded to the nearest millisecond: 74 * 1000 /
  // 75 is 986.67 and gives 987, while 1 frame is 13.33 and gives 13. A text without exactly three
  // fields gives 0. Minutes may pass 59, so 120:00:00 is two hours.
  for (const auto& c : cases) EXPECT_EQ(TCueSplitter::CueTimeToMs(QLatin1String(c.Text)), c.Ms) << c.Text;
}

namespace {
// A sheet of the given number of tracks, each a second long, with a disc
// performer of the given length.
QByteArray BigSheet(int tracks, qsizetype performerLength, qsizetype titleLength = 8) {
  QByteArray sheet = "PERFORMER \"" + QByteArray(performerLength, 'P') + "\"\r\nTITLE \"Big\"\r\nFILE \"big.wav\" WAVE\r\n";
  // Track i, counted from 0, starts at second i, which lets the test work out any start as i *
  // 1000 ms. Times are written without leading zeros: i = 61 gives 1:1:00. The number after the
  // filler makes each title different, as long as it isn't cut off.
  for (int i = 0; i < tracks; ++i)
    sheet += QByteArray("TRACK ") + QByteArray::number(i + 1) + " AUDIO\r\nTITLE \"" + QByteArray(titleLength, 'T') +
             QByteArray::number(i) + "\"\r\nINDEX 01 " + QByteArray::number(i / 60) + ":" +
             QByteArray::number(i % 60) + ":00\r\n";
  return sheet;
}
}  // namespace

TEST(CueSplitter, HugeSheetsAreCutAndParsedInOnePass) {
  // The tracks field is the number expected to be kept, not the number in the sheet. The cases
  // hold as long as kMaxCueTracks is more than 3 and less than 5,000.
  struct Case {
    const char* name;
    QByteArray sheet;
    int tracks;
  } cases[] = {
      {"1 MB performer, 5,000 tracks", BigSheet(5000, 1 << 20), kMaxCueTracks},
      {"1 MB titles", BigSheet(3, 1 << 20, 1 << 20), 3},
      {"40,000 small tracks", BigSheet(40000, 4), kMaxCueTracks},
  };
  for (const Case& c : cases) {
    TCueSplitter splitter("/music/big.cue", c.sheet);
    // Later than any start in these sheets, the last of which is at 39,999,000 ms, so an end taken
    // from the file's duration can't be mistaken for a track's start.
    splitter.SetFileDuration(100000000);
    splitter.ParseCueSheet();
    ASSERT_EQ(splitter.ErrorMsg(), cueNoError) << c.name;
    const auto tracks = splitter.CueTracksInfos();
    ASSERT_EQ(int(tracks.size()), c.tracks) << c.name;
    EXPECT_EQ(splitter.TrackCount(), c.tracks) << c.name;
    // The sheet with 3 tracks must not be reported as cut, although its titles are shortened: the
    // flag is about tracks, not fields.
    EXPECT_EQ(splitter.TracksCut(), c.tracks == kMaxCueTracks) << c.name;
    EXPECT_LE(splitter.CueInfo().Performer.size(), kMaxCueFieldLength) << c.name;
    for (const TCueTrackInfo& t : tracks) {
      // The disc performer of 1,048,576 characters is handed on to the tracks as their artist, so
      // the limit has to hold there too. ASSERT stops at the first failure instead of printing
      // thousands.
      ASSERT_LE(t.CueTrackTagInfo.Artist.size(), kMaxCueFieldLength) << c.name;
      ASSERT_LE(t.CueTrackTagInfo.Title.size(), kMaxCueFieldLength) << c.name;
      ASSERT_LE(t.CueTrackTagInfo.TitleForFileName.size(), kMaxCueFieldLength) << c.name;
    }
    // The last track kept ends where the next one would start.
    const TCueTrackDurationInfo& last = tracks.back().CueTrackDurationInfo;
    EXPECT_EQ(last.StartPos, (c.tracks - 1) * 1000) << c.name;
    // With 3 tracks the last one runs from 2000 to the file's duration, as nothing follows it. In
    // a cut sheet the first dropped track still sets the end, so the last kept track is one second
    // long and doesn't swallow the rest of the file.
    EXPECT_EQ(last.EndPos, c.tracks == kMaxCueTracks ? c.tracks * 1000 : 100000000) << c.name;
  }
}
