// ID3v1 trailers, Lyrics3 blocks and the genre list on hand-made bytes.
#include "metadata/ID3v1Library.h"
#include "metadata/TagTestUtil.h"
#include "platform/core/SafeFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;

namespace {

// Gives exactly size bytes: short text is padded with zeros and longer text is cut, so the offsets
// inside a trailer never shift.
QByteArray Field(const QByteArray& text, int size) { return text.leftJustified(size, '\0', true); }

// The parts add up to 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes. A negative track leaves all 30
// comment bytes to the text.
QByteArray Trailer(const QByteArray& title, const QByteArray& comment, int track, int genre,
                   const QByteArray& artist = "Artist", const QByteArray& album = "Album") {
  QByteArray t = "TAG" + Field(title, 30) + Field(artist, 30) + Field(album, 30) + Field("1999", 4);
  QByteArray c = Field(comment, 30);
  if (track >= 0) {
    // A zero at comment byte 28, offset 97 + 28 = 125 of the trailer, marks the byte after it as a
    // track number and leaves 28 bytes of text.
    c[28] = 0;
    c[29] = char(track);
  }
  return t + c + B({genre});
}

// The size is five decimal digits, so "110" under IND becomes IND00003110. rightJustified does not
// cut here: data above 99999 bytes would get a sixth digit and break the layout.
QByteArray LyricsField(const char* id, const QByteArray& data) {
  return QByteArray(id) + QByteArray::number(data.size()).rightJustified(5, '0') + data;
}

// The six digits count LYRICSBEGIN and the fields, but neither themselves nor LYRICS200, so the
// last 15 bytes lie outside the stated size.
QByteArray Lyrics3(const QByteArray& fields) {
  const QByteArray block = "LYRICSBEGIN" + fields;
  return block + QByteArray::number(block.size()).rightJustified(6, '0') + "LYRICS200";
}

class ID3v1File : public ::testing::Test {
 protected:
  // Numbered names give each call a new file. A failed write is reported with EXPECT, since ASSERT
  // cannot be used in a function that returns a value.
  QString Make(const QByteArray& bytes) {
    const QString path = dir.filePath(QString("f%1.mp3").arg(++count));
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  QTemporaryDir dir;
  int count = 0;
  const QByteArray audio = MpegFrames(4);
};

}  // namespace

TEST(ID3v1Genres, ListAndNames) {
  EXPECT_STREQ(ID3v1Genres[0], "Blues");
  EXPECT_STREQ(ID3v1Genres[79], "Hard Rock");
  EXPECT_STREQ(ID3v1Genres[147], "SynthPop");
  EXPECT_EQ(GenreIndexToName(255), "Other");
  EXPECT_EQ(GenreNameToIndex("Psychadelic"), 67);
  EXPECT_EQ(GenreNameToIndex("Psychadelic Rock"), 93);
  // Names are matched with their case: "Rock" is 17, while "rock" is not found and falls back to
  // 12, the index of "Other".
  EXPECT_EQ(GenreNameToIndex("rock"), 12);
  EXPECT_EQ(GenreNameToIndex("Trash Metal"), 144);
  // The round trip also proves that no name stands twice in the list, because a duplicate could
  // map back to just one of its indexes.
  for (int i = 0; i < ID3V1_GENRE_COUNT; ++i) EXPECT_EQ(GenreNameToIndex(GenreIndexToName(uint8_t(i))), i);
}

TEST(ID3v1Read, TrailerLayouts) {
  // Blanks and control bytes around a title are dropped, and 0x80 reads as the euro sign as in
  // Windows-1252. Track 0 still counts as revision 1, because the zero at byte 28 decides, not the
  // number. The last two inputs have no trailer: one is shorter than 128 bytes, the other is audio
  // alone.
  struct {
    QByteArray bytes;
    int result;
    QString title, comment, track, genre;
    bool revision1;
  } cases[] = {
      {Trailer(" Padded title \x01", "Note", 7, 17), 0, "Padded title", "Note", "7", "Rock", true},
      {Trailer("T", QByteArray(30, 'c'), -1, 255), 0, "T", QString(30, 'c'), "", "Other", false},
      {Trailer("T", "", 0, 0), 0, "T", "", "0", "Blues", true},
      {Trailer("\x80uro", "", 1, 0), 0, QString(QChar(0x20AC)) + "uro", "", "1", "Blues", true},
      {QByteArray(100, 'x'), 65535, "", "", "", "", false},
      {MpegFrames(1), 65535, "", "", "", "", false},
  };
  for (const auto& c : cases) {
    TID3v1Tag tag;
    TMemoryStream s(c.bytes);
    EXPECT_EQ(tag.LoadFromStream(s), c.result);
    EXPECT_EQ(tag.Loaded, c.result == 0);
    EXPECT_EQ(tag.Title, c.title);
    EXPECT_EQ(tag.Comment, c.comment);
    EXPECT_EQ(tag.TrackString, c.track);
    EXPECT_EQ(tag.Genre, c.genre);
    EXPECT_EQ(tag.Revision1, c.revision1);
  }
  const QByteArray mem = Trailer("Memory", "", 2, 1);
  TID3v1Tag tag;
  // No length is passed, so the buffer must hold the whole 128-byte trailer.
  EXPECT_EQ(tag.LoadFromMemory(mem.constData()), 0);
  EXPECT_EQ(tag.Title, "Memory");
  EXPECT_EQ(tag.LoadFromMemory(nullptr), 65535);
}

TEST_F(ID3v1File, Lyrics3FieldsAndDamage) {
  const QByteArray fields = LyricsField("IND", "110") + LyricsField("LYR", "La la \xE9") +
                            LyricsField("EAL", "Album of a much longer name") + LyricsField("EAR", "Unrelated");
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromFile(Make(audio + Lyrics3(fields) + Trailer("T", "", 1, 0))), 0);
  EXPECT_EQ(tag.GetLyrics(), QString::fromLatin1("La la \xE9"));
  EXPECT_TRUE(tag.LyricsHasTimeStamp);
  EXPECT_FALSE(tag.InhibitTracksForRandomSelection);
  // The EAL text begins with the trailer's "Album" and replaces it. The EAR text does not continue
  // "Artist", so the trailer's value stays, yet the field is still kept among the four frames.
  EXPECT_EQ(tag.Album, "Album of a much longer name");
  EXPECT_EQ(tag.Artist, "Artist");
  EXPECT_EQ(tag.LyricsFrames.size(), 4u);
  EXPECT_EQ(tag.LyricsTagSize(), uint32_t(Lyrics3(fields).size() - 15));

  // A size field that is not a number, or a missing start marker: the
  // trailer still reads.
  QByteArray broken = Lyrics3(fields);
  // The six digits start 15 bytes before the end of the block, ahead of the nine bytes of
  // LYRICS200.
  broken.replace(broken.size() - 15, 6, "12x456");
  EXPECT_EQ(tag.LoadFromFile(Make(audio + broken + Trailer("Kept", "", 1, 0))), 0);
  EXPECT_EQ(tag.Title, "Kept");
  // The same tag object held four frames from the load above, so this also shows that a new load
  // clears them.
  EXPECT_TRUE(tag.LyricsFrames.empty());
  QByteArray noStart = Lyrics3(fields);
  noStart.replace(0, 11, "XXXXXXXXXXX");
  EXPECT_EQ(tag.LoadFromFile(Make(audio + noStart + Trailer("Kept", "", 1, 0))), 0);
  // Field sizes beyond the block.
  QByteArray overrun = Lyrics3(LyricsField("LYR", "abc"));
  // Offset 14 is past LYRICSBEGIN (11) and LYR (3), so the field now claims 99999 bytes where 3
  // follow.
  overrun.replace(14, 5, "99999");
  EXPECT_EQ(tag.LoadFromFile(Make(audio + overrun + Trailer("Kept", "", 1, 0))), 0);
  EXPECT_EQ(tag.Title, "Kept");
  // A 128-byte file holds only the trailer.
  EXPECT_EQ(tag.LoadFromFile(Make(Trailer("Only", "", 1, 0))), 0);
  EXPECT_EQ(tag.LoadFromFile(dir.filePath("missing")), 3);
}

TEST_F(ID3v1File, WritesTrailerFieldsAtTheirLimits) {
  const QString path = Make(audio);
  TID3v1Tag tag;
  tag.Title = QString(40, 'T');
  tag.Artist = QString(QChar(0x20AC)) + QChar(0x4E00);
  // Twenty-nine bytes reach offset 125, which must be zero in front of a track number. The comment
  // wins and track 9 is not stored.
  tag.Comment = QString(29, 'c');
  tag.Track = 9;
  tag.Genre = "Psychadelic";
  ASSERT_EQ(tag.SaveToFile(path, false), 0);
  const QByteArray bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), audio.size() + 128);
  EXPECT_EQ(bytes.left(audio.size()), audio);
  const QByteArray t = bytes.right(128);
  EXPECT_EQ(t.mid(3, 30), QByteArray(30, 'T'));
  // The euro sign has a one-byte code, 0x80; the second character has none and becomes a question
  // mark.
  EXPECT_EQ(t.mid(33, 3), B({0x80, '?', 0}));
  EXPECT_NE(t[125], 0);  // 29 comment bytes: no track
  EXPECT_EQ(uint8_t(t[127]), 67);
  // A second save overwrites the trailer.
  tag.Comment = "short";
  tag.Genre = "unknown";
  ASSERT_EQ(tag.SaveToFile(path, false), 0);
  const QByteArray again = ReadFile(path).right(128);
  EXPECT_EQ(ReadFile(path).size(), audio.size() + 128);
  EXPECT_EQ(again[126], 9);
  // A name that is not in the list is stored as 12, "Other".
  EXPECT_EQ(uint8_t(again[127]), 12);
}

TEST_F(ID3v1File, WritesLyricsInLatin1Once) {
  const QString path = Make(audio + Trailer("Old", "", 1, 0));
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  // 5 + 1229 = 1234 characters, one byte each in Latin-1, which gives LYR01234 below. In UTF-8 the
  // accented letter would take two bytes and the size would be 1235.
  tag.SetLyrics(QString::fromLatin1("Caf\xE9 ") + QString(1229, 'x'));
  tag.AddLyricsFrame("EAL");
  // Saving must replace this stale text with the long Album, or the album read back would differ.
  tag.FindLyricsFrame("EAL")->Data = "placeholder";
  tag.Album = QString::fromLatin1("\xC4lbum with a name longer than thirty bytes");
  // The second save has to replace the block and trailer written by the first; the counts of 1
  // below depend on it.
  for (int round = 0; round < 2; ++round) ASSERT_EQ(tag.SaveToFile(path, true), 0);
  const QByteArray bytes = ReadFile(path);
  EXPECT_EQ(bytes.left(audio.size()), audio);
  EXPECT_EQ(bytes.count("LYRICSBEGIN"), 1);
  EXPECT_EQ(bytes.count("TAG"), 1);
  EXPECT_TRUE(bytes.contains("LYR01234Caf\xE9 "));
  TID3v1Tag back;
  ASSERT_EQ(back.LoadFromFile(path), 0);
  EXPECT_EQ(back.GetLyrics(), tag.GetLyrics());
  EXPECT_EQ(back.Album, tag.Album);
  EXPECT_TRUE(back.FindLyricsFrame("IND"));

  // A field too long for its size digits is refused before anything changes.
  const QByteArray before = ReadFile(path);
  tag.SetLyrics(QString(LYRICS3_MAX_FIELD_SIZE + 1, 'y'));
  EXPECT_NE(tag.SaveToFile(path, true), 0);
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(ID3v1File, FailedWritesLeaveTheFile) {
  const QByteArray original = audio + Lyrics3(LyricsField("LYR", "old words")) + Trailer("Old", "", 1, 0);
  const QString path = Make(original);
  TID3v1Tag tag;
  tag.Title = "New";
  tag.SetLyrics("new words that are longer than the old ones");
  for (auto op : {FileFault::Op::Write, FileFault::Op::Sync}) {
    FileFault::TScopedFault fault(op, 1);
    EXPECT_NE(tag.SaveToFile(path, true), 0);
    // Without this check, a save that failed for another reason before reaching the fault would
    // pass too.
    EXPECT_TRUE(fault.Fired());
    EXPECT_EQ(ReadFile(path), original);
  }
  // Our own reader holding the file keeps writers out.
  {
    // The reader must go out of scope before the removal further down, which needs write access.
    auto reader = OpenDenyWriters(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(tag.SaveToFile(path, false), 3);
    EXPECT_EQ(RemoveID3v1TagFromFile(path), 3);
  }
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(RemoveID3v1TagFromFile(path), 0);
  // Removal takes the Lyrics3 block along with the trailer, so just the audio is left.
  EXPECT_EQ(ReadFile(path), audio);
  EXPECT_EQ(RemoveID3v1TagFromFile(path), 65535);
}

// A genre byte outside the list (255 is "none") reads as "Other" but is
// written back as it was while the genre is left alone.
TEST_F(ID3v1File, UntouchedGenreKeepsItsByte) {
  struct TCase {
    int Stored;
    const char* SetTo;  // nullptr: left alone
    int Written;
  };
  // 255 and 200 both read as "Other", whose own index is 12. Saving by name alone would turn them
  // into 12, so the stored byte has to be remembered beside the name until a new genre is set.
  const TCase cases[] = {{255, nullptr, 255}, {200, nullptr, 200}, {17, nullptr, 17},
                         {255, "Rock", 17},   {255, "unknown", 12}, {17, "Other", 12}};
  for (const TCase& c : cases) {
    const QString path = Make(audio + Trailer("T", "c", 1, c.Stored));
    TID3v1Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    tag.Title = "New";
    if (c.SetTo) tag.Genre = c.SetTo;
    TID3v1Tag copy;
    // Saving the copy shows that Assign carries the remembered byte as well as the visible fields.
    copy.Assign(tag);
    ASSERT_EQ(copy.SaveToFile(path, false), 0);
    EXPECT_EQ(uint8_t(ReadFile(path).back()), c.Written) << c.Stored << " " << (c.SetTo ? c.SetTo : "-");
  }
}
