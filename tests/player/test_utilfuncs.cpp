#include "player/BrandingKey.h"
#include "player/UtilFuncs.h"

#include <QApplication>
#include <gtest/gtest.h>

TEST(UtilFuncs, PercentEncode) {
  struct Case { QString in; QString out; } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {QString(QChar(0xC4)), "%C4"},
      {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
      {QString(QChar(0x20AC)), "%E2%82%AC"},
      {QString::fromUtf8("\xF0\x9F\x8E\xB5"), "%F0%9F%8E%B5"},  // a surrogate pair is one character
      {QString(QChar(0xD800)), "%EF%BF%BD"},                   // a lone surrogate
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncode(c.in), c.out) << c.in.toStdString();
}

TEST(UtilFuncs, AddTrailingBackslash) {
  EXPECT_EQ(AddTrailingBackslash("/music/"), QString("/music/"));
  EXPECT_EQ(AddTrailingBackslash("/music"), QString("/music/"));
  EXPECT_EQ(AddTrailingBackslash(""), QString("/"));
}

TEST(Branding, DecodeTable) {
  // Pair k is code XOR key[k mod 8]; the key restarts on every line.
  QString nine;
  EncodeBrandingLine("Velvanne!", &nine);
  struct Case { QString scrambled; bool ok; QString plain; } cases[] = {
      {"", true, ""},
      {QString::asprintf("%02X", 'N' ^ kBrandingKey[0]), true, "N"},
      {QString::asprintf("%02x", 'N' ^ kBrandingKey[0]), true, "N"},       // either case
      {QString::asprintf("%02XA", 'N' ^ kBrandingKey[0]), true, "N"},      // trailing odd character
      {nine, true, "Velvanne!"},                                           // past the eighth key byte
      {"ZZ", false, ""},
      {"1G", false, ""},
      {" 1", false, ""},
  };
  for (const auto& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(DecodeBrandingLine(c.scrambled, &ok), c.plain) << c.scrambled.toStdString();
    EXPECT_EQ(ok, c.ok) << c.scrambled.toStdString();
  }
  EXPECT_EQ(nine.mid(16, 2), QString::asprintf("%02X", '!' ^ kBrandingKey[0]));
}

TEST(Branding, RoundTripOfEveryByte) {
  QString all;
  for (int i = 1; i < 256; ++i) all += QChar(i);
  QString scrambled;
  ASSERT_TRUE(EncodeBrandingLine(all, &scrambled));
  EXPECT_EQ(scrambled.size(), all.size() * 2);
  EXPECT_EQ(DecodeBrandingLine(scrambled), all);
  EXPECT_FALSE(EncodeBrandingLine(QString(QChar(0x100)), &scrambled));
}

TEST(UtilFuncs, BusyCursorNests) {
  int argc = 1;
  char arg0[] = "t";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  EndBusyCursor();  // nothing to end
  EXPECT_EQ(BusyCursorDepth(), 0);
  BeginBusyCursor();
  BeginBusyCursor();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EndBusyCursor();
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  EndBusyCursor();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
