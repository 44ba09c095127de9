/*
 * Checks that the tag class reads comment fields, pictures, setup data and play time from Opus,
 * Vorbis and Theora files, and refuses damaged or foreign ones. Encoder-made fixtures are compared
 * with what mutagen and vorbiscomment report. Cases no encoder would write are built in memory:
 * OpusWithFields swaps the comment packet of a real file, and other tests cut or patch its bytes.
 * A load gives 0 on success, and its Info then holds the file positions that later steps build on.
 */
#include "containers/OggVorbisAndOpusTagLibrary.h"
#include "test_ogg_checks.h"
#include "test_oggflac_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace oggflac;

namespace {
// Copies the bytes in the machine's own order, so the result is little-endian only on a
// little-endian host.
QByteArray LE32(uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }

// tags.opus with its comment packet replaced by the given fields.
QByteArray OpusWithFields(const QList<QByteArray>& fields) {
  // Layout: the magic, the vendor's length (6) and text, the field count, then each field behind
  // its own length. That makes 8 + 4 + 6 + 4 = 22 bytes before the first field, and "TITLE=x" adds
  // 4 + 7.
  QByteArray packet = "OpusTags" + LE32(6) + "vendor" + LE32(uint32_t(fields.size()));
  for (const QByteArray& f : fields) packet += LE32(uint32_t(f.size())) + f;
  TMemoryStream file(ReadAll(Fixture("tags.opus")));
  TOpusTag original;
  EXPECT_EQ(original.LoadFromStream(file), 0);
  file.SetPosition(0);
  TOGGStream pager(&file);
  TMemoryStream out, tag(packet);
  file.SetPosition(0);
  // Everything before the comment packet is copied as it is. The new comment pages are numbered
  // from 1, and the pages after the old comment follow from pages + 1, so one comment page makes
  // the next one number 2.
  out.CopyFrom(file, original.Info.SPagePos);
  const int32_t pages = pager.CreateTagStream(tag, out, 1);
  file.SetPosition(original.Info.TagEndPos);
  TOGGStream rest(&file);
  rest.ReNumberPages(pages + 1, file, out);
  return out.Data();
}
}  // namespace

TEST(OggComments, ReadsWhatTheEncodersAndMutagenWrote) {
  struct TCase {
    const char* Name;
    TOggFormat Format;
    int CommentPages;  // 0: not checked
  };
  const TCase cases[] = {{"tags.opus", ofOpus, 1}, {"pic2.opus", ofOpus, 2}, {"pic3.opus", ofOpus, 9},
                         {"tags.ogg", ofVorbis, 0}, {"bigcomment.ogg", ofVorbis, 0}, {"theora.ogv", ofTheora, 0}};
  for (const TCase& c : cases) {
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(Fixture(c.Name)), 0) << c.Name;
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.Format, c.Format) << c.Name;
    EXPECT_EQ(tag.FileName, Fixture(c.Name));
    ExpectSameAsMutagen(tag, Fixture(c.Name));
    if (c.CommentPages > 0) {
      // The count includes the identification page, so pic3.opus with its 9 comment pages has 10.
      EXPECT_EQ(tag.Info.HeaderOggPageCount - 1, c.CommentPages) << c.Name;
    }
  }
  // vorbiscomment agrees on the Vorbis fields, the long one included.
  for (const char* name : {"tags.ogg", "bigcomment.ogg"}) {
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(Fixture(name)), 0);
    QStringList ours;
    for (const auto& f : tag.Frames) ours << f->Name + "=" + f->GetAsText();
    QStringList theirs = QString::fromUtf8(oggflac::Run("vorbiscomment", {"-l", Fixture(name)}).Out).split('\n');
    theirs.removeAll(QString());
    // Only the name is put in upper case, as the tag class does. section('=', 1) keeps any later
    // equals signs in the value.
    for (QString& line : theirs) line = line.section('=', 0, 0).toUpper() + "=" + line.section('=', 1);
    EXPECT_EQ(ours, theirs) << name;
  }
}

TEST(OggComments, NamesAreUpperCaseAndLookupsIgnoreCase) {
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromFile(Fixture("tags.opus")), 0);
  const int32_t title = tag.FrameExists("title");
  ASSERT_GE(title, 0);
  EXPECT_EQ(tag.Frames[title]->Name, "TITLE");
  EXPECT_EQ(tag.ReadFrameByNameAsText("Title"), "Opus Title");
  EXPECT_EQ(tag.ReadFrameByNameAsText("ARTIST"), "Opus Artist");
  EXPECT_EQ(tag.ReadFrameByNameAsText("ALBUM"), "Opus Album");
  EXPECT_EQ(tag.ReadFrameByNameAsText("missing"), "");
  EXPECT_EQ(tag.FrameTypeCount("METADATA_BLOCK_PICTURE"), 1);
  EXPECT_TRUE(tag.ReadFrameByNameAsText("METADATA_BLOCK_PICTURE").startsWith("COVER ART BINARY "));
  // The picture accessor wants the exact upper-case name.
  TOpusTagFrame* lower = tag.AddFrame("metadata_block_picture");
  // The new frame gets the same picture under a lower-case name, so only the name can make the
  // accessor refuse it.
  lower->Assign(tag.Frames[tag.FrameExists("METADATA_BLOCK_PICTURE")].get());
  TMemoryStream picture;
  TOpusVorbisCoverArtInfo info;
  EXPECT_FALSE(tag.GetCoverArtFromFrame(lower->Index, picture, info));
  EXPECT_TRUE(tag.GetCoverArtFromFrame(tag.FrameExists("METADATA_BLOCK_PICTURE"), picture, info));
  EXPECT_FALSE(tag.GetCoverArtFromFrame(tag.Count(), picture, info));
}

TEST(OggComments, FieldsWithoutEqualsAreDroppedEmptyValuesKept) {
  QTemporaryDir dir;
  const QString path = dir.filePath("crafted.opus");
  WriteAll(path, OpusWithFields({"title=Song", "no equals sign", "EMPTY=", "a=b=c"}));
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  // Four fields went in and the one without an equals sign is gone. "a=b=c" is split at its first
  // equals sign, into A and "b=c".
  ASSERT_EQ(tag.Count(), 3);
  EXPECT_EQ(tag.Frames[0]->Name, "TITLE");
  EXPECT_EQ(tag.ReadFrameByNameAsText("Title"), "Song");
  EXPECT_EQ(tag.Frames[1]->Name, "EMPTY");
  EXPECT_EQ(tag.Frames[1]->GetAsText(), "");
  EXPECT_EQ(tag.ReadFrameByNameAsText("A"), "b=c");
  EXPECT_EQ(tag.VendorString, "vendor");
  ASSERT_TRUE(tag.DeleteFrame(0));
  // Deleting closes the gap: EMPTY moves from 1 to 0 and A from 2 to 1, so 2 is now out of range.
  EXPECT_EQ(tag.Frames[0]->Index, 0);
  EXPECT_EQ(tag.Frames[1]->Index, 1);
  EXPECT_FALSE(tag.DeleteFrame(2));
}

TEST(OggComments, LeadingID3v2TagIsSkipped) {
  QTemporaryDir dir;
  const QString path = dir.filePath("id3.opus");
  WriteAll(path, ID3v2Tag(QByteArray(100, '\0')) + ReadAll(Fixture("tags.opus")));
  TOpusTag plain, tagged;
  ASSERT_EQ(plain.LoadFromFile(Fixture("tags.opus")), 0);
  ASSERT_EQ(tagged.LoadFromFile(path), 0);
  // The 10-byte ID3v2 header plus 100 bytes of body. The positions below count from the start of
  // the file, so they move by the same 110.
  EXPECT_EQ(tagged.Info.ID3v2Size, 110);
  EXPECT_EQ(tagged.Info.SPagePos, plain.Info.SPagePos + 110);
  EXPECT_EQ(tagged.Info.TagEndPos, plain.Info.TagEndPos + 110);
  ExpectSameAsMutagen(tagged, Fixture("tags.opus"));
  // A size beyond the file counts as no tag.
  TMemoryStream huge(ID3v2Tag(QByteArray(100, '\0')).left(10));
  // Only the 10-byte header is left, and it still claims 100 bytes after it.
  EXPECT_EQ(GetLeadingID3v2Size(huge), 0);
}

// Cut anywhere, a file loads or fails, and never hangs or reads past its end.
TEST(OggComments, FilesCutShortFailCleanly) {
  for (const char* name : {"pic3.opus", "bigcomment.ogg"}) {
    const QByteArray bytes = ReadAll(Fixture(name));
    TOpusTag whole;
    ASSERT_EQ(whole.LoadFromFile(Fixture(name)), 0);
    const int64_t headerEnd = whole.Info.TagEndPos;
    // Tries each of the first 64 lengths, then steps by 97 so that the cuts fall at varying places
    // within the pages.
    for (int64_t cut = 0; cut < headerEnd + 200; cut += cut < 64 ? 1 : 97) {
      TMemoryStream s(bytes.left(cut));
      TOpusTag tag;
      const int32_t result = tag.LoadFromStream(s);
      // Only the headers have to be whole: a cut exactly at TagEndPos still loads, though no audio
      // is left.
      EXPECT_EQ(result, cut >= headerEnd ? 0 : 65535) << name << " cut at " << cut;
      EXPECT_EQ(tag.Loaded, result == 0);
    }
  }
  // A field length beyond the end of the file is refused before reading.
  TMemoryStream lying(OpusWithFields({"TITLE=x"}).replace(QByteArray("\x07\0\0\0TITLE", 9), QByteArray("\xff\xff\xff\x7fTITLE", 9)));
  TOpusTag tag;
  // The length 7 became 0x7FFFFFFF, over 2 billion. The swap keeps the byte count, so the lacing
  // values still fit the page.
  EXPECT_EQ(tag.LoadFromStream(lying), 65535);
}

TEST(OggComments, NotOggOrMissing) {
  TOpusTag tag;
  // 4 stands for a file that cannot be opened, 65535 for content that cannot be read as a tag.
  // FLAC inside Ogg (tags.oga) is among the latter.
  EXPECT_EQ(tag.LoadFromFile("/nonexistent/file.opus"), 4);
  EXPECT_EQ(tag.LoadFromFile(Fixture("tags.flac")), 65535);
  EXPECT_EQ(tag.LoadFromFile(Fixture("tags.oga")), 65535);
  EXPECT_FALSE(tag.Loaded);
  EXPECT_EQ(tag.Format, ofUnknown);
  TMemoryStream empty;
  EXPECT_EQ(tag.LoadFromStream(empty), 65535);
}

TEST(OggComments, VorbisSetupPacketIsCollectedWhole) {
  const QStringList files{Fixture("tags.ogg"), Fixture("bigcomment.ogg")};
  const QList<QList<int>> packets = OggPacketSizes(files);
  ASSERT_EQ(packets.size(), 2);
  for (int i = 0; i < 2; ++i) {
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(files[i]), 0);
    ASSERT_GE(packets[i].size(), 3);
    // Setup is the third packet, after identification and comment, so mutagen's size for it is at
    // index 2.
    EXPECT_EQ(tag.VorbisData.Size(), packets[i][2]) << files[i].toStdString();
    EXPECT_EQ(tag.VorbisData.Data().left(7), QByteArray("\x05vorbis"));
  }
}

TEST(OggComments, PlayTimeAndBitRate) {
  // The last page's granule set to 960,000: 20 seconds of Opus.
  QByteArray bytes = ReadAll(Fixture("tags.opus"));
  const qsizetype last = bytes.lastIndexOf("OggS");
  const qint64 granule = 960000;
  // The granule position is the 8 bytes at offset 6 of a page. Opus counts it at 48,000 per
  // second, so 960,000 / 48,000 = 20 seconds.
  bytes.replace(last + 6, 8, QByteArray(reinterpret_cast<const char*>(&granule), 8));
  TMemoryStream page(bytes.mid(last));
  // The checksum field is the 4 bytes at offset 22. It is cleared before the new checksum is
  // worked out, since the granule has changed.
  page.SetPosition(22);
  page.WriteBuffer("\0\0\0\0", 4);
  TOggHeader h = TOggHeader::FromBytes(page.Data().constData(), page.Size());
  SetPageChecksum(page, h);
  bytes = bytes.left(last) + page.Data();
  TMemoryStream opus(bytes);
  TOpusTag tag;
  tag.ParsePlayTime = true;
  ASSERT_EQ(tag.LoadFromStream(opus), 0);
  EXPECT_EQ(tag.Info.SampleCount, 960000);
  EXPECT_DOUBLE_EQ(tag.Info.PlayTime, 20.0);
  // Dividing bytes per second by 125 gives kilobits per second: 40,000 bytes over 20 seconds would
  // be 2,000 / 125 = 16.
  EXPECT_EQ(tag.Info.BitRate, int32_t(std::nearbyint((bytes.size() - tag.Info.TagEndPos) / 20.0 / 125)));
  EXPECT_EQ(tag.Info.OpusParameters.ChannelCount, 2);
  EXPECT_EQ(tag.Info.OpusParameters.SampleRate, 44100u);
  tag.DeepOpusBitRateScan = true;
  ASSERT_EQ(tag.LoadFromStream(opus), 0);
  EXPECT_GT(tag.Info.BitRate, 0);
  // The plain estimate divides all bytes after the tag, page headers included, so the deep scan
  // must not come out higher.
  EXPECT_LE(tag.Info.BitRate, int32_t(std::nearbyint((bytes.size() - tag.Info.TagEndPos) / 20.0 / 125)));

  TOpusTag vorbis;
  vorbis.ParsePlayTime = true;
  ASSERT_EQ(vorbis.LoadFromFile(Fixture("tags.ogg")), 0);
  EXPECT_DOUBLE_EQ(vorbis.Info.PlayTime, 2.0);
  EXPECT_EQ(vorbis.Info.BitRate, vorbis.Info.VorbisParameters.BitRateNominal / 1000);
  TOpusTag plain;
  ASSERT_EQ(plain.LoadFromFile(Fixture("tags.ogg")), 0);
  // Without ParsePlayTime the play time stays at 0.
  EXPECT_EQ(plain.Info.PlayTime, 0);
}

TEST(OggComments, Base64) {
  const std::pair<const char*, QByteArray> cases[] = {
      {"TWFu", "Man"}, {"TW Fu\r\n", "Man"}, {"TQ==", "M"}, {"TWE=", "Ma"}, {"", ""}, {"*&^%", ""},
      {"TQ==TWFu", "MMan"}};
  // Characters outside the alphabet are skipped, and padding ends a group but not the text: "TQ=="
  // gives M and "TWFu" after it gives Man.
  for (const auto& [text, bytes] : cases) EXPECT_EQ(DecodeBase64(QByteArray(text)), bytes) << text;
  // Steps of 7 go through the remainders 0, 1 and 2 of a division by 3, so each kind of padding is
  // met.
  for (int n = 0; n < 300; n += 7) {
    QByteArray data(n, '\0');
    for (int i = 0; i < n; ++i) data[i] = char(i * 31 + n);
    EXPECT_EQ(DecodeBase64(EncodeBase64(data)), data);
  }
  TMemoryStream source(QByteArray("any bytes")), target;
  ASSERT_TRUE(EncodeBase64(source, target));
  EXPECT_EQ(target.Data(), QByteArray("YW55IGJ5dGVz"));
}

TEST(OggComments, CoverArtFieldsRoundTrip) {
  TOpusTag tag;
  TMemoryStream png(ReadAll(Fixture("cover.png")));
  TOpusVorbisCoverArtInfo in;
  in.PictureType = 3;
  in.MIMEType = "Image/PNG";
  in.Description = "Fr\u00f6nt";
  in.Width = in.Height = 16;
  in.ColorDepth = 24;
  const int32_t index = tag.AddCoverArtFrame(&png, in);
  ASSERT_EQ(index, 0);
  EXPECT_EQ(tag.CoverArtCount(), 1);
  TMemoryStream out;
  TOpusVorbisCoverArtInfo info;
  ASSERT_TRUE(tag.GetCoverArtFromFrame(index, out, info));
  EXPECT_EQ(out.Data(), png.Data());
  EXPECT_EQ(info.MIMEType, "image/png");
  EXPECT_EQ(info.Description, "Fr\u00f6nt");
  // The size was not set in the input; it comes from the picture stream.
  EXPECT_EQ(info.SizeOfPictureData, uint32_t(png.Size()));
  TOpusVorbisCoverArtInfo only;
  ASSERT_TRUE(tag.GetCoverArtInfo(index, only));
  EXPECT_EQ(only.Width, 16u);
  // A picture block whose data length passes its end is refused.
  tag.Frames[0]->Stream.Data() = EncodeBase64(DecodeBase64(tag.Frames[0]->Bytes()).chopped(1));
  // The picture data comes last in the block, so with one byte chopped off its stored length is
  // one too many.
  EXPECT_FALSE(tag.GetCoverArtFromFrame(index, out, info));
  tag.DeleteAllCoverArts();
  EXPECT_EQ(tag.Count(), 0);
}
