#include "platform/ui/IniFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
QByteArray ReadAll(const QString& p) {
  QFile f(p);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void WriteAll(const QString& p, const QByteArray& b) {
  QFile f(p);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(b);
}
}  // namespace

TEST(IniFile, HandWrittenFileKeepsForeignSectionsAndComments) {
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.ini");
  WriteAll(path,
           "; written by hand\n"
           "[eq]\nenable=1\n1=-3.5\n\n"
           "[Player]\r\nVolume = 70\r\norder=2\r\n"
           "[radiorecord]\noutput=/music/rec\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("player", "volume", 50), 70);  // case and blanks don't matter
  EXPECT_EQ(ini.ReadInteger("PLAYER", "ORDER", 0), 2);
  ASSERT_TRUE(ini.WriteInteger("player", "volume", 30));
  ASSERT_TRUE(ini.WriteString("player", "lastdir", QString::fromUtf8("/home/ä")));
  ASSERT_TRUE(ini.WriteBool("general", "func", true));
  EXPECT_EQ(ReadAll(path),
            QByteArray("; written by hand\r\n"
                       "[eq]\r\nenable=1\r\n1=-3.5\r\n\r\n"
                       "[Player]\r\nVolume=30\r\norder=2\r\nlastdir=/home/\xC3\xA4\r\n"
                       "[radiorecord]\r\noutput=/music/rec\r\n"
                       "[general]\r\nfunc=1\r\n"));
}

TEST(IniFile, DefaultsForMissingAndMalformedValues) {
  QTemporaryDir dir;
  const QString path = dir.filePath("x.ini");
  WriteAll(path, "[a]\nnum=12x\nneg=-4\nb1=1\nb0=0\nbx=yes\nb7=7\nempty=\n");
  TIniFile ini(path);
  struct Case { const char* key; int def; int want; } ints[] = {
      {"num", 5, 5}, {"neg", 0, -4}, {"missing", -1, -1}, {"empty", 9, 9}};
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("a", c.key, c.def), c.want) << c.key;
  EXPECT_TRUE(ini.ReadBool("a", "b1", false));
  EXPECT_FALSE(ini.ReadBool("a", "b0", true));
  EXPECT_TRUE(ini.ReadBool("a", "bx", true));
  EXPECT_FALSE(ini.ReadBool("a", "bx", false));
  EXPECT_TRUE(ini.ReadBool("a", "b7", false));
  EXPECT_EQ(ini.ReadString("a", "empty", "d"), QString());
  EXPECT_EQ(ini.ReadString("nosection", "k", "d"), QString("d"));
  EXPECT_EQ(TIniFile(dir.filePath("missing.ini")).ReadInteger("a", "b", 3), 3);
}

TEST(IniFile, TwoWritersSeeEachOther) {
  QTemporaryDir dir;
  const QString path = dir.filePath("s.ini");
  TIniFile a(path), b(path);
  a.WriteString("player", "k", "1");
  b.WriteString("settings", "hue", "20");
  a.WriteString("player", "k2", "2");
  EXPECT_EQ(b.ReadString("player", "k2", ""), QString("2"));
  EXPECT_EQ(a.ReadString("settings", "hue", ""), QString("20"));
  EXPECT_TRUE(a.EraseSection("player"));
  EXPECT_FALSE(b.SectionExists("player"));
  EXPECT_EQ(ReadAll(path), QByteArray("[settings]\r\nhue=20\r\n"));
}

TEST(MemIniFile, FromLinesWithoutFile) {
  TMemIniFile ini;
  ini.SetStrings({"[SYSTEM]", "Name=Velvanne", "Version = 1.0 ", "junk line"});
  EXPECT_EQ(ini.ReadString("system", "name", ""), QString("Velvanne"));
  EXPECT_EQ(ini.ReadString("System", "Version", ""), QString("1.0"));
  EXPECT_EQ(ini.ReadSection("SYSTEM"), QStringList({"Name", "Version"}));
  EXPECT_FALSE(ini.UpdateFile());
}
