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

// What stands between "StreamTitle='" and the next "';" (or a quote that ends the text).
TEST(UtilFuncs, StreamTitleOfMeta) {
  const struct {
    const char* Meta;
    const char* Title;  // nullptr: no title field
  } cases[] = {
      {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
      {"StreamTitle='Artist - Song';", "Artist - Song"},
      {"StreamTitle='';StreamUrl='';", ""},
      {"StreamTitle='A - Rock; Roll';StreamUrl='';", "A - Rock; Roll"},
      {"StreamTitle='Semi Artist - Rock; Roll Part 2';", "Semi Artist - Rock; Roll Part 2"},
      {"StreamTitle='It's Time';StreamUrl='';", "It's Time"},
      {"StreamTitle='Open; ended", "Open; ended"},
      {"StreamTitle='Quote only'", "Quote only"},
      {"StreamTitle='It's'", "It's"},
      {"StreamTitle='", ""},
      {"StreamUrl='http://x/';StreamTitle='Late';", "Late"},
      {"StreamUrl='http://x/';", nullptr},
      {"StreamTitle=Bare;", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<QByteArray> title = StreamTitleOfMeta(c.Meta);
    ASSERT_EQ(title.has_value(), c.Title != nullptr) << c.Meta;
    if (c.Title) EXPECT_EQ(*title, QByteArray(c.Title)) << c.Meta;
  }
}

// Right-to-left text, and text that opens or closes a run of its own, is
// set apart with FSI and PDI; any other text stays as it is.
TEST(UtilFuncs, IsolatedCaptionText) {
  const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
  const struct {
    QString In;
    bool Isolated;
  } cases[] = {
      {QString::fromUtf8("\u0645\u0631\u062D\u0628\u0627 - \u0623\u0644\u0628\u0648\u0645"), true},  // Arabic
      {QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD"), true},                                  // Hebrew
      {QString::fromUtf8("Song - \u05E9\u05DC\u05D5\u05DD - 2019"), true},                    // mixed
      {QString::fromUtf8("Song \u202E reversed"), true},                                      // an override
      {QString::fromUtf8("Song \u2066 open"), true},                                          // an open isolate
      {QString::fromUcs4(U"\U00010900"), true},                                                // Phoenician, beyond U+FFFF
      {QStringLiteral("Artist - Song (2019)"), false},
      {QString::fromUtf8("\u0422\u0440\u0435\u0442\u044C\u044F \u6771\u4EAC \u00DCberture"), false},
      {QString::fromUtf8("\u0661\u0662\u0663"), false},  // Arabic-Indic digits alone turn nothing
      {QString(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsolatedCaptionText(c.In), c.Isolated ? fsi + c.In + pdi : c.In) << c.In.toStdString();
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
