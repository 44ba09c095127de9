#include "platform/core/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(SafeFile, ReplacesAndKeepsMode) {
  QTemporaryDir dir;
  const QString target = dir.filePath("song.mp3");
  WriteAll(target, "old");
  ::chmod(QFile::encodeName(target).constData(), 0640);
  ASSERT_TRUE(ReplaceFileContent(target, target + ".tmp", "new content"));
  EXPECT_EQ(ReadAll(target), "new content");
  struct stat st {};
  ::stat(QFile::encodeName(target).constData(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(QFile::exists(target + ".tmp"));
}

TEST(SafeFile, EveryInjectedFailureKeepsTheOriginal) {
  QTemporaryDir dir;
  const QString target = dir.filePath("a.flac");
  for (auto op : {FileFault::Op::Write, FileFault::Op::Sync, FileFault::Op::Rename}) {
    for (int k = 1; k <= 3; ++k) {
      WriteAll(target, "original");
      FileFault::TScopedFault fault(op, k);
      bool ok = false;
      {
        TReplaceFile r(target, target + "~");
        ASSERT_TRUE(r.Open());
        ok = r.Write("one") && r.Write("two") && r.Write("three") && r.Commit();
      }
      EXPECT_EQ(ok, !fault.Fired());
      EXPECT_EQ(ReadAll(target), fault.Fired() ? QByteArray("original") : QByteArray("onetwothree"));
      EXPECT_FALSE(QFile::exists(target + "~"));
    }
  }
}

TEST(SafeFile, NeverUsesAnExistingTemporaryName) {
  QTemporaryDir dir;
  const QString target = dir.filePath("t.wav");
  WriteAll(target, "orig");
  WriteAll(target + ".tmp", "someone else's");
  EXPECT_FALSE(ReplaceFileContent(target, target + ".tmp", "new"));
  EXPECT_EQ(ReadAll(target), "orig");
  EXPECT_EQ(ReadAll(target + ".tmp"), "someone else's");
  // A link in the temporary's place is not followed either.
  const QString victim = dir.filePath("victim");
  WriteAll(victim, "v");
  QFile::remove(target + ".tmp");
  ASSERT_TRUE(QFile::link(victim, target + ".tmp"));
  EXPECT_FALSE(ReplaceFileContent(target, target + ".tmp", "new"));
  EXPECT_EQ(ReadAll(victim), "v");
}

TEST(SafeFile, SymbolicLinkTargetStaysALink) {
  QTemporaryDir dir;
  const QString real = dir.filePath("real.ogg");
  const QString link = dir.filePath("link.ogg");
  WriteAll(real, "old");
  ASSERT_TRUE(QFile::link(real, link));
  ASSERT_TRUE(ReplaceFileContent(link, TReplaceFile::TempNameWithSuffix(link, "~"), "new"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(ReadAll(real), "new");
}
