/*
 * Reads and changes ini files without disturbing what others wrote in them. TIniFile goes to the
 * file at each call, so two objects on one path see each other's writes, while TMemIniFile works
 * in memory and writes only on UpdateFile. Section and key names match in any case. The checks
 * compare whole files byte for byte, and the last tests bound the time for very large input.
 */
#include "platform/ui/IniFiles.h"
#include "platform/core/FileFixtures.h"
#include "player/Slowdown.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// The sanitizers' own cost on the timed bounds.
constexpr int kSlow = SanitizerSlowdown(10);
}  // namespace


// The thread's own CPU time: a busy machine stretches the wall clock, not
// the work.
static qint64 ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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
  // The key is found as "Volume = 70" and keeps its spelling; the blanks around the equals sign go
  // and the new line ends in CR LF.
  ASSERT_TRUE(ini.WriteInteger("player", "volume", 30));
  // A new key goes to the end of its own section, before the next header.
  ASSERT_TRUE(ini.WriteString("player", "lastdir", QString::fromUtf8("/home/ä")));
  ASSERT_TRUE(ini.WriteBool("general", "func", true));
  // Lines not written keep their own line breaks.
  EXPECT_EQ(ReadAll(path),
            QByteArray("; written by hand\n"
                       "[eq]\nenable=1\n1=-3.5\n\n"
                       "[Player]\r\nVolume=30\r\norder=2\r\nlastdir=/home/\xC3\xA4\r\n"
                       "[radiorecord]\noutput=/music/rec\n"
                       "[general]\r\nfunc=1\r\n"));
}

TEST(IniFile, LinesNotWrittenKeepTheirBytes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.ini");
  // 64 KiB of random bytes: invalid UTF-8, NULs, lone CRs and LFs.
  QByteArray garbage(64 * 1024, Qt::Uninitialized);
  // A fixed seed gives the same bytes on every run. The unsigned product wraps by design, and the
  // top byte is taken because the low bits of such a generator repeat after few steps.
  uint32_t x = 12345;
  for (char& c : garbage) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  // Bytes that are not valid UTF-8, a byte-order mark, blanks around a header and no final line
  // break: decoding the file and encoding it again would change them.
  const QByteArray foreign("\xEF\xBB\xBF[foreign]\nname=caf\xE9 \xFF\xFE\r\n  [Odd Header]  \rk = v\xC3");
  // The added text begins with a line break only if the last kept line has none.
  struct Case {
    const char* name;
    QByteArray before;
    QByteArray after;  // what follows the kept bytes
  } cases[] = {
      {"garbage", garbage, QByteArray(garbage.endsWith('\n') || garbage.endsWith('\r') ? "" : "\r\n") +
                               "[player]\r\nvolume=30\r\n"},
      {"foreign sections", foreign, "\r\n[player]\r\nvolume=30\r\n"},
  };
  for (const Case& c : cases) {
    WriteAll(path, c.before);
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteInteger("player", "volume", 30)) << c.name;
    EXPECT_EQ(ReadAll(path), c.before + c.after) << c.name;
    EXPECT_EQ(ini.ReadInteger("player", "volume", 0), 30) << c.name;
    // Written again: nothing grows.
    ASSERT_TRUE(ini.WriteInteger("player", "volume", 31)) << c.name;
    QByteArray again = c.before + c.after;
    again.replace("volume=30", "volume=31");
    EXPECT_EQ(ReadAll(path), again) << c.name;
  }

  // A key we write in a section as read replaces only its own line; the
  // new key goes after the last line, which gets a line break.
  WriteAll(path, "[player]\nvolume=5\nx=\xFF\n[eq]\nk=\xFE");
  TIniFile ini(path);
  ASSERT_TRUE(ini.WriteInteger("player", "volume", 7));
  ASSERT_TRUE(ini.WriteInteger("eq", "enable", 1));
  EXPECT_EQ(ReadAll(path), QByteArray("[player]\nvolume=7\r\nx=\xFF\n[eq]\nk=\xFE\r\nenable=1\r\n"));
}

TEST(IniFile, DefaultsForMissingAndMalformedValues) {
  QTemporaryDir dir;
  const QString path = dir.filePath("x.ini");
  WriteAll(path, "[a]\nnum=12x\nneg=-4\nb1=1\nb0=0\nbx=yes\nb7=7\nempty=\n");
  TIniFile ini(path);
  // A value must be a number as a whole: "12x" gives the default 5, not 12, and an empty value
  // counts as malformed too.
  struct Case { const char* key; int def; int want; } ints[] = {
      {"num", 5, 5}, {"neg", 0, -4}, {"missing", -1, -1}, {"empty", 9, 9}};
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("a", c.key, c.def), c.want) << c.key;
  EXPECT_TRUE(ini.ReadBool("a", "b1", false));
  EXPECT_FALSE(ini.ReadBool("a", "b0", true));
  // "yes" is no number, so the default comes back either way, while any number but 0, such as 7,
  // is true.
  EXPECT_TRUE(ini.ReadBool("a", "bx", true));
  EXPECT_FALSE(ini.ReadBool("a", "bx", false));
  EXPECT_TRUE(ini.ReadBool("a", "b7", false));
  // A key that is present but empty gives the empty string; the default is for a missing key.
  EXPECT_EQ(ini.ReadString("a", "empty", "d"), QString());
  EXPECT_EQ(ini.ReadString("nosection", "k", "d"), QString("d"));
  EXPECT_EQ(TIniFile(dir.filePath("missing.ini")).ReadInteger("a", "b", 3), 3);
}

TEST(IniFile, TwoWritersSeeEachOther) {
  QTemporaryDir dir;
  const QString path = dir.filePath("s.ini");
  // Both exist before the first write. If a wrote from what it had seen itself, its second write
  // would drop the section b added in between.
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
  // "junk line" has no equals sign and so is no key. The names come back as spelled in the lines.
  EXPECT_EQ(ini.ReadSection("SYSTEM"), QStringList({"Name", "Version"}));
  // There is no file name to write to.
  EXPECT_FALSE(ini.UpdateFile());
}

// What stands at the name instead of a file we can read is never written
// over, and nothing outside the folder is read or made.
TEST(IniFile, WhatIsNoRegularFileBesideItIsLeftAlone) {
  // Each make puts something other than a regular file at the ini path; outside is a path one
  // folder up, which the links point to.
  struct Case {
    const char* name;
    std::function<void(const QString& ini, const QString& outside)> make;
  } cases[] = {
      {"dangling link", [](const QString& ini, const QString& outside) { QFile::link(outside, ini); }},
      {"link out of the folder",
       [](const QString& ini, const QString& outside) {
         WriteAll(outside, "[player]\nvolume=7\n");
         QFile::link(outside, ini);
       }},
      {"FIFO", [](const QString& ini, const QString&) { ::mkfifo(QFile::encodeName(ini).constData(), 0600); }},
      {"folder", [](const QString& ini, const QString&) { QDir().mkdir(ini); }},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    QDir().mkdir(dir.filePath("profile"));
    const QString path = dir.filePath("profile/settings.ini");
    const QString outside = dir.filePath("outside.ini");
    c.make(path, outside);
    const QByteArray before = ReadAll(outside);
    // ReadAll gives empty bytes for a missing file as for an empty one, so a file made through the
    // dangling link would show only here.
    const bool existed = QFileInfo::exists(outside);
    // Opening a FIFO for reading normally blocks until a writer comes, so the reads below must not
    // simply open what they find.
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("player", "volume", 50), 50) << c.name;
    EXPECT_FALSE(ini.WriteInteger("player", "volume", 30)) << c.name;
    TMemIniFile mem(path);
    EXPECT_EQ(mem.LoadResult(), TProfileRead::Refused) << c.name;
    // The value changes in memory, but after a refused load UpdateFile must still not write.
    mem.WriteInteger("player", "volume", 30);
    EXPECT_FALSE(mem.UpdateFile()) << c.name;
    EXPECT_EQ(QFileInfo::exists(outside), existed) << c.name;
    EXPECT_EQ(ReadAll(outside), before) << c.name;
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and describe the file outside.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << c.name;
    EXPECT_FALSE(S_ISREG(st.st_mode)) << c.name;
  }
}

// 40 MB of tiny sections: read up to the cap at once, looked up in no time,
// and never written back cut short.
TEST(IniFile, AHugeFileIsReadUpToTheCapAndKept) {
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.ini");
  QByteArray head("[player]\r\nvolume=70\r\n");
  // One block is twice the cap long, so the part that is read holds no section twice. The block is
  // then repeated as many whole times as fit into 40 MB.
  for (int i = 0; head.size() < 2 * kMaxIniFileSize; ++i) head += "[s" + QByteArray::number(i) + "]\r\nk=1\r\n";
  const QByteArray bytes = head.repeated((40 << 20) / head.size());
  WriteAll(path, bytes);
  const qint64 start = ThreadCpuMs();
  TMemIniFile ini(path);
  EXPECT_TRUE(ini.Cut());
  EXPECT_EQ(ini.ReadInteger("player", "volume", 50), 70);
  // Names that do not exist are the worst case for a search through all the sections.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ini.ReadInteger("missing" + QString::number(i), "k", -1), -1);
  ini.WriteInteger("player", "volume", 30);
  ini.WriteInteger("new", "k", 1);
  EXPECT_LT(ThreadCpuMs() - start, 1500 * kSlow);
  // Only the part up to the cap is in memory, so writing it back would lose the rest.
  EXPECT_FALSE(ini.UpdateFile());
  EXPECT_EQ(QFileInfo(path).size(), bytes.size());
}

// Many keys in one section: every lookup is a hash lookup.
TEST(MemIniFile, ManyKeysInOneSectionStayFast) {
  QStringList lines{"[big]"};
  for (int i = 0; i < 100000; ++i) lines << "key" + QString::number(i) + "=" + QString::number(i);
  // The clock starts after the lines are built, so only parsing, lookups and writes count.
  const qint64 start = ThreadCpuMs();
  TMemIniFile ini;
  ini.SetStrings(lines);
  for (int i = 0; i < 2000; ++i) {
    // 97 shares no factor with 100000, so the 2000 keys all differ and lie spread over the
    // section: i = 1999 gives 93903.
    const int k = i * 97 % 100000;
    EXPECT_EQ(ini.ReadInteger("BIG", "KEY" + QString::number(k), -1), k);
    // Twenty names in turn: the first 20 writes add a key and the other 1980 replace a value.
    ini.WriteInteger("big", "extra" + QString::number(i % 20), i);
  }
  EXPECT_LT(ThreadCpuMs() - start, 1500 * kSlow);
}
