// The further ID3v2 frame accessors on frame bodies: the bytes each setter
// writes, what each getter reads back, matching by description, and the
// whole-tag operations.
#include "TagTestUtil.h"
#include "metadata/ID3v2Library.h"

#include <QDate>
#include <functional>
#include <gtest/gtest.h>

using namespace tt;

namespace {
// Pins the accessors down from both sides: setters run on empty frames and their bodies are
// compared byte for byte, while getters read bodies put in place by hand, so an error shared by a
// setter and its getter cannot cancel out. Later tests chain the two, first through accessors that
// take a frame ID instead of an index, then through those that search by description, owner or
// email. The last test covers operations that touch the whole tag. A tag object lives for one
// test, and the indices used are those returned by AddFrame.
QByteArray Body(const TID3v2Tag& tag, int i) { return tag.Frames[i]->Body(); }
// Goes around the setters: the body is stored as given, including malformed ones, and the returned
// index is what the getters take.
int WithBody(TID3v2Tag& tag, const char* id, const QByteArray& body) {
  const int i = tag.AddFrame(id);
  tag.Frames[i]->SetBody(body);
  return i;
}
// Days since 30 December 1899 with the time as a fraction of a day, so At(1999, 1, 1) is 36161 and
// 06:00 adds 0.25. The results are compared with EXPECT_EQ, so a getter has to arrive at exactly
// the same double.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return QDate(1899, 12, 30).daysTo(QDate(y, mo, d)) + (h * 3600 + mi * 60 + s) / 86400.0;
}
}  // namespace

TEST(Frames, SettersWriteTheirBytes) {
  TID3v2Tag tag;
  // Worth knowing in the expected bytes: a play count is big-endian (66051 is 0x00010203), album
  // colours are little-endian, and a rating counter of 0 is left out altogether. "a=1" is split at
  // the equals sign into two terminated strings behind one byte order mark. "~128" is stored as
  // text after a ten-byte little-endian extended float, whose exponent 0x4006 is 16383 + 7, hence
  // 2 to the 7th, 128.
  struct TCase {
    std::function<bool(TID3v2Tag&, int)> Set;
    QByteArray Bytes;
  } cases[] = {
      {[](TID3v2Tag& t, int i) { return t.SetUnicodeUserDefinedTextInformation(i, "a", "b"); },
       B({1, 0xFF, 0xFE, 'a', 0, 0, 0, 0xFF, 0xFE, 'b', 0, 0, 0})},
      {[](TID3v2Tag& t, int i) { return t.SetUserDefinedTextInformation(i, "d", "t"); }, B({0, 'd', 0, 't'})},
      {[](TID3v2Tag& t, int i) { return t.SetUTF8UserDefinedURLLink(i, "u", QString::fromUtf8("é")); },
       B({3, 0xC3, 0xA9, 0, 'u', 0})},
      {[](TID3v2Tag& t, int i) { return t.SetUnicodeUserDefinedURLLink(i, "u", "d"); },
       B({1, 0xFF, 0xFE, 'd', 0, 0, 0, 'u'})},
      {[](TID3v2Tag& t, int i) { return t.SetTime(i, At(2004, 3, 5, 7, 8, 9)); },
       B({0}) + "2004-03-05T07:08:09" + B({0})},
      {[](TID3v2Tag& t, int i) { return t.SetPopularimeter(i, "m@x", 200, 0); }, B({'m', '@', 'x', 0, 200})},
      {[](TID3v2Tag& t, int i) { return t.SetPopularimeter(i, "", 1, 258); }, B({0, 1, 0, 0, 1, 2})},
      {[](TID3v2Tag& t, int i) { return t.SetUFID(i, "o", "id"); }, B({'o', 0, 'i', 'd'})},
      {[](TID3v2Tag& t, int i) { return t.SetUnicodeListFrame(i, {"a=1"}); },
       B({1, 0xFF, 0xFE, 'a', 0, 0, 0, '1', 0, 0, 0})},
      {[](TID3v2Tag& t, int i) { return t.SetSEBR(i, QString("~128")); },
       B({0, 0, 0, 0, 0, 0, 0, 0x80, 0x06, 0x40}) + "~128"},
      {[](TID3v2Tag& t, int i) { return t.SetSEFC(i, -12); }, B({0}) + "-12"},
      {[](TID3v2Tag& t, int i) { return t.SetAlbumColors(i, 0x01020304, 5); }, B({4, 3, 2, 1, 5, 0, 0, 0})},
      {[](TID3v2Tag& t, int i) { return t.SetPlayCount(i, 66051); }, B({0, 1, 2, 3})},
      {[](TID3v2Tag& t, int i) { return t.SetURL(i, "http://x"); }, QByteArray("http://x")},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(c);
    // The ID is a dummy: these index-based setters write their layout whatever the frame is
    // called.
    const int i = tag.AddFrame("XXXX");
    ASSERT_TRUE(cases[c].Set(tag, i));
    EXPECT_EQ(Body(tag, i), cases[c].Bytes);
    // FrameCount() is one past the last index, the nearest invalid one; a setter must report it
    // rather than add a frame.
    EXPECT_FALSE(cases[c].Set(tag, tag.FrameCount()));  // no such frame
  }
}

TEST(Frames, GettersReadBodies) {
  TID3v2Tag tag;
  QString d;
  // Two values follow the description "a". The plain getter joins them with CR LF, the Multiple
  // one returns them as a list.
  int i = WithBody(tag, "TXXX", B({0, 'a', 0, 'b', 0, 'c'}));
  EXPECT_EQ(tag.GetUnicodeUserDefinedTextInformation(i, d), "b\r\nc");
  EXPECT_EQ(d, "a");
  QStringList list;
  EXPECT_TRUE(tag.GetUnicodeUserDefinedTextInformationMultiple(i, d, list));
  EXPECT_EQ(list, QStringList({"b", "c"}));
  // The description is big-endian and the first value little-endian, so byte order is taken from
  // each mark; "y" has no mark and is read in the order of the value before it.
  i = WithBody(tag, "TXXX", B({1, 0xFE, 0xFF, 0, 'D', 0, 0, 0xFF, 0xFE, 'x', 0, 0, 0, 'y', 0, 0, 0}));
  EXPECT_EQ(tag.GetUnicodeUserDefinedTextInformation(i, d), "x\r\ny");
  EXPECT_EQ(d, "D");

  // A bare year means 1 January at midnight.
  i = WithBody(tag, "TYER", B({0}) + "1999");
  EXPECT_EQ(tag.GetTime(i), At(1999, 1, 1));
  i = WithBody(tag, "TDRC", B({3}) + "2004-03-05T07:08:09");
  EXPECT_EQ(tag.GetTime(i), At(2004, 3, 5, 7, 8, 9));
  // Month 13 and hour 24 are out of range, and the whole value becomes 0, not just the bad part.
  EXPECT_EQ(tag.GetTime(WithBody(tag, "TYER", B({0}) + "2004-13")), 0);
  EXPECT_EQ(tag.GetTime(WithBody(tag, "TIME", B({0}) + "2004-01-01T24:00")), 0);

  // Counters may be longer than four bytes; the leading zero byte does not change the value.
  i = WithBody(tag, "PCNT", B({0, 0, 1, 2, 3}));
  EXPECT_EQ(tag.GetPlayCount(i), 66051u);
  // A URL keeps its trailing null, whereas the identifier of the UFID frame below loses the null
  // inside it.
  i = WithBody(tag, "WOAR", QByteArray("u\0", 2));
  EXPECT_EQ(tag.GetURL(i), QString("u") + QChar(0));
  i = WithBody(tag, "UFID", QByteArray("own\0i\0d", 7));
  EXPECT_EQ(tag.GetUFID(i, d), "id");
  EXPECT_EQ(d, "own");
  // Byte 0x80 comes back as the euro sign, so encoding 0 is read as Windows-1252 rather than
  // strict Latin-1.
  i = WithBody(tag, "WXXX", B({0, 'd', 0}) + "\x80url");
  EXPECT_EQ(tag.GetUnicodeUserDefinedURLLink(i, d), QString::fromUtf8("€url"));
  i = WithBody(tag, "SEFC", B({1}) + "1234");
  EXPECT_EQ(tag.GetSEFC(i), 1234);
  EXPECT_EQ(tag.GetSEFC(WithBody(tag, "SEFC", B({0}) + "1234")), -1);

  uint32_t a = 1, b = 1;
  // Reading by ID must not create the missing frame as a side effect.
  const int count = tag.FrameCount();
  EXPECT_FALSE(tag.GetAlbumColors("ACOL", a, b));
  EXPECT_EQ(tag.FrameCount(), count);
}

TEST(Frames, RoundTrips) {
  TID3v2Tag tag;
  ASSERT_TRUE(tag.SetSEBR("SEBR", QString("~128")));
  EXPECT_EQ(tag.GetSEBR("SEBR"), 128.0L);
  // The second set replaces the first value in the same frame; 192.5 shows that fractions survive.
  ASSERT_TRUE(tag.SetSEBR("SEBR", 192.5L));
  EXPECT_EQ(tag.GetSEBR("SEBR"), 192.5L);
  EXPECT_EQ(tag.GetSEBRString(tag.FrameExists("SEBR")), "192.5");

  const int i = tag.AddFrame("SESC");
  // A run of equal bytes shrinks well, so the stored body is compressed and the getter has to
  // inflate it to return the 3000 bytes.
  const QByteArray cache(3000, '\x07');
  ASSERT_TRUE(tag.SetSampleCache(i, cache, 6));
  EXPECT_TRUE(tag.Frames[i]->Compressed);
  uint8_t version = 0;
  uint32_t channels = 0;
  EXPECT_EQ(tag.GetSampleCache(i, false, version, channels), cache);
  // The version is not an argument of the setter, which writes 2 on its own.
  EXPECT_EQ(version, 2);
  EXPECT_EQ(channels, 6u);

  QStringList list;
  ASSERT_TRUE(tag.SetUnicodeListFrame("TIPL", {"a=1", "b=2"}));
  ASSERT_TRUE(tag.GetUnicodeListFrame("TIPL", list));
  EXPECT_EQ(list, QStringList({"a=1", "b=2"}));

  uint8_t rating = 0;
  // Starts at 7 so that the 0 read back must have been assigned by the call.
  uint32_t counter = 7;
  ASSERT_TRUE(tag.SetPopularimeterByEmail("x@y", 100, 0));
  EXPECT_EQ(tag.FindPopularimeter("x@y", rating, counter), tag.FrameExists("POPM"));
  EXPECT_EQ(rating, 100);
  EXPECT_EQ(counter, 0u);
  // Email addresses are matched with case, and a miss also clears the rating left from the
  // previous hit.
  EXPECT_EQ(tag.FindPopularimeter("X@Y", rating, counter), -1);
  EXPECT_EQ(rating, 0);
}

TEST(Frames, MatchingByDescription) {
  TID3v2Tag tag;
  QString text;
  tag.SetUnicodeTXXXByDescription("REPLAYGAIN", "1 dB");
  EXPECT_EQ(tag.FindTXXXByDescription("replaygain", text), 0);
  EXPECT_EQ(text, "1 dB");
  // Differs only in case, so the existing frame is reused and takes over the new spelling.
  tag.SetUnicodeTXXXByDescription("ReplayGain", "2 dB");
  EXPECT_EQ(tag.FrameTypeCount("TXXX"), 1);
  EXPECT_EQ(tag.FindCustomFrame("TXXX", "ReplayGain"), 0);  // the new description, matched exactly
  EXPECT_EQ(tag.FindCustomFrame("TXXX", "REPLAYGAIN"), -1);

  // Unlike TXXX descriptions, URL link descriptions are matched with case.
  tag.SetUnicodeUserDefinedURLLinkByDescription("HOME", "http://a");
  EXPECT_EQ(tag.FindUnicodeUserDefinedURLLinkByDescription("home", text), -1);
  EXPECT_GE(tag.FindUnicodeUserDefinedURLLinkByDescription("HOME", text), 0);
  EXPECT_EQ(text, "http://a");

  // Owner identifiers ignore case again, so the second call overwrites "1" instead of adding a
  // frame.
  tag.SetUFIDByOwnerIdentifier("http://Owner", "1");
  tag.SetUFIDByOwnerIdentifier("HTTP://OWNER", "2");
  EXPECT_EQ(tag.FrameTypeCount("UFID"), 1);
  EXPECT_GE(tag.FindUFIDByOwnerIdentifier("http://owner", text), 0);
  EXPECT_EQ(text, "2");
}

TEST(Frames, WholeTag) {
  TID3v2Tag tag;
  tag.MajorVersion = 4;
  tag.SetUnicodeText("TIT2", QString(QChar(0xFFFF)));  // FF FF in the body
  tag.SetUnicodeText("TLEN", "2500");
  // Taken before the unsynchronisation, which puts a zero after an FF that could be mistaken for a
  // sync; removing it must restore exactly these bytes.
  const QByteArray plain = tag.Frames[0]->Body();
  ASSERT_TRUE(tag.ApplyUnsynchronisationOnAllFrames());
  EXPECT_TRUE(tag.Unsynchronised);
  EXPECT_TRUE(tag.Frames[0]->Unsynchronised);
  EXPECT_NE(tag.Frames[0]->Body(), plain);
  ASSERT_TRUE(tag.RemoveUnsynchronisationOnAllFrames());
  EXPECT_FALSE(tag.Unsynchronised);
  EXPECT_EQ(tag.Frames[0]->Body(), plain);

  // TLEN holds milliseconds, 2500 giving 2.5 seconds.
  EXPECT_EQ(tag.PlayTime(), 2.5);
  TID3v2Tag copy;
  copy.Assign(&tag);
  EXPECT_EQ(copy.FrameCount(), tag.FrameCount());
  EXPECT_EQ(copy.Frames[0]->Body(), plain);
  EXPECT_EQ(copy.MajorVersion, 4);
  EXPECT_EQ(copy.PlayTime(), 2.5);
}
