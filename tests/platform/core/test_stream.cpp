/*
 * Pins down how the byte streams read, seek, copy and resize, in memory, on a file and on a file
 * read ahead through a window. Read may return fewer bytes than asked, while ReadBuffer and
 * CopyFrom report failure when the full count is not there. Opening a missing file for reading
 * gives null.
 */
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
  // Seek returns the new position even beyond the end; Size stays 3 and Remaining is 0, not -7.
  EXPECT_EQ(s.Seek(10, soBeginning), 10);
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);
  EXPECT_EQ(s.Remaining(), 0);
  EXPECT_EQ(s.Size(), 3);
  // A write there fills the gap with zeros.
  EXPECT_TRUE(s.WriteBuffer("Z", 1));
  // Three bytes, seven zeros for offsets 3 to 9, and the "Z" at 10 make 11. The length is given
  // because the zeros would end the literal early.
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
    // The copy starts at the source's position and moves it on.
    EXPECT_TRUE(f->CopyFrom(src, 2500000));
    EXPECT_EQ(f->Size(), 2500000);
    EXPECT_FALSE(f->CopyFrom(src, 600000));  // only 500000 left in the source
    EXPECT_TRUE(f->SetSize(10));
    EXPECT_EQ(f->Size(), 10);
    // Cutting the file brings the position back to the new end.
    EXPECT_EQ(f->Position(), 10);
  }
  EXPECT_EQ(TFileStream::Open(dir.filePath("missing"), QIODevice::ReadOnly), nullptr);
}

TEST(Stream, ReadAheadFileStreamReadsLikeTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("big.bin");
  QByteArray data(200000, '\0');
  // i * 13 alone would repeat every 256 bytes. The second term shifts it, so data[0] is 0 but
  // data[256] is 1, and a read from the wrong offset shows.
  for (int i = 0; i < data.size(); ++i) data[i] = char(i * 13 + i / 251);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  auto s = TReadAheadFileStream::Open(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Size(), data.size());
  // Inside the window, across its end, larger than it, backwards, at the end.
  const std::pair<int64_t, int64_t> reads[] = {{0, 10},      {5, 27},         {65530, 20},  {1000, 100000},
                                               {300, 4},     {199990, 50},    {200000, 5},  {250000, 5}};
  for (const auto& [at, n] : reads) {
    s->SetPosition(at);
    const QByteArray got = s->ReadBytes(n);
    // mid() clips like the stream: 50 bytes at 199990 give 10, and 5 at 250000 give none and leave
    // the position at 250000.
    EXPECT_EQ(got, data.mid(at, n)) << at << " " << n;
    EXPECT_EQ(s->Position(), at + got.size());
  }
  char c;
  s->SetPosition(10);
  EXPECT_FALSE(s->ReadBuffer(&c, 0) && s->Write("x", 1) == 1);
  EXPECT_EQ(TReadAheadFileStream::Open(dir.filePath("missing")), nullptr);
}
