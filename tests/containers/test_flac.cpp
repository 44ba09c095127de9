/*
 * Checks how TFlacTag reads FLAC data, and how its comment and picture lists behave when changed
 * in memory; nothing is saved here. Many inputs are built by hand: SplitFlac takes a fixture
 * apart, and JoinFlac puts its head and audio back together around chosen metadata blocks. The
 * result goes in through LoadBytes or a file in a temporary directory, and the tests then compare
 * result codes, offsets and values. Where possible the expected values come from elsewhere, such
 * as mutagen, metaflac or the fixture's own bytes. Each test uses its own tag objects, so their
 * order does not matter.
 */
#include "containers/FlacTagLibrary.h"
#include "test_flac_checks.h"
#include "test_oggflac_fixtures.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace oggflac;

namespace {
// The stream is gone when this returns, so whatever a test asks the tag afterwards must not need
// it.
int32_t LoadBytes(TFlacTag& tag, const QByteArray& bytes) {
  TMemoryStream s(bytes);
  return tag.LoadFromStream(s);
}
}  // namespace

TEST(FlacTag, ReadsWhatTheEncoderWrote) {
  for (const char* name : {"tags.flac", "tags.oga"}) {
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(Fixture(name)), 0) << name;
    EXPECT_TRUE(tag.Loaded);
    EXPECT_TRUE(tag.Valid());
    EXPECT_EQ(tag.StreamType, QString(name).endsWith(".oga") ? fstOggFlac : fstNativeFlac);
    EXPECT_EQ(tag.FileName, Fixture(name));
    ExpectSameAsMutagen(tag, Fixture(name));
    EXPECT_EQ(tag.SampleRate(), 44100);
    EXPECT_EQ(tag.Channels(), 2);
    // Two seconds at 44100 samples per second. The count is per channel, so stereo does not double
    // it.
    EXPECT_EQ(tag.SampleCount(), 88200);
  }
  // metaflac lists the same comments.
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(Fixture("tags.flac")), 0);
  // Both sides are NAME=value lines and are compared as lists, so the order of the comments in the
  // file has to be kept as well.
  QStringList ours, theirs = QString::fromUtf8(oggflac::Run("metaflac", {"--export-tags-to=-", Fixture("tags.flac")}).Out)
                                 .split('\n', Qt::SkipEmptyParts);
  for (const auto& c : tag.Tags) ours << c->Name + "=" + c->GetAsText();
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(tag.ReadFrameByNameAsText("title"), "Flac Title");
  EXPECT_EQ(tag.ReadFrameByNameAsText("ARTIST"), "Flac Artist");
  EXPECT_EQ(tag.ReadFrameByNameAsText("Album"), "Flac Album");
}

TEST(FlacTag, BlockIndexesAndSizes) {
  const TFlacPieces pieces = SplitFlac(ReadAll(Fixture("tags.flac")));
  const QByteArray picture = PictureBody("image/png", "", ReadAll(Fixture("cover.png")));
  const QByteArray bytes = JoinFlac(pieces.Head,
                                    {{kFlacVorbisComment, CommentBody("v", {"TITLE=t"})},
                                     {kFlacPadding, QByteArray(100, '\0')},
                                     {kFlacPicture, picture}},
                                    pieces.Audio);
  QTemporaryDir dir;
  WriteAll(dir.filePath("layout.flac"), bytes);
  ASSERT_TRUE(FlacTestPasses(dir.filePath("layout.flac")));
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(dir.filePath("layout.flac")), 0);
  // STREAMINFO is block 0, so the comment is 1 and the padding 2. The picture behind the padding
  // is why the padding is not last.
  EXPECT_EQ(tag.FVorbisIndex, 1);
  EXPECT_EQ(tag.FPaddingIndex, 2);
  EXPECT_FALSE(tag.FPaddingLast);
  EXPECT_EQ(tag.FPadding, 100);
  EXPECT_EQ(tag.CoverArtCount(), 1);
  // Only the picture counts here, with the 4 bytes of its block header; the comment and the
  // padding are left out.
  EXPECT_EQ(tag.FMetaBlocksSize, picture.size() + 4);
  // The head is 42 bytes: 4 of marker, 4 of block header and 34 of STREAMINFO. Another 4 for the
  // comment's own header put its body at 46.
  EXPECT_EQ(tag.FVCOffset, 42 + 4);
  EXPECT_EQ(tag.AudioOffset(), bytes.size() - pieces.Audio.size());
  // The same behind an ID3v2 tag: offsets count from the file's start.
  TFlacTag tagged;
  // 500 bytes of content and the 10-byte ID3v2 header move each offset by 510.
  ASSERT_EQ(LoadBytes(tagged, ID3v2Tag(QByteArray(500, '\0')) + bytes), 0);
  EXPECT_EQ(tagged.VCOffset(), tag.VCOffset() + 510);
  EXPECT_EQ(tagged.AudioOffset(), tag.AudioOffset() + 510);
  EXPECT_EQ(tagged.ReadFrameByNameAsText("TITLE"), "t");
}

TEST(FlacTag, ResultCodes) {
  const TFlacPieces pieces = SplitFlac(ReadAll(Fixture("tags.flac")));
  const QByteArray comment = CommentBody("v", {"TITLE=t"});
  // Result and Loaded are separate: an unknown block type gives 0, yet Loaded stays false.
  struct TCase {
    const char* What;
    QByteArray Bytes;
    int32_t Result;
    bool Loaded;
  };
  const QByteArray plain = JoinFlac(pieces.Head, {{kFlacVorbisComment, comment}}, pieces.Audio);
  // The second block is needed for the cut inside a header: that case keeps 2 of the 4 header
  // bytes. In plain, the comment is the last block and audio follows it.
  const QByteArray twoBlocks =
      JoinFlac(pieces.Head, {{kFlacVorbisComment, comment}, {kFlacPadding, QByteArray(10, '\0')}}, pieces.Audio);
  const TCase cases[] = {
      {"empty", QByteArray(), 4, false},
      {"text", "just some text, no audio at all", 8, false},
      {"Ogg Vorbis", ReadAll(Fixture("tags.ogg")), 7, false},
      {"Ogg Opus", ReadAll(Fixture("tags.opus")), 7, false},
      {"STREAMINFO only", JoinFlac(pieces.Head, {}, pieces.Audio), 1, false},
      {"unknown block type", JoinFlac(pieces.Head, {{kFlacVorbisComment, comment}, {9, "xyz"}}, pieces.Audio), 0, false},
      {"cut inside a block header", twoBlocks.left(42 + 4 + comment.size() + 2), 65535, false},
      {"body cut short", plain.left(42 + 4 + comment.size() - 3), 65535, false},
      {"plain", plain, 0, true},
  };
  for (const TCase& c : cases) {
    TFlacTag tag;
    EXPECT_EQ(LoadBytes(tag, c.Bytes), c.Result) << c.What;
    EXPECT_EQ(tag.Loaded, c.Loaded) << c.What;
  }
  TFlacTag tag;
  EXPECT_EQ(tag.LoadFromFile("/nonexistent.flac"), 4);
  EXPECT_EQ(tag.LoadFromFile(Fixture("tags.ogg")), 7);
}

// A sample count of 0 means unknown: the file still loads, and the place
// where the audio begins is known.
TEST(FlacTag, UnknownSampleCountStillFindsTheAudio) {
  const QByteArray bytes = ReadAll(Fixture("zero.flac"));
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(Fixture("zero.flac")), 0);
  EXPECT_TRUE(tag.Loaded);
  // Loaded and Valid part ways here: the metadata was read, but without a sample count the stream
  // does not pass as valid. Playtime and bitrate are then 0, not the result of a division by zero.
  EXPECT_FALSE(tag.Valid());
  EXPECT_EQ(tag.SampleCount(), 0);
  EXPECT_EQ(tag.Playtime(), 0);
  EXPECT_EQ(tag.Bitrate(), 0);
  EXPECT_EQ(tag.AudioOffset(), SplitFlac(bytes).AudioOffset);
  EXPECT_EQ(tag.ChannelMode(), "");
}

TEST(FlacTag, StreamFacts) {
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(Fixture("silence10.flac")), 0);
  EXPECT_EQ(tag.SampleCount(), 441000);
  EXPECT_DOUBLE_EQ(tag.Playtime(), 10.0);
  EXPECT_EQ(tag.ChannelMode(), "Stereo");
  EXPECT_EQ(tag.BitsPerSample(), 16);
  EXPECT_EQ(tag.FileLength(), ReadAll(Fixture("silence10.flac")).size());
  // The file's size as a percentage of the raw audio: 441000 samples, 2 channels and 2 bytes each
  // make 1,764,000 bytes.
  EXPECT_DOUBLE_EQ(tag.Ratio(), double(tag.FileLength()) / (441000.0 * 2 * 16 / 8) * 100);
  // Only the bytes from the start of the audio count, in kilobits per second over 10 seconds.
  // nearbyint rounds a half to the even number by default.
  EXPECT_EQ(tag.Bitrate(), int32_t(std::nearbyint((tag.FileLength() - tag.AudioOffset()) / 1000.0 * 8 / 10)));
  // All 36 bits of the sample count: 2^32 + 44,100 samples.
  TFlacPieces pieces = SplitFlac(ReadAll(Fixture("silence10.flac")));
  // Byte 13 of STREAMINFO shares its two halves: the upper four bits belong to the sample size and
  // must be kept, the lower four are the top of the sample count. A 1 there adds 2^32, and the
  // next four bytes hold the rest.
  pieces.Head[8 + 13] = char((uchar(pieces.Head[8 + 13]) & 0xF0) | 0x01);
  pieces.Head.replace(8 + 14, 4, BE32Bytes(44100));
  TFlacTag longOne;
  ASSERT_EQ(LoadBytes(longOne, JoinFlac(pieces.Head, pieces.Blocks, pieces.Audio)), 0);
  EXPECT_EQ(longOne.SampleCount(), (int64_t(1) << 32) + 44100);
  EXPECT_DOUBLE_EQ(longOne.Playtime(), ((int64_t(1) << 32) + 44100) / 44100.0);
}

TEST(FlacTag, CommentTextRules) {
  const TFlacPieces pieces = SplitFlac(ReadAll(Fixture("tags.flac")));
  const QByteArray bytes = JoinFlac(
      pieces.Head,
      {{kFlacVorbisComment, CommentBody("vendor", {"title=Lower", "COMMENT=a\tb\r\nc", "NOEQUALS", "EMPTY=", ""})},
       {kFlacPadding, QByteArray(10, '\0')}},
      pieces.Audio);
  TFlacTag tag;
  ASSERT_EQ(LoadBytes(tag, bytes), 0);
  // NOEQUALS and the empty comment are dropped because they have no equals sign, while EMPTY=
  // stays with an empty value.
  EXPECT_EQ(tag.Count(), 3);
  EXPECT_EQ(tag.ReadFrameByNameAsText("TITLE"), "Lower");
  // FrameExists compares the case and returns a position or -1. It finds TITLE although the file
  // says title, so names are put in capitals on loading; reading by name accepts either case.
  EXPECT_EQ(tag.FrameExists("title"), -1);
  EXPECT_EQ(tag.FrameExists("TITLE"), 0);
  // The tab has become a space, while the line break is kept as it was.
  EXPECT_EQ(tag.ReadFrameByNameAsText("comment"), "a b\r\nc");
  EXPECT_EQ(tag.FrameExists("EMPTY"), 2);
  EXPECT_EQ(tag.VendorString, "vendor");
  EXPECT_TRUE(tag.Exists());
  // A comment whose length passes the end of its block is refused.
  QByteArray lying = CommentBody("v", {"TITLE=abc"});
  // TITLE=abc is 9 bytes and its length field 4, so that field starts 13 from the end. The 300
  // bytes of padding behind the block mean that 200 bytes could be read from the file, and only a
  // check against the block's end refuses them.
  lying.replace(lying.size() - 13, 4, LE32Bytes(200));
  TFlacTag bad;
  EXPECT_EQ(LoadBytes(bad, JoinFlac(pieces.Head, {{kFlacVorbisComment, lying}, {kFlacPadding, QByteArray(300, '\0')}},
                                    pieces.Audio)),
            65535);
}

TEST(FlacTag, CommentListAccessors) {
  TFlacTag tag;
  EXPECT_EQ(tag.AddTextTag("ARTIST", "a"), 0);
  EXPECT_EQ(tag.AddTextTag("EMPTY", ""), -1);  // an empty text deletes what it made
  EXPECT_EQ(tag.Count(), 1);
  tag.SetMultipleValues("Genre", {"Rock", "Pop"});
  QStringList genres;
  ASSERT_TRUE(tag.GetMultipleValues("GENRE", genres));
  EXPECT_EQ(genres, (QStringList{"Rock", "Pop"}));
  // The lower-case name reaches the comment stored as ARTIST.
  tag.SetTextFrameText("artist", "b");
  EXPECT_EQ(tag.ReadFrameByNameAsText("ARTIST"), "b");
  // Setting an empty text removes the comment. Rock and Pop remain as two entries, and their Index
  // values move down to 0 and 1 to match their places.
  tag.SetTextFrameText("ARTIST", "");
  EXPECT_EQ(tag.ReadFrameByNameAsText("ARTIST"), "");
  EXPECT_EQ(tag.Count(), 2);
  EXPECT_EQ(tag.Tags[0]->Index, 0);
  EXPECT_EQ(tag.Tags[1]->Index, 1);
  // The items have an equals sign of their own, which must come back as part of the value.
  tag.SetListFrameText("INVOLVED", {"guitar=Jim", "drums=Ann"});
  QStringList involved;
  ASSERT_TRUE(tag.ReadFrameByNameAsList("involved", involved));
  EXPECT_EQ(involved, (QStringList{"guitar=Jim", "drums=Ann"}));
  ASSERT_TRUE(tag.DeleteFrameByName("GENRE"));
  EXPECT_EQ(tag.Count(), 2);
  EXPECT_FALSE(tag.DeleteFrame(5));
}

TEST(FlacTag, Pictures) {
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(Fixture("tags.flac")), 0);
  ASSERT_EQ(tag.CoverArtCount(), 1);
  TMemoryStream picture;
  TFlacTagCoverArtInfo info;
  // Filled in beforehand to show that a failed call clears the structure: index 1 is out of range
  // with one picture, and Width has to be 0 afterwards.
  info.Width = 7;
  EXPECT_FALSE(tag.GetCoverArt(1, picture, info));
  EXPECT_EQ(info.Width, 0u);
  EXPECT_EQ(info.MIMEType, "");
  TFlacTagCoverArtInfo pointer;
  ASSERT_TRUE(tag.GetCoverArtInfoPointer(0, pointer));
  const QByteArray png = ReadAll(Fixture("cover.png"));
  // PictureData is a bare pointer with a separate size. The bytes are copied here at once, before
  // the picture list is changed below.
  EXPECT_EQ(QByteArray(pointer.PictureData, pointer.SizeOfPictureData), png);
  EXPECT_EQ(tag.MetaBlocksCoverArts[0]->CoverArtInfo.MIMEType, "image/png");
  // A new picture: added empty, then filled.
  const int32_t index = tag.AddMetaDataCoverArt(nullptr, 0);
  TMemoryStream noise(ReadAll(Fixture("noise.png")));
  TFlacTagCoverArtInfo in;
  in.PictureType = 4;
  in.MIMEType = "image/png";
  // The literal is split because a hex escape takes in each hex digit that follows: without the
  // break, the c of ckseite would become part of it.
  in.Description = QString::fromUtf8("R\xc3\xbc" "ckseite");
  in.Width = in.Height = 96;
  ASSERT_TRUE(tag.SetCoverArt(index, &noise, in));
  ASSERT_TRUE(tag.GetCoverArt(index, picture, info));
  EXPECT_EQ(picture.Data(), noise.Data());
  EXPECT_EQ(info.Description, in.Description);
  EXPECT_EQ(info.PictureType, 4u);
  // A picture block whose lengths pass its end gives no picture.
  tag.MetaBlocksCoverArts[0]->Data.Data().chop(1);
  // One missing byte is enough: the picture length stored in the block now reaches one past the
  // data. The damaged entry can still be deleted, which leaves the picture added above.
  EXPECT_FALSE(tag.GetCoverArt(0, picture, info));
  EXPECT_TRUE(tag.DeleteCoverArt(0));
  EXPECT_EQ(tag.CoverArtCount(), 1);
  TFlacTag copy;
  copy.Assign(&tag);
  EXPECT_EQ(copy.CoverArtCount(), 1);
  EXPECT_EQ(copy.Count(), tag.Count());
}
