/*
 * Replaces a file's content by way of a temporary file and checks what is then on disk.
 * ReplaceFileContent and ReplaceFileContentFresh do it in one call; TReplaceFile takes the steps
 * singly, Open, Write and Commit, or Abort to give up. A scoped fault makes a chosen step fail, to
 * show that the target then keeps its old bytes and the temporary goes away. Each test works in a
 * folder of its own.
 */
#include "platform/core/SafeFile.h"
#include "FileFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(SafeFile, ReplacesAndKeepsMode) {
  QTemporaryDir dir;
  const QString target = dir.filePath("song.mp3");
  WriteAll(target, "old");
  ::chmod(QFile::encodeName(target).constData(), 0640);
  ASSERT_TRUE(ReplaceFileContent(target, target + ".tmp", "new content"));
  EXPECT_EQ(ReadAll(target), "new content");
  struct stat st {};
  ::stat(QFile::encodeName(target).constData(), &st);
  // The mask drops the file type bits. A file made anew under the common umask 022 would be 0644,
  // so 0640 shows that the old mode was carried over.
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
      // The inner block ends r before the checks: nobody calls Abort after a failed step, so the
      // temporary must be gone once r is destroyed.
      bool ok = false;
      {
        TReplaceFile r(target, target + "~");
        ASSERT_TRUE(r.Open());
        // The chain stops at the first failure, so Commit never follows a failed Write.
        ok = r.Write("one") && r.Write("two") && r.Write("three") && r.Commit();
      }
      // With a k higher than the number of times op runs, the fault never fires and the save has
      // to succeed, so both outcomes hang on Fired().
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
  // A rename onto the link itself would leave a regular file here and the old bytes in real.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(ReadAll(real), "new");
}

TEST(SafeFile, TemporaryNamesOfLongNamesFit) {
  QTemporaryDir dir;
  // Limits count bytes, not characters: with ".flac" 250 bytes remain, which take 83 three-byte
  // characters and one "x". 244 is the longest name that an 11-byte suffix still fits behind.
  const struct {
    const char* what;
    QString name;
  } cases[] = {
      {"short", "song.mp3"},
      {"244 bytes", NameOfBytes(244, "a", ".mp3")},
      {"255 ASCII bytes", NameOfBytes(255, "a", ".mp3")},
      {"255 bytes of CJK", NameOfBytes(255, QString::fromUtf8("漢"), ".flac")},
      {"255 bytes with a 4-byte character", NameOfBytes(255, QString::fromUtf8("𝄞"), ".ogg")},
  };
  for (const auto& c : cases) {
    const QString target = dir.filePath(c.name);
    WriteAll(target, "old");
    TReplaceFile replace(target);
    ASSERT_TRUE(replace.Open()) << c.what;
    const QString temp = QFileInfo(replace.TempPath()).fileName();
    const QByteArray bytes = QFile::encodeName(temp);
    EXPECT_LE(bytes.size(), 255) << c.what;
    // Whole characters of the file's own name, then the random part.
    EXPECT_TRUE(QString::fromUtf8(bytes).toUtf8() == bytes) << c.what;
    // The 11 are a dot, six random characters and ".tmp".
    EXPECT_TRUE(c.name.startsWith(temp.chopped(11))) << c.what;
    EXPECT_TRUE(QRegularExpression("\\.[a-z0-9]{6}\\.tmp$").match(temp).hasMatch()) << c.what;
    replace.Abort();
    // A profile save replaces the file.
    EXPECT_TRUE(ReplaceFileContentFresh(target, "new")) << c.what;
    EXPECT_EQ(ReadAll(target), "new") << c.what;
    // One file for each case so far, so a temporary left behind would raise the count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), qsizetype(&c - cases + 1)) << c.what;
  }
}
