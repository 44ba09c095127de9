// ID3v2 model and reader on hand-made bytes: the layouts no tool writes
// (version 2.2, the strange layout, broken sizes) and the byte rules of the
// accessors.
#include "metadata/ID3v2Library.h"
#include "metadata/TagTestUtil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace tt;

namespace {

// The stream ends with this call, so whatever a test reads afterwards must be held by the tag
// itself.
int Load(TID3v2Tag& tag, const QByteArray& bytes) {
  TMemoryStream s(bytes);
  return tag.LoadFromStream(s);
}

// n goes in as the capacity, the worst case from compressBound, and comes back as the real length,
// to which the buffer is then cut.
QByteArray Zlib(const QByteArray& data) {
  uLongf n = compressBound(uLong(data.size()));
  QByteArray out(qsizetype(n), '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.constData()),
            uLong(data.size()), 9);
  out.truncate(qsizetype(n));
  return out;
}

// A tag with one frame of the given body, to exercise one accessor.
struct TOneFrame {
  TID3v2Tag tag;
  // The body is set directly, without a load, so an accessor sees exactly the given bytes,
  // malformed ones included.
  explicit TOneFrame(const QByteArray& body, const char* id = "TIT2") {
    tag.AddFrame(QString::fromLatin1(id));
    tag.Frames[0]->SetBody(body);
  }
};

}  // namespace

// ---------------------------------------------------------------- helpers

TEST(ID3v2Helpers, SyncSafeAndIdentifiers) {
  // The values sit at the edges of the 7-bit groups: 127 fills one byte, 128 becomes 00 00 01 00,
  // and 0x0FFFFFFF is the largest number that four bytes can carry.
  for (uint32_t v : {0u, 1u, 127u, 128u, 0x0FFFFFFFu}) {
    uint8_t b[4];
    IntToSyncSafe(v, b, 4);
    for (uint8_t x : b) {
      EXPECT_EQ(x & 0x80, 0);
    }
    EXPECT_EQ(SyncSafeToInt(b, 4), v);
  }
  // The two converters differ on a three-letter name: StrToFrameID puts 0x14 in the fourth byte
  // and FrameIDFromText a zero. They are not interchangeable when identifiers are compared.
  EXPECT_EQ(StrToFrameID("TIT"), (TFrameID{0x54, 0x49, 0x54, 0x14}));
  EXPECT_EQ(FrameIDFromText("TIT"), (TFrameID{0x54, 0x49, 0x54, 0x00}));
  EXPECT_FALSE(ValidFrameID(StrToFrameID("TIT")));
  EXPECT_TRUE(FrameIDIsText(StrToFrameID("APIC"), "APIC"));
  EXPECT_EQ(ReverseBytes32(0x11223344u), 0x44332211u);
}

TEST(ID3v2Helpers, UnsynchronisationRoundTrips) {
  // The two zeros put FF 00 00 FF across offset 61440, so a byte has to be inserted right there in
  // the middle of a long run.
  QByteArray longRun(61440 * 2 + 7, '\xFF');
  longRun[61439] = '\0';
  longRun[61440] = '\0';
  // FF 00 needs an extra zero although it is no sync pattern. Left alone, its real zero would be
  // taken for an inserted one when the coding is removed.
  const QByteArray cases[] = {B({}), B({0xFF}), B({0xFF, 0x00}), B({0xFF, 0xE0, 0xFF, 0xFF, 0x00, 0xFF}),
                              B({0x12, 0xFF, 0xFE, 0x41, 0x00}), longRun};
  for (const QByteArray& plain : cases) {
    const QByteArray coded = ApplyUnsynchronisationToBytes(plain);
    // No FF may be followed by a byte of 0xE0 or more, since those eleven set bits look like an
    // MPEG sync. The bound i + 1 also covers empty and one-byte results.
    for (qsizetype i = 0; i + 1 < coded.size(); ++i) {
      if (uint8_t(coded[i]) == 0xFF) {
        EXPECT_LT(uint8_t(coded[i + 1]), 0xE0) << i;
      }
    }
    EXPECT_EQ(RemoveUnsynchronisationFromBytes(coded), plain);
  }
  EXPECT_EQ(ApplyUnsynchronisationToBytes(B({0xFF, 0xFE})), B({0xFF, 0x00, 0xFE}));
  EXPECT_EQ(ApplyUnsynchronisationToBytes(B({0x01, 0xFF})), B({0x01, 0xFF}));  // nothing after a final FF
}

TEST(ID3v2Frame, CompressionRoundTripAndLimits) {
  TID3v2Frame f;
  // An empty body is refused rather than turned into a compressed nothing.
  EXPECT_FALSE(f.Compress());
  f.SetBody(QByteArray(5000, 'x'));
  ASSERT_TRUE(f.Compress());
  EXPECT_TRUE(f.Compressed && f.DataLengthIndicator);
  // The indicator holds the size before compression, which DeCompress needs as its limit.
  EXPECT_EQ(f.DataLengthIndicatorValue, 5000u);
  ASSERT_TRUE(f.DeCompress());
  EXPECT_EQ(f.Body(), QByteArray(5000, 'x'));
  EXPECT_FALSE(f.Compressed || f.DataLengthIndicator);

  TID3v2Frame small;
  // Four bytes that are no zlib stream: the call fails and must not touch the body.
  small.SetBody(B({1, 2, 3, 4}));
  EXPECT_FALSE(small.DeCompress());
  EXPECT_EQ(small.Body(), B({1, 2, 3, 4}));

  // An inflated size above the stated length is refused; the body stays.
  TID3v2Frame bomb;
  // One MiB of zeros packs into a small body, while the stated length below is 100. Inflating has
  // to stop at the stated length, not trust the stream.
  const QByteArray packed = Zlib(QByteArray(1 << 20, '\0'));
  bomb.SetBody(packed);
  bomb.DataLengthIndicator = true;
  bomb.DataLengthIndicatorValue = 100;
  EXPECT_FALSE(bomb.DeCompress());
  EXPECT_EQ(bomb.Body(), packed);
}

// ---------------------------------------------------------------- text accessors

TEST(ID3v2Text, GetterReadsEveryEncoding) {
  // The first byte picks the encoding: 0 single bytes, 1 UTF-16 with a byte order mark, 2
  // big-endian UTF-16 without one, 3 UTF-8. A zero between two strings becomes a line break, while
  // one at the end is dropped, so both "A, B" bodies give the same text. A first byte such as 0x41
  // is no encoding and counts as text.
  struct {
    QByteArray body;
    QString text;
  } cases[] = {
      {B({1, 0xFF, 0xFE, 0x41, 0, 0x62, 0, 0x63, 0, 0, 0}), "Abc"},
      {B({3, 0x41, 0, 0x42}), "A\r\nB"},
      {B({3, 0x41, 0, 0x42, 0}), "A\r\nB"},
      {B({3, 0xC3, 0xA9}), QString::fromUtf8("\xC3\xA9")},
      {B({1, 0xFE, 0xFF, 0, 0x41, 0, 0, 0, 0x42}), "A\r\nB"},
      {B({0x41, 0x42}), "AB"},  // no encoding byte
      {B({0, 0x80}), QString(QChar(0x20AC))},
      {B({2, 0, 0x41}), "A"},
      {B({}), ""},
  };
  for (const auto& c : cases) {
    TOneFrame f(c.body);
    EXPECT_EQ(f.tag.GetUnicodeText(0), c.text) << c.body.toHex().constData();
  }
  TOneFrame f(B({3, 0xC3, 0xA9}));
  // With true, the UTF-8 marker is ignored and C3 A9 comes out as two Latin-1 characters instead
  // of one.
  EXPECT_EQ(f.tag.GetUnicodeText("TIT2", true), QString::fromLatin1("\xC3\xA9"));
  // An index below or beyond the list gives an empty string, not an error.
  EXPECT_EQ(f.tag.GetUnicodeText(-1), "");
  EXPECT_EQ(f.tag.GetUnicodeText(1), "");
  QStringList list;
  TOneFrame two(B({3, 0x41, 0, 0x42}));
  // The same zero that becomes a line break in GetUnicodeText splits the list here.
  EXPECT_TRUE(two.tag.GetUnicodeTextMultiple("TIT2", list));
  EXPECT_EQ(list, (QStringList{"A", "B"}));
}

TEST(ID3v2Text, SettersWriteTheirBytes) {
  TID3v2Tag tag;
  ASSERT_TRUE(tag.SetUnicodeText("TIT2", "Abc"));
  // Encoding 1, the little-endian mark, three two-byte characters and a two-byte terminator: 1 + 2
  // + 6 + 2 = 11 bytes.
  EXPECT_EQ(tag.Frames[0]->Body(), B({1, 0xFF, 0xFE, 0x41, 0, 0x62, 0, 0x63, 0, 0, 0}));
  ASSERT_TRUE(tag.SetUnicodeText("TIT2", ""));
  // Empty text does not delete the frame; it keeps the encoding, the mark and the terminator. The
  // count of 1 below shows that the second call reused the frame.
  EXPECT_EQ(tag.Frames[0]->Body(), B({1, 0xFF, 0xFE, 0, 0}));
  EXPECT_EQ(tag.FrameCount(), 1);
  ASSERT_TRUE(tag.SetTLEN("TLEN", 95));
  // The number is stored as the digits "95" in encoding 0, with no terminator.
  EXPECT_EQ(tag.Frames[1]->Body(), B({0, 0x39, 0x35}));
  ASSERT_TRUE(tag.SetUnicodeComment("COMM", "x", TLanguageID{0x65, 0x6E, 0x67}, ""));
  // After the encoding and the language, the description and the text each have their own byte
  // order mark and terminator, even when the description is empty.
  EXPECT_EQ(tag.Frames[2]->Body(), B({1, 0x65, 0x6E, 0x67, 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 0x78, 0, 0, 0}));
  TLanguageID lang;
  QString description;
  EXPECT_EQ(tag.GetUnicodeComment(2, lang, description), "x");
  EXPECT_EQ(lang, (TLanguageID{0x65, 0x6E, 0x67}));
  EXPECT_EQ(description, "");
  EXPECT_FALSE(tag.SetUnicodeText(7, "out of range"));
  ASSERT_TRUE(tag.SetText("TPE1", QString(QChar(0x20AC)) + QChar(0x4E00)));
  // SetText writes single bytes: 0x80 for the euro sign, a question mark for a character outside
  // the code page, then a terminator.
  EXPECT_EQ(tag.Frames[3]->Body(), B({0, 0x80, '?', 0}));
}

TEST(ID3v2Text, ContentGetterAndCommentSearch) {
  // Layout: encoding, three language bytes, description, terminator, text. In the third body the
  // description is big-endian and the text little-endian, so each string must follow its own mark;
  // the zero unit between a and b vanishes instead of becoming a line break. Encoding 9 yields no
  // strings, but the language is still read.
  struct {
    QByteArray body;
    QString description, text;
  } cases[] = {
      {B({0, 'e', 'n', 'g', 'd', 0, 't', 'x'}), "d", "tx"},  // no terminator at the end
      {B({3, 'e', 'n', 'g', 0, 0xC3, 0xA9, 0}), "", QString::fromUtf8("\xC3\xA9")},
      {B({1, 'e', 'n', 'g', 0xFE, 0xFF, 0, 'd', 0, 0, 0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0}), "d", "ab"},
      {B({2, 'e', 'n', 'g', 0, 'd', 0, 0, 0, 't'}), "d", "t"},
      {B({9, 'e', 'n', 'g', 'x'}), "", ""},
  };
  for (const auto& c : cases) {
    TOneFrame f(c.body, "COMM");
    TLanguageID lang;
    QString description;
    EXPECT_EQ(f.tag.GetUnicodeContent(0, lang, description), c.text) << c.body.toHex().constData();
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(lang, (TLanguageID{'e', 'n', 'g'}));
  }
  TID3v2Tag tag;
  tag.SetUnicodeComment(tag.AddFrame("COMM"), "first", {}, "Other");
  tag.SetUnicodeComment(tag.AddFrame("COMM"), "wanted", {'d', 'e', 'u'}, "MusicBrainz");
  TLanguageID lang;
  QString comment;
  // The search ignores case and returns the position of the frame, here past the "Other" comment
  // at 0.
  EXPECT_EQ(tag.FindUnicodeCommentByDescription("musicbrainz", lang, comment), 1);
  EXPECT_EQ(comment, "wanted");
  EXPECT_EQ(tag.FindUnicodeCommentByDescription("none", lang, comment), -1);
  // "OTHER" finds the existing "Other" frame and overwrites it, so the count stays at 2.
  ASSERT_TRUE(tag.SetUnicodeCommentByDescription("OTHER", {}, "replaced"));
  EXPECT_EQ(tag.FrameCount(), 2);
  EXPECT_EQ(tag.GetUnicodeComment(0, lang, comment), "replaced");
}

// ---------------------------------------------------------------- picture accessors

TEST(ID3v2Pictures, FieldsOfEveryEncoding) {
  // Layout: encoding, MIME type ended by one zero, type byte, description ended by one or two
  // zeros depending on the encoding, then the picture. Mistaking the width of the terminator would
  // shift the start of the data. The fourth body has no byte order mark, just the two-byte
  // terminator. With the unknown encoding 7 the data starts right after the type byte.
  struct {
    QByteArray body;
    QString mime, description;
    int type;
    QByteArray data;
  } cases[] = {
      {B({0}) + "image/png" + B({0, 3, 0x41, 0, 0x89, 0x50, 0x4E, 0x47}), "image/png", "A", 3,
       B({0x89, 0x50, 0x4E, 0x47})},
      {B({1}) + "image/jpeg" + B({0, 3, 0xFF, 0xFE, 0x41, 0, 0, 0, 0xFF, 0xD8}), "image/jpeg", "A", 3, B({0xFF, 0xD8})},
      {B({1}) + "image/jpeg" + B({0, 3, 0xFE, 0xFF, 0, 0x41, 0, 0, 0xFF, 0xD8}), "image/jpeg", "A", 3, B({0xFF, 0xD8})},
      {B({1}) + "image/jpeg" + B({0, 0, 0, 0, 0xFF, 0xD8}), "image/jpeg", "", 0, B({0xFF, 0xD8})},
      {B({2}) + "image/gif" + B({0, 4, 0, 0x41, 0, 0, 'G', 'I'}), "image/gif", "A", 4, QByteArray("GI")},
      {B({7}) + "x" + B({0, 5, 1, 2}), "x", "", 5, B({1, 2})},  // no description at all
      {B({3}) + "image/bmp" + B({0, 6, 0xC3, 0xA9, 0, 'B', 'M'}), "image/bmp", QString::fromUtf8("\xC3\xA9"), 6,
       QByteArray("BM")},
  };
  for (const auto& c : cases) {
    TOneFrame f(c.body, "APIC");
    TMemoryStream picture;
    QString mime, description;
    // Starting at -1 makes the case with type 0 prove that the value was really written.
    int type = -1;
    ASSERT_TRUE(f.tag.GetUnicodeCoverPictureStream("APIC", picture, mime, description, type));
    EXPECT_EQ(mime, c.mime);
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(picture.Data(), c.data);
    // The stream is handed back rewound, so a caller can read the picture without seeking.
    EXPECT_EQ(picture.Position(), 0);
  }
  TOneFrame cut(B({0}) + "image/pn", "APIC");  // ends inside the MIME type
  TMemoryStream picture;
  QString mime, description;
  int type;
  EXPECT_FALSE(cut.tag.GetUnicodeCoverPictureStream(0, picture, mime, description, type));
  TID3v2Tag empty;
  EXPECT_FALSE(empty.GetUnicodeCoverPictureStream("APIC", picture, mime, description, type));
  // type was never initialised here, so the 0 must come from the failing call, which sets it even
  // when there is no such frame.
  EXPECT_EQ(type, 0);
}

TEST(ID3v2Pictures, SetterLayoutAndPointerView) {
  TID3v2Tag tag;
  TMemoryStream source(B({0xFF, 0xD8}));
  // The type is stored in one byte: 259 - 256 = 3. The empty description still takes a mark and a
  // terminator, FF FE 00 00.
  ASSERT_TRUE(tag.SetUnicodeCoverPictureFromStream("APIC", "", source, "image/jpeg", 259));
  EXPECT_EQ(tag.Frames[0]->Body(), B({1}) + "image/jpeg" + B({0, 3, 0xFF, 0xFE, 0, 0, 0xFF, 0xD8}));
  EXPECT_EQ(tag.CoverArtCount(), 1);

  TOneFrame utf8(B({3}) + "image/png" + B({0, 3}) + "desc" + B({0, 0x89, 0x50}), "APIC");
  const uint8_t *data, *mime, *description;
  int64_t size;
  int encoding, type;
  // The call hands back raw pointers that nothing here frees. Use them while the tag lives and its
  // frame is unchanged.
  ASSERT_TRUE(utf8.tag.GetCoverPictureInfoPointer(0, data, size, mime, description, encoding, type));
  EXPECT_EQ(encoding, 3);
  EXPECT_EQ(size, 2);
  // The call returns no length for the MIME type or the description, so the lengths 9 and 4 are
  // supplied by hand; size covers the picture data alone.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(mime), 9), "image/png");
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(description), 4), "desc");
  EXPECT_EQ(data[0], 0x89);
}

// ---------------------------------------------------------------- frame list

TEST(ID3v2Frames, ListOperations) {
  TID3v2Tag tag;
  tag.AddFrame("TIT2");
  tag.AddFrame("APIC");
  tag.AddFrame("TPE1");
  tag.AddFrame("APIC");
  // A position past the end is clamped: 99 appends behind the four frames and returns the real
  // index, 4.
  EXPECT_EQ(tag.InsertFrame("TALB", 99), 4);
  EXPECT_EQ(tag.InsertFrame("TCON", 1), 1);
  EXPECT_FALSE(tag.DeleteFrame(-1));
  // The count itself is one past the last valid index.
  EXPECT_FALSE(tag.DeleteFrame(tag.FrameCount()));
  EXPECT_EQ(tag.FrameTypeCount("APIC"), 2);
  // Two picture frames go at once. A loop that moved on after a deletion could skip the frame that
  // slid into the gap.
  tag.DeleteAllCoverArts();
  QStringList ids;
  for (const auto& f : tag.Frames) ids << FrameIDToText(f->ID);
  EXPECT_EQ(ids, (QStringList{"TIT2", "TCON", "TPE1", "TALB"}));
  EXPECT_TRUE(tag.DeleteFrame("TPE1"));
  // FrameExists returns a position, not a truth value: TALB moved from 3 to 2 when TPE1 was
  // deleted.
  EXPECT_EQ(tag.FrameExists("TALB"), 2);
}

// ---------------------------------------------------------------- loading

TEST(ID3v2Load, Version22FramesBecome23) {
  // In version 2.2 the picture format is three letters without a terminator, directly followed by
  // the type byte. Loading has to turn "jpg" into a MIME type so that the APIC accessors can read
  // the frame.
  const QByteArray pic = B({0}) + "jpg" + B({3}) + "d" + B({0, 0xFF, 0xD8, 0xFF});
  const QByteArray tag = Tag(2, 0,
                             Frame22("TT2", Latin1Body("Title")) + Frame22("TP1", Latin1Body("Artist")) +
                                 Frame22("TAL", Latin1Body("Album")) + Frame22("PIC", pic) +
                                 Frame22("XYZ", Latin1Body("x")),
                             20);
  TID3v2Tag t;
  ASSERT_EQ(Load(t, tag + MpegFrames()), 0);
  // The frames get 2.3 identifiers, but the version still tells what the source held.
  EXPECT_EQ(t.MajorVersion, 2);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "Title");
  EXPECT_EQ(t.GetUnicodeText("TPE1"), "Artist");
  EXPECT_EQ(t.GetUnicodeText("TALB"), "Album");
  TMemoryStream picture;
  QString mime, description;
  int type;
  // The position from FrameExists is passed on as the frame index.
  ASSERT_TRUE(t.GetUnicodeCoverPictureStream(t.FrameExists("APIC"), picture, mime, description, type));
  EXPECT_EQ(mime, "image/jpeg");
  EXPECT_EQ(description, "d");
  EXPECT_EQ(type, 3);
  EXPECT_EQ(picture.Data(), B({0xFF, 0xD8, 0xFF}));
  // An unknown 2.2 identifier keeps three bytes and a zero.
  EXPECT_EQ(t.FrameExists("XYZ"), 4);
  EXPECT_FALSE(t.DeleteFrame("XYZ"));
  EXPECT_EQ(t.SourceFileType(), sftMPEG);
}

TEST(ID3v2Load, StrangeLayoutStaysStrange) {
  // Three-character identifiers followed by a zero byte in a 2.3 tag; the
  // size is 24-bit little-endian in the last three header bytes.
  auto strange = [](const char* id, const QByteArray& body) {
    // Three letters and seven bytes make a 10-byte header; n is spread over the last three, lowest
    // byte first.
    const int n = int(body.size());
    return QByteArray(id) + B({0, 0, 0, 0, n & 255, (n >> 8) & 255, n >> 16}) + body;
  };
  // A regular 2.3 header with the size 7 in bytes 4 to 7 and two zero flag bytes. Read the strange
  // way, the last three bytes 07 00 00 also give 7, which is 1 + 5 + 1 for the encoding, "Album"
  // and the terminator. So the frame survives either reading.
  const QByteArray valid4 = QByteArray("TALB") + B({0, 0, 0, 7, 0, 0}) + Latin1Body("Album");
  TID3v2Tag t;
  ASSERT_EQ(Load(t, Tag(3, 0, strange("TT2", Latin1Body("Title")) + valid4, 10)), 0);
  EXPECT_TRUE(t.StrangeTag());
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "Title");
  ASSERT_EQ(t.FrameCount(), 2);
  // A valid four-character frame after them is read the strange way too.
  EXPECT_EQ(FrameIDToText(t.Frames[1]->ID), "TALB");
  EXPECT_EQ(t.GetUnicodeText("TALB"), "Album");
}

TEST(ID3v2Load, PaddingFooterAndBrokenSizes) {
  TID3v2Tag t;
  // A tag of nothing but padding is a valid, loaded tag: result 0 with no frames, not "no tag".
  EXPECT_EQ(Load(t, Tag(3, 0, {}, 64)), 0);
  EXPECT_EQ(t.FrameCount(), 0);
  EXPECT_TRUE(t.Loaded);

  const QByteArray frames = Frame24("TIT2", Latin1Body("T"));
  // The footer repeats the header's version, flags and size under the reversed identifier. Flag
  // 0x10 announces it.
  const QByteArray footer = QByteArray("3DI") + B({4, 0, 0x10}) + SyncSafe(uint32_t(frames.size()));
  ASSERT_EQ(Load(t, Tag(4, 0x10, frames) + footer + MpegFrames()), 0);
  EXPECT_EQ(t.FrameCount(), 1);
  EXPECT_TRUE(t.FooterPresent);

  // A frame of size 0 and one larger than the tag stay, empty.
  const QByteArray zero = QByteArray("TPE1") + BE32(0) + B({0, 0});
  const QByteArray huge = QByteArray("TALB") + BE32(0x7FFFFFFF) + B({0, 0});
  ASSERT_EQ(Load(t, Tag(3, 0, Frame23("TIT2", Latin1Body("T")) + zero + huge + QByteArray(100, 'x'))), 0);
  // The 100 bytes after the oversized frame may or may not yield more frames; just the first three
  // are pinned down.
  ASSERT_GE(t.FrameCount(), 3);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "T");
  EXPECT_TRUE(t.Frames[1]->Body().isEmpty());
  EXPECT_TRUE(t.Frames[2]->Body().isEmpty());

  // A tag claiming more bytes than the file holds reads what is there.
  QByteArray cut = Tag(3, 0, Frame23("TIT2", Latin1Body("Cut title")));
  // Four bytes go: the terminator and "tle". The frame still states its full size, so the reader
  // must stop at the end of the data.
  cut.chop(4);
  ASSERT_EQ(Load(t, cut), 0);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "Cut ti");
  // A frame whose extra header bytes exceed its size.
  ASSERT_EQ(Load(t, Tag(3, 0, QByteArray("TIT2") + BE32(2) + B({0, 0xE0}) + B({0, 0}))), 0);
  // The flags E0 announce six extra bytes in version 2.3: four for the decompressed size, one for
  // encryption and one for grouping. The frame has two, so taking the six off must not produce a
  // negative length.
  EXPECT_TRUE(t.Frames[0]->Body().isEmpty());
}

TEST(ID3v2Load, ResultCodesAndMpegCheck) {
  TID3v2Tag t;
  // Version 5 gives 8, yet the audio properties are read from offset 0.
  const QByteArray v5 = QByteArray("ID3") + B({5, 0}) + QByteArray(5, '\0') + MpegFrames(2);
  EXPECT_EQ(Load(t, v5), 8);
  EXPECT_EQ(t.SourceFileType(), sftMPEG);
  EXPECT_EQ(t.BitRate, 128);
  // Four and six bytes are less than the 10-byte header, so the result is 65535 rather than 1 for
  // a file without a tag.
  EXPECT_EQ(Load(t, QByteArray("ID3") + B({3})), 65535);
  EXPECT_EQ(Load(t, QByteArray("ID3") + B({3, 0, 0})), 65535);

  QTemporaryDir dir;
  const QString mp3 = dir.filePath("plain.mp3");
  ASSERT_TRUE(WriteFile(mp3, MpegFrames()));
  // Having no tag is not a failure to open: the file name is kept and the audio type is still
  // detected. A missing file gives 4 and clears the name.
  EXPECT_EQ(t.LoadFromFile(mp3), 1);
  EXPECT_FALSE(t.Loaded);
  EXPECT_EQ(t.FileName, mp3);
  EXPECT_EQ(t.SourceFileType(), sftMPEG);
  EXPECT_EQ(t.LoadFromFile(dir.filePath("missing.mp3")), 4);
  EXPECT_TRUE(t.FileName.isEmpty());

  t.ParseAudioAttributes = false;
  EXPECT_EQ(t.LoadFromFile(mp3), 1);
  EXPECT_EQ(t.SourceFileType(), sftMPEG);
  // The type is still detected with parsing switched off. The same object had parsed MPEG data
  // before, so the 0 also shows that old audio values do not linger.
  EXPECT_EQ(t.MPEGInfo.BitRate, 0u);

  const QByteArray mem = Tag(3, 0, Frame23("TIT2", Latin1Body("M")));
  EXPECT_EQ(t.LoadFromMemory(nullptr), 1);
  // There is no length argument; the size has to come from the tag header, so the buffer must hold
  // the whole tag.
  EXPECT_EQ(t.LoadFromMemory(mem.constData()), 0);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "M");
}

TEST(ID3v2Load, ExtendedHeaders) {
  TID3v2Tag t;
  // 2.3: size 10 (CRC present), flags, padding size, CRC.
  const QByteArray ext3 = BE32(10) + B({0x80, 0}) + BE32(0) + BE32(0x12345678);
  ASSERT_EQ(Load(t, Tag(3, 0x40, ext3 + Frame23("TIT2", Latin1Body("E3")))), 0);
  EXPECT_TRUE(t.ExtendedHeader3->CRCPresent);
  EXPECT_EQ(t.ExtendedHeader3->Data.Data().size(), 8);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "E3");
  // 2.4: size, one flag byte, update + restrictions.
  const QByteArray ext4 = SyncSafe(9) + B({1, 0x50, 0, 1, 0x12});
  ASSERT_EQ(Load(t, Tag(4, 0x40, ext4 + Frame24("TIT2", Latin1Body("E4")))), 0);
  EXPECT_TRUE(t.ExtendedHeader4->TagIsAnUpdate && t.ExtendedHeader4->TagRestrictions);
  EXPECT_EQ(t.ExtendedHeader4->ExtendedFlagsData, B({0, 1, 0x12}));
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "E4");
  // The flag is set but a frame stands there.
  ASSERT_EQ(Load(t, Tag(3, 0x40, Frame23("TIT2", Latin1Body("NoExt")))), 0);
  // The header flag is dropped and the bytes are read as a frame; otherwise the title would be
  // swallowed as an extended header.
  EXPECT_FALSE(t.ExtendedHeader);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "NoExt");
}

TEST(ID3v2Load, UnsynchronisationIsUndone) {
  const QByteArray text = Utf16Body("Ab");  // holds FF FE
  // FF E0 and FF 00 both need an inserted zero and FF D8 does not. The final FF tests the end of
  // the data.
  const QByteArray jpeg = B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0x00, 0xFF});
  const QByteArray apic = B({0}) + "image/jpeg" + B({0, 3, 0}) + jpeg;
  for (int version : {2, 3}) {
    const QByteArray frames = version == 2 ? Frame22("TT2", text) + Frame22("PIC", B({0}) + "JPG" + B({3, 0}) + jpeg)
                                           : Frame23("TIT2", text) + Frame23("APIC", apic);
    TID3v2Tag t;
    // Up to 2.3 the coding covers all frames together, headers included, and the frame sizes count
    // plain bytes. It must be removed from the whole tag before the frames are walked.
    ASSERT_EQ(Load(t, Tag(version, 0x80, ApplyUnsynchronisationToBytes(frames))), 0) << version;
    // The flags go once the bytes are plain. If they stayed, removing the coding again would eat
    // real zeros after an FF.
    EXPECT_FALSE(t.Unsynchronised);
    EXPECT_EQ(t.Flags & 0x80, 0);
    EXPECT_EQ(t.GetUnicodeText("TIT2"), "Ab");
    TMemoryStream picture;
    QString mime, description;
    int type;
    ASSERT_TRUE(t.GetUnicodeCoverPictureStream("APIC", picture, mime, description, type));
    EXPECT_EQ(picture.Data(), jpeg) << version;
  }
  // 2.4: each flagged frame; the header flag covers every frame.
  const QByteArray f1 = Frame24("TIT2", ApplyUnsynchronisationToBytes(text), 0x0002);
  const QByteArray f2 = Frame24("APIC", ApplyUnsynchronisationToBytes(apic), 0x0002);
  // This body also starts with FF FE but carries no flag, so it has to pass through unchanged
  // beside its coded neighbours.
  const QByteArray f3 = Frame24("TPE1", Utf16Body("plain"));
  TID3v2Tag t;
  ASSERT_EQ(Load(t, Tag(4, 0, f1 + f2 + f3)), 0);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "Ab");
  EXPECT_EQ(t.GetUnicodeText("TPE1"), "plain");
  EXPECT_FALSE(t.Frames[0]->Unsynchronised);
  EXPECT_EQ(t.Frames[0]->Flags & 0x0002, 0);
  // The frame has no flag of its own here; the header flag 0x80 alone must cause the decoding.
  const QByteArray all = Frame24("TIT2", ApplyUnsynchronisationToBytes(text));
  ASSERT_EQ(Load(t, Tag(4, 0x80, all)), 0);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "Ab");
}

TEST(ID3v2Load, CompressedFramesAreInflated) {
  const QByteArray text = Latin1Body("compressed title") + QByteArray(400, ' ');
  // 2.3: the decompressed size is a plain 32-bit number (384 = 00 00 01 80).
  const QByteArray body384 = QByteArray(383, 'y') + B({0});
  const QByteArray f23 = Frame23("TIT2", BE32(uint32_t(text.size())) + Zlib(text), 0x0080) +
                         Frame23("TPE1", BE32(384) + Zlib(B({0}) + body384.left(382) + B({0})), 0x0080);
  TID3v2Tag t;
  ASSERT_EQ(Load(t, Tag(3, 0, f23)), 0);
  // trimmed() removes the 400 spaces that were added just to give the compressor something to
  // shrink.
  EXPECT_EQ(t.GetUnicodeText("TIT2").trimmed(), "compressed title");
  EXPECT_FALSE(t.Frames[0]->Compressed);
  // Once the body is inflated, both the property and the raw flag bit must be cleared, or the
  // frame would describe plain bytes as compressed.
  EXPECT_EQ(t.Frames[0]->Flags & 0x0080, 0);
  EXPECT_EQ(t.Frames[1]->Body().size(), 384);
  // 2.4: syncsafe data length after the flags.
  const QByteArray f24 = Frame24("TIT2", SyncSafe(uint32_t(text.size())) + Zlib(text), 0x0009);
  ASSERT_EQ(Load(t, Tag(4, 0, f24)), 0);
  EXPECT_EQ(t.GetUnicodeText("TIT2").trimmed(), "compressed title");
  // Damaged data stays as loaded, still flagged.
  ASSERT_EQ(Load(t, Tag(3, 0, Frame23("TIT2", BE32(10) + QByteArray(20, 'z'), 0x0080))), 0);
  EXPECT_TRUE(t.Frames[0]->Compressed);
  // The stated length survives with the flag, so the frame still describes its undecoded bytes
  // correctly.
  EXPECT_EQ(t.Frames[0]->DataLengthIndicatorValue, 10u);
}

// ---------------------------------------------------------------- audio properties

TEST(ID3v2Audio, MpegHeaderFields) {
  // FB means MPEG-1, layer III, no CRC. 90 holds bit rate index 9 (128 kbit/s), 44100 Hz and no
  // padding. 64 holds joint stereo, the MS extension and the original bit.
  TMemoryStream s(B({0xFF, 0xFB, 0x90, 0x64}));
  const TMPEGHeader h = ParseMPEGHeader(s);
  EXPECT_EQ(h.Version, tmpegv1);
  EXPECT_EQ(h.Layer, tmpegl3);
  EXPECT_FALSE(h.CRC);
  EXPECT_EQ(h.BitRate, 128u);
  EXPECT_EQ(h.SampleRate, 44100u);
  EXPECT_FALSE(h.Padding);
  EXPECT_EQ(h.ChannelMode, tmpegcmJointStereo);
  EXPECT_EQ(h.ModeExtension, tmpegmeMS);
  EXPECT_TRUE(h.Original);
  EXPECT_EQ(h.Emphasis, tmpegeNo);
  // 144 * 128000 / 44100 = 417.96, rounded down; a set padding bit would add one byte.
  EXPECT_EQ(h.FrameSize, 417);
  // The parser puts the position back, so the same stream can go on to ParseVBRHeader.
  EXPECT_EQ(s.Position(), 0);
}

TEST(ID3v2Audio, VbrHeaders) {
  // Xing after 32 bytes of side information (MPEG-1 stereo).
  QByteArray xing = B({0xFF, 0xFB, 0x90, 0x00}) + QByteArray(32, '\0') + "Xing" + BE32(0xF) + BE32(1234) +
                    BE32(99999) + QByteArray(100, '\0') + BE32(57);
  // Fills the frame to the 417 bytes its header implies. The flags 0xF say that frame count, byte
  // count, the 100-byte seek table and quality are all present; with fewer flags the later fields
  // would move forward.
  xing += QByteArray(417 - xing.size(), '\0');
  TMemoryStream s(xing);
  TMPEGHeader h = ParseMPEGHeader(s);
  ParseVBRHeader(s, h);
  EXPECT_TRUE(h.VBR);
  EXPECT_EQ(h.FrameCount, 1234);
  EXPECT_EQ(h.Bytes, 99999);
  EXPECT_EQ(h.Quality, 57);
  // VBRI stands 32 bytes after the frame header. Its order differs from Xing: version, delay,
  // quality, then the byte count before the frame count.
  QByteArray vbri = B({0xFF, 0xFB, 0x90, 0x00}) + QByteArray(32, '\0') + "VBRI" + B({0, 1, 0, 0}) + B({0, 75}) +
                    BE32(5000) + BE32(321);
  TMemoryStream v(vbri + QByteArray(300, '\0'));
  // h is replaced as a whole, so no Xing value can make the checks below pass.
  h = ParseMPEGHeader(v);
  ParseVBRHeader(v, h);
  EXPECT_TRUE(h.VBR);
  EXPECT_EQ(h.Quality, 75);
  EXPECT_EQ(h.FrameCount, 321);
}

// ---------------------------------------------------------------- containers

namespace {
// The size is little-endian and leaves out the pad byte: "odd" states 3 but takes 4 bytes. The id
// must have at least four characters, since exactly four are copied.
QByteArray RiffChunk(const char* id, const QByteArray& data) {
  QByteArray out = QByteArray(id, 4) + LE32(uint32_t(data.size())) + data;
  if (data.size() & 1) out.append('\0');
  return out;
}
// Same padding rule as in RIFF, but with a big-endian size.
QByteArray AiffChunk(const char* id, const QByteArray& data) {
  QByteArray out = QByteArray(id, 4) + BE32(uint32_t(data.size())) + data;
  if (data.size() & 1) out.append('\0');
  return out;
}
// 16-bit stereo at 44.1 kHz: fmt chunk of the given length.
QByteArray Fmt(int length) {
  // PCM, 2 channels, 44100 * 4 = 176400 bytes a second, 4 bytes per sample frame, 16 bits. The
  // result pads this 16-byte core with zeros, so length must be at least 16.
  QByteArray fmt = B({1, 0, 2, 0}) + LE32(44100) + LE32(176400) + B({4, 0, 16, 0});
  return fmt + QByteArray(length - 16, '\0');
}
// The stated size covers "WAVE" and the chunks, but not the eight bytes before them.
QByteArray Riff(const QByteArray& chunks) { return "RIFF" + LE32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks; }
const QByteArray kTag = Tag(3, 0, Frame23("TIT2", Latin1Body("In a container")));
}  // namespace

TEST(ID3v2Containers, RiffChunksWithPadBytes) {
  // PCM that looks like an MPEG sync must not turn the file into MPEG.
  const QByteArray pcm = QByteArray(3, '\0') + B({0xFF, 0xFB, 0x90, 0x64}) + QByteArray(400, '\0');
  const QByteArray wav = Riff(RiffChunk("fmt ", Fmt(18)) + RiffChunk("junk", "odd") + RiffChunk("data", pcm) +
                              RiffChunk("id3 ", kTag));
  TID3v2Tag t;
  ASSERT_EQ(Load(t, wav), 0);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "In a container");
  EXPECT_EQ(t.SourceFileType(), sftWAVE);
  EXPECT_EQ(t.WAVInfo.SamplesPerSec, 44100u);
  EXPECT_EQ(t.WAVInfo.fmtSize, 18u);
  // 407 / 4 gives 101 whole sample frames; the three bytes left over do not count.
  EXPECT_EQ(t.SampleCount, pcm.size() / 4);
  // 176400 * 8 / 1000 = 1411.2, stored as a whole number.
  EXPECT_EQ(t.BitRate, 1411);

  // Other writers spell the chunk "ID3 "; the first tag chunk of either spelling counts.
  const QByteArray upper = Riff(RiffChunk("fmt ", Fmt(16)) + RiffChunk("ID3 ", kTag));
  ASSERT_EQ(Load(t, upper), 0);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "In a container");
  EXPECT_EQ(t.SourceFileType(), sftWAVE);
  const QByteArray second = Tag(3, 0, Frame23("TIT2", Latin1Body("Second")));
  ASSERT_EQ(Load(t, Riff(RiffChunk("fmt ", Fmt(16)) + RiffChunk("ID3 ", kTag) + RiffChunk("id3 ", second))), 0);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "In a container");
}

TEST(ID3v2Containers, Rf64AiffAndDsf) {
  // ds64 holds the 64-bit RIFF size, the data size 8 and the sample count 2. The data chunk states
  // 0xFFFFFFFF, so its true size must come from here, or the tag behind it is out of reach.
  const QByteArray ds64 = RiffChunk("ds64", LE64(0) + LE64(8) + LE64(2) + LE32(0));
  const QByteArray rf64Chunks = ds64 + RiffChunk("fmt ", Fmt(16)) + "data" + LE32(0xFFFFFFFF) + QByteArray(8, '\0') +
                                RiffChunk("id3 ", kTag);
  TID3v2Tag t;
  ASSERT_EQ(Load(t, "RF64" + LE32(0xFFFFFFFF) + "WAVE" + rf64Chunks), 0);
  EXPECT_EQ(t.SourceFileType(), sftRF64);
  EXPECT_EQ(t.SampleCount, 2);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "In a container");

  // 44100 Hz as an 80-bit value, 441000 frames: 10 seconds.
  const QByteArray comm = B({0, 2}) + BE32(441000) + B({0, 16}) + B({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
  // SSND holds just its eight-byte offset and block size, with no samples. The odd NAME chunk puts
  // a pad byte before the tag.
  const QByteArray aiffChunks = AiffChunk("COMM", comm) + AiffChunk("NAME", "odd") + AiffChunk("SSND", QByteArray(8, 0)) +
                                AiffChunk("ID3 ", kTag);
  const QByteArray aiff = "FORM" + BE32(uint32_t(aiffChunks.size() + 4)) + "AIFF" + aiffChunks;
  ASSERT_EQ(Load(t, aiff), 0);
  EXPECT_EQ(t.SourceFileType(), sftAIFF);
  EXPECT_EQ(t.AIFFInfo.SampleRate, 44100.0);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "In a container");
  QByteArray lower = aiff;
  // Changes the chunk name alone: inside the tag, "ID3" is followed by the version byte 3, not a
  // space. Unlike RIFF, AIFF accepts just the upper-case name, hence result 1.
  lower.replace("ID3 ", "id3 ");
  EXPECT_EQ(Load(t, lower), 1);

  // DSF: 2 channels, 1 bit, 10 seconds at 2822400 Hz.
  const uint32_t rate = 2822400;
  // The samples are counted per channel, rate * 10, while the data chunk has 16 bytes. The play
  // time must therefore come from this field and not from the data size.
  const QByteArray fmt = "fmt " + LE64(52) + LE32(1) + LE32(0) + LE32(2) + LE32(2) + LE32(rate) + LE32(1) +
                         LE64(uint64_t(rate) * 10) + LE32(4096) + LE32(0);
  const QByteArray data = "data" + LE64(12 + 16) + QByteArray(16, '\x69');
  // 28 + 52 + 28 = 108, the offset of the tag. The DSD chunk names it in its last field, after the
  // total file size.
  const uint64_t meta = 28 + fmt.size() + data.size();
  const QByteArray dsf = "DSD " + LE64(28) + LE64(meta + kTag.size()) + LE64(meta) + fmt + data + kTag;
  ASSERT_EQ(Load(t, dsf), 0);
  EXPECT_EQ(t.SourceFileType(), sftDSF);
  EXPECT_EQ(t.DSFInfo->ChannelType, dsfctStereo);
  EXPECT_DOUBLE_EQ(t.DSFInfo->PlayTime, 10.0);
  // Two channels of one bit: rate * 2 / 1000 = 5644.8, rounded to 5645.
  EXPECT_EQ(t.BitRate, int32_t(std::lround(rate / 500.0)));
  EXPECT_EQ(t.GetUnicodeText("TIT2"), "In a container");
  QByteArray noMeta = dsf;
  // The metadata offset follows 4 + 8 + 8 = 20 bytes. A zero there means no tag, even though the
  // tag's bytes still end the file.
  noMeta.replace(20, 8, LE64(0));
  EXPECT_EQ(Load(t, noMeta), 1);
}
