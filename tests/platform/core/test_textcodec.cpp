/*
 * Turns text into bytes and back, and tidies and parses strings. AnsiEncode and AnsiDecode work in
 * Windows-1252, and Utf8DecodeStrict accepts well-formed UTF-8 alone. Utf8OrAnsiDecode and
 * DecodeTextFile choose between the encodings by looking at the bytes, the latter after a look for
 * a byte-order mark. The trimming and number functions are held to exact character and range
 * limits.
 */
#include "platform/core/AnsiCodec.h"
#include "platform/core/TextUtils.h"

#include <gtest/gtest.h>

TEST(AnsiCodec, EncodesWindows1252AndQuestionMarksTheRest) {
  // U+1F600 takes two UTF-16 units in a QString but must give one question mark, not two. 0x81 is
  // unassigned in Windows-1252 and passes through with its own value.
  struct Case { QString in; QByteArray out; } cases[] = {
      {u"abc"_qs, "abc"},
      {QString(QChar(0xC4)), "\xC4"},
      {QString(QChar(0x20AC)), "\x80"},
      {QString(QChar(0x2122)), "\x99"},
      {QString(QChar(0x0416)), "?"},
      {QString::fromUcs4(U"\U0001F600"), "?"},
      {QString(QChar(0x81)), "\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiEncode(c.in), c.out) << c.in.toStdString();
}

TEST(AnsiCodec, DecodeRoundTripsEveryByte) {
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
  // Windows-1252 leaves five byte values unassigned. Each must still decode to a character of its
  // own, or the way back would give another byte.
  const QString text = AnsiDecode(all);
  ASSERT_EQ(text.size(), 256);
  EXPECT_EQ(text.at(0x80), QChar(0x20AC));
  EXPECT_EQ(text.at(0x9F), QChar(0x0178));
  EXPECT_EQ(AnsiEncode(text), all);
}

TEST(AnsiCodec, StrictUtf8RejectsMalformed) {
  QString out;
  EXPECT_TRUE(Utf8DecodeStrict("A\xC3\x84", &out));
  EXPECT_EQ(out, QString::fromUtf16(u"A\u00C4"));
  // In order: a cut sequence, an overlong NUL, the surrogate U+D800, a byte UTF-8 never uses, and
  // a continuation byte with no lead.
  for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xFF", "a\x80"})
    EXPECT_FALSE(Utf8DecodeStrict(QByteArray(bad), &out)) << bad;
}

// Stream titles and ".m3u" lines: UTF-8 when valid, else Windows-1252.
TEST(AnsiCodec, Utf8WhenValidElseWindows1252) {
  // In "Caf\xE9 \x80 5" the E9 would need continuation bytes but a blank follows, so the text is
  // read as Windows-1252 and 0x80 becomes the euro sign.
  const struct {
    QByteArray In;
    QString Out;
  } cases[] = {
      {"\xC3\x9Cmlaut \xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F", QString::fromUtf8("\u00DCmlaut \u041F\u0435\u0441\u043D\u044F")},
      {"\xE6\x9D\xB1\xE4\xBA\xAC", QString::fromUtf8("\u6771\u4EAC")},
      {"Caf\xE9 \x80 5", QString::fromUtf8("Caf\u00E9 \u20AC 5")},
      {"\xC3", QString::fromUtf8("\u00C3")},       // a cut sequence
      {"\xC0\xAF", QString::fromUtf8("\u00C0\u00AF")},  // an overlong form
      {"plain", QStringLiteral("plain")},
      {"", QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8OrAnsiDecode(c.In), c.Out) << c.In.toHex().constData();
}

// Text files: a byte-order mark decides, even over bytes that would read
// otherwise; without one UTF-8 when valid, else Windows-1252.
TEST(AnsiCodec, TextFilesByTheirMarkElseUtf8ElseWindows1252) {
  // The mark itself is not part of the result, so a file of nothing else is empty. 22 04 after FF
  // FE and 04 22 after FE FF are both U+0422. Lengths are given where a zero byte would cut the
  // literal, and "berture" stands apart because its "be" would be read as more hex digits.
  const struct {
    QByteArray In;
    QString Out;
  } cases[] = {
      {"\xEF\xBB\xBF\xD0\xA2\xC3\xA9", QString::fromUtf8("\u0422\u00E9")},
      {"\xEF\xBB\xBF", QString()},
      {QByteArray("\xFF\xFE\x22\x04\xE9\x00", 6), QString::fromUtf8("\u0422\u00E9")},
      {QByteArray("\xFE\xFF\x04\x22\x00\xE9", 6), QString::fromUtf8("\u0422\u00E9")},
      // A mark of UTF-16 over bytes that are valid UTF-8 as well.
      {QByteArray("\xFF\xFE\x41\x00", 4), QStringLiteral("A")},
      {"\xD0\xA2\xD1\x80\xD0\xB5\xD1\x82\xD1\x8C\xD1\x8F", QString::fromUtf8("\u0422\u0440\u0435\u0442\u044C\u044F")},
      {"\xE6\x9D\xB1\xE4\xBA\xAC", QString::fromUtf8("\u6771\u4EAC")},
      {"Intro \xE2\x80\x93 \xC3\x9C" "berture", QString::fromUtf8("Intro \u2013 \u00DCberture")},
      {"Intro \x96 \xDC" "berture", QString::fromUtf8("Intro \u2013 \u00DCberture")},
      {"", QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeTextFile(c.In), c.Out) << c.In.toHex().constData();
}

TEST(TextUtils, TrimRemovesEverythingUpToBlank) {
  // Control characters go as well as blanks, but the no-break space U+00A0 stays, which
  // QString::trimmed() would remove.
  EXPECT_EQ(Trim(QString::fromUtf16(u"\t\x01 ab c\r\n\x1F")), u"ab c"_qs);
  EXPECT_EQ(Trim(QString::fromUtf16(u"\u00A0x\u00A0")), QString::fromUtf16(u"\u00A0x\u00A0"));
  EXPECT_EQ(TrimLeft(u"  a "_qs), u"a "_qs);
  EXPECT_EQ(TrimRight(u"  a "_qs), u"  a"_qs);
  EXPECT_EQ(Trim(u"   "_qs), QString());
}

TEST(TextUtils, StrictDecimal) {
  // The whole string must be a decimal number: no blanks, prefixes or fraction. One above the
  // largest value, 2147483648, is refused rather than wrapped.
  struct Case { const char* in; bool ok; int32_t v; } cases[] = {
      {"0", true, 0}, {"-12", true, -12}, {"+7", true, 7}, {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0}, {"", false, 0}, {"-", false, 0},
      {" 1", false, 0}, {"1 ", false, 0}, {"$10", false, 0}, {"0x10", false, 0}, {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 99;
    EXPECT_EQ(TryStrToInt(QString::fromLatin1(c.in), v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.in;
    }
  }
  EXPECT_EQ(StrToIntDef(u"x"_qs, -1), -1);
  int64_t big = 0;
  // The lowest value has to parse although its digits without the sign are out of range, as the
  // last check shows.
  EXPECT_TRUE(TryStrToInt64(u"-9223372036854775808"_qs, big));
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64(u"9223372036854775808"_qs, big));
}
