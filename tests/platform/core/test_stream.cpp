#include "platform/core/Stream.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Stream, ShortReadIsNormalShortReadBufferIsError) {
  TMemoryStream s(QByteArray("hello"));
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 5);
  s.SetPosition(0);
  EXPECT_FALSE(s.ReadBuffer(buf, 6));
  s.SetPosition(1);
  EXPECT_TRUE(s.ReadBuffer(buf, 4));
  EXPECT_EQ(QByteArray(buf, 4), "ello");
}

TEST(Stream, SeekPastEndSucceedsAndReadsNothing) {
  TMemoryStream s(QByteArray("abc"));
  EXPECT_EQ(s.Seek(10, soBeginning), 10);
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);
  EXPECT_EQ(s.Remaining(), 0);
  EXPECT_EQ(s.Size(), 3);
  // A write there fills the gap with zeros.
  EXPECT_TRUE(s.WriteBuffer("Z", 1));
  EXPECT_EQ(s.Data(), QByteArray("abc\0\0\0\0\0\0\0Z", 11));
  EXPECT_EQ(s.Seek(-1, soEnd), 10);
}

TEST(Stream, FileStreamCopyAndResize) {
  QTemporaryDir dir;
  const QString path = dir.filePath("f.bin");
  {
    auto f = TFileStream::Open(path, QIODevice::ReadWrite);
    ASSERT_TRUE(f);
    TMemoryStream src(QByteArray(3000000, 'x'));
    src.SetPosition(0);
    EXPECT_TRUE(f->CopyFrom(src, 2500000));
    EXPECT_EQ(f->Size(), 2500000);
    EXPECT_FALSE(f->CopyFrom(src, 600000));  // only 500000 left in the source
    EXPECT_TRUE(f->SetSize(10));
    EXPECT_EQ(f->Size(), 10);
    EXPECT_EQ(f->Position(), 10);
  }
  EXPECT_EQ(TFileStream::Open(dir.filePath("missing"), QIODevice::ReadOnly), nullptr);
}

TEST(Stream, CachedFileStreamReadsLikeAFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("c.bin");
  QByteArray content;
  for (int k = 0; k < 50000; ++k) content.append(char(k * 7));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  auto s = TCachedFileStream::Open(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Size(), content.size());
  // Small reads here and there, far apart and backwards, and one large one.
  for (int64_t at : {0, 3, 40000, 8190, 100, 49990, 20000}) {
    s->SetPosition(at);
    EXPECT_EQ(s->ReadBytes(16), content.mid(at, 16)) << at;
  }
  s->SetPosition(1000);
  EXPECT_EQ(s->ReadBytes(30000), content.mid(1000, 30000));
  s->SetPosition(60000);
  char c;
  EXPECT_EQ(s->Read(&c, 1), 0);
  EXPECT_FALSE(s->WriteBuffer("x", 1));
  EXPECT_EQ(TCachedFileStream::Open(dir.filePath("missing")), nullptr);
  EXPECT_EQ(TCachedFileStream::Open(dir.path()), nullptr);
}
