#include "containers/WAVTagLibrary.h"

#include <QString>
#include <cstring>
#include <gtest/gtest.h>

namespace {
QByteArray Field(const char* p, size_t n) { return QByteArray(p, static_cast<qsizetype>(n)); }
}  // namespace

TEST(WAVRecords, FixedTextFieldsKeepWholeCharacters) {
  TBEXT b;
  b.SetDescription(QString(300, 'a'));
  EXPECT_EQ(b.Description(), QString(256, 'a'));  // full field, no NUL, read back whole
  b.SetDescription(QString(256, QChar(0xE9)));     // é is one ANSI byte
  EXPECT_EQ(b.Description(), QString(256, QChar(0xE9)));
  // One ASCII letter then Cyrillic (two UTF-8 bytes each): 1 + 2 x 127 = 255 bytes fit, the 128th does not.
  b.SetDescription("a" + QString(199, QChar(0x0416)));
  EXPECT_EQ(b.Description(), "a" + QString(127, QChar(0x0416)));
  EXPECT_EQ(b.BEXTChunk.Description[255], '\0');
  // A character outside the BMP is never split.
  const QString clef = QString::fromUcs4(U"\U0001D11E");
  b.SetOriginationTime("abcde" + clef);  // 5 + 4 bytes > 8
  EXPECT_EQ(b.OriginationTime(), "abcde");
  b.SetOriginator("Grüße");  // ANSI
  EXPECT_EQ(Field(b.BEXTChunk.Originator, 6), QByteArray("Gr\xFC\xDF" "e\0", 6));
  b.SetOriginator("Привет");  // UTF-8
  EXPECT_EQ(b.Originator(), "Привет");

  TCART c;
  c.SetVersion("010199");
  EXPECT_EQ(c.Version(), "0101");
  c.SetURL(QString(2000, 'u'));
  EXPECT_EQ(c.URL().size(), 1024);
  c.SetStartTime("12:34:56");
  EXPECT_EQ(c.StartTime(), "12:34:56");
}

TEST(WAVRecords, NumbersAndUMID) {
  TBEXT b;
  b.SetTimeReference(0x0102030405060708ull);
  EXPECT_EQ(Field(reinterpret_cast<const char*>(b.BEXTChunk.TimeReference), 8), QByteArray("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  EXPECT_EQ(b.TimeReference(), 0x0102030405060708ull);
  b.SetUMID("0A FF 3");
  EXPECT_EQ(b.UMID(), "");  // Version 0: no UMID
  EXPECT_EQ(b.BEXTChunk.UMID[0], 0x0A);
  EXPECT_EQ(b.BEXTChunk.UMID[1], 0xFF);
  EXPECT_EQ(b.BEXTChunk.UMID[2], 0x03);
  for (int i = 3; i < 64; ++i) EXPECT_EQ(b.BEXTChunk.UMID[i], 0) << i;
  b.SetVersion(1);
  EXPECT_TRUE(b.UMID().startsWith("0A FF 03 00 "));
  EXPECT_EQ(b.UMID().size(), 64 * 3 - 1);
  // Empty parts count, non-hex parts give 0, values are taken modulo 256.
  b.SetUMID("1  zz 1FF");
  EXPECT_TRUE(b.UMID().startsWith("01 00 00 FF 00"));

  TCART c;
  c.SetLevelReference(0xDEADBEEF);
  EXPECT_EQ(c.LevelReference(), 0xDEADBEEFu);
  EXPECT_EQ(Field(reinterpret_cast<const char*>(c.CARTChunk.dwLevelReference), 4), QByteArray("\xEF\xBE\xAD\xDE", 4));
}

TEST(WAVRecords, PostTimers) {
  TCART c;
  TCART_TIMER t{"SEGx", 77};
  EXPECT_FALSE(c.SetPostTimer(8, t));
  EXPECT_FALSE(c.GetPostTimer(8, t));
  EXPECT_FALSE(c.GetPostTimer(-1, t));
  EXPECT_FALSE(c.ClearPostTimer(8));
  ASSERT_TRUE(c.SetPostTimer(7, {"SEGMENT", 77}));
  ASSERT_TRUE(c.SetPostTimer(0, {"AB", 5}));
  TCART_TIMER got;
  ASSERT_TRUE(c.GetPostTimer(7, got));
  EXPECT_EQ(got.Usage, "SEGM");
  EXPECT_EQ(got.Value, 77u);
  ASSERT_TRUE(c.GetPostTimer(0, got));
  EXPECT_EQ(got.Usage, "AB");  // the short usage reads back as set
  EXPECT_EQ(got.Value, 5u);
  EXPECT_EQ(Field(reinterpret_cast<const char*>(&c.CARTChunk) + 684 + 56, 8), QByteArray("SEGM\x4D\0\0\0", 8));
  EXPECT_EQ(c.PostTimer()[0].Usage[0], 'A');
  ASSERT_TRUE(c.ClearPostTimer(7));
  ASSERT_TRUE(c.GetPostTimer(7, got));
  EXPECT_EQ(got.Usage, "");
  EXPECT_EQ(got.Value, 0u);
}

TEST(WAVRecords, ChunkSizesCountTheirNulAndPad) {
  struct TCase {
    QByteArray Tail;
    uint32_t BEXT, CART;
  } cases[] = {
      {"", 602, 2048},
      {QByteArray("A\0", 2), 604, 2050},  // ends in NUL: counted once
      {"A", 604, 2050},                   // gets a NUL
      {"AB", 606, 2052},                  // NUL added, then odd: one more zero
      {QByteArray("AB\0", 3), 606, 2052},
  };
  for (const TCase& c : cases) {
    TWAVTag tag;
    tag.BEXT.CodingHistoryBytes = c.Tail;
    tag.CART.TagTextBytes = c.Tail;
    EXPECT_EQ(tag.CalculateBEXTSize(), c.BEXT) << c.Tail.toStdString();
    EXPECT_EQ(tag.CalculateCARTSize(), c.CART);
    TMemoryStream out;
    tag.BEXT.SetOriginator("x");
    tag.CART.SetTitle("y");
    ASSERT_TRUE(tag.CreateTagChunks(out));
    // The writer appends exactly what the size counts.
    EXPECT_EQ(out.Size(), 8 + c.BEXT + 8 + c.CART);
    EXPECT_EQ(tag.BEXT.Version(), 1);
    EXPECT_EQ(tag.CART.Version(), "0101");
    EXPECT_EQ(tag.CalculateTagSize(), c.BEXT + c.CART + 28);
  }
}

TEST(WAVRecords, ClearAssignAndHave) {
  TWAVTag tag;
  EXPECT_FALSE(tag.HaveBEXT());
  EXPECT_FALSE(tag.HaveCART());
  tag.BEXT.SetVersion(2);
  EXPECT_TRUE(tag.HaveBEXT());
  tag.CART.SetTagText("text");
  EXPECT_TRUE(tag.HaveCART());
  tag.BEXT.SetCodingHistory("hist");
  tag.BEXT.CodingHistoryBytes += QByteArray("\0hidden", 7);
  TBEXT copy;
  ASSERT_TRUE(copy.Assign(&tag.BEXT));
  EXPECT_EQ(copy.Version(), 2);
  EXPECT_EQ(copy.CodingHistoryBytes, "hist");  // copied as text: bytes after the NUL stay behind
  TCART cartCopy;
  ASSERT_TRUE(cartCopy.Assign(&tag.CART));
  EXPECT_EQ(cartCopy.TagText(), "text");
  tag.BEXT.Loaded = true;
  tag.Clear();
  EXPECT_FALSE(tag.HaveBEXT());
  EXPECT_FALSE(tag.HaveCART());
  EXPECT_TRUE(tag.BEXT.Loaded);  // Clear keeps the loader's flag
}
