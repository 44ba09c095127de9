// The write queue, the framing of long messages, the fast memory stream and
// the store of split messages.

#include "PipeTestData.h"
#include "pipes/Pipes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// A timeout of zero turns the wait into a poll, so a test can check that an event is not set
// without blocking.
bool IsSet(HANDLE e) { return WaitForSingleObject(e, 0) == WAIT_OBJECT_0; }

// What a queue holds, block by block: a size, or "S"/"E" for control packets.
std::vector<std::string> Drain(TWriteQueue& q, std::vector<char>* content = nullptr) {
  std::vector<std::string> out;
  while (PPipeWrite w = q.Dequeue()) {
    uint32_t v[4] = {};
    // Only a block of exactly 16 bytes is copied, so a shorter one is never read past its end. The
    // size, both magic words and the kind then decide: a 16-byte data block that lacks them is
    // listed as "16", not as a control packet.
    if (w->Count == 16) std::memcpy(v, w->Buffer, 16);
    if (w->Count == 16 && v[0] == 16 && v[1] == PipeMagic && v[3] == PipeMagic) {
      out.push_back(v[2] == PipeKindStart ? "S" : v[2] == PipeKindEnd ? "E" : "?");
    } else {
      out.push_back(std::to_string(w->Count));
      // Control packets stay out of the content, so for a split message it must equal the original
      // bytes again.
      if (content) content->insert(content->end(), w->Buffer, w->Buffer + w->Count);
    }
  }
  return out;
}

// Up to 65534 bytes a message stays one block. From 65535 on it is cut into chunks of 65534
// between a start and an end packet: 200000 leaves 200000 - 3 * 65534 = 3398 for the last chunk.
TEST(WriteQueue, SplitsFromFFFFBytesOn) {
  struct Case {
    int32_t Size;
    std::vector<std::string> Blocks;
  };
  const Case cases[] = {
      {0, {"0"}},
      {100, {"100"}},
      {65534, {"65534"}},
      {65535, {"S", "65534", "1", "E"}},
      {131068, {"S", "65534", "65534", "E"}},
      {200000, {"S", "65534", "65534", "65534", "3398", "E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    TWriteQueue q;
    const auto data = PatternBytes(static_cast<size_t>(c.Size), 5);
    q.Enqueue(NewPipeWrite(data.data(), c.Size));
    uint32_t expected = 0;
    // Each block counts its bytes plus 28, control packets included. For 65535 bytes that is (16 +
    // 28) + (65534 + 28) + (1 + 28) + (16 + 28) = 65679.
    for (const auto& b : c.Blocks) expected += (b == "S" || b == "E" ? 16u : std::stoul(b)) + 28u;
    EXPECT_EQ(q.DataSize(), expected);
    std::vector<char> content;
    EXPECT_EQ(Drain(q, &content), c.Blocks);
    EXPECT_EQ(content, data);
    EXPECT_EQ(q.DataSize(), 0u);
  }
}

TEST(WriteQueue, EventsFollowTheContent) {
  TWriteQueue q;
  EXPECT_TRUE(q.Empty());
  EXPECT_TRUE(IsSet(q.EmptyEvent()));
  EXPECT_FALSE(IsSet(q.DataEvent()));
  q.Enqueue(nullptr);  // nothing changes
  EXPECT_TRUE(IsSet(q.EmptyEvent()));
  EXPECT_FALSE(IsSet(q.DataEvent()));
  q.Enqueue(NewPipeWrite("abc", 3));
  EXPECT_FALSE(q.Empty());
  EXPECT_TRUE(IsSet(q.DataEvent()));
  EXPECT_FALSE(IsSet(q.EmptyEvent()));
  q.Enqueue(nullptr);
  EXPECT_TRUE(IsSet(q.DataEvent()));
  EXPECT_FALSE(IsSet(q.EmptyEvent()));
  // A block taken is in flight: the queue is not empty until it was written.
  PPipeWrite taken = q.Dequeue();
  // Empty() looks at the queued blocks alone, while the empty event also waits for WriteEnded.
  // Whoever waits for the event therefore does not wake while the last block is still being
  // written.
  EXPECT_TRUE(q.Empty());
  EXPECT_FALSE(IsSet(q.DataEvent()));
  EXPECT_FALSE(IsSet(q.EmptyEvent()));
  q.Enqueue(NewPipeWrite("de", 2));
  q.WriteEnded();
  EXPECT_FALSE(IsSet(q.EmptyEvent()));  // still one queued
  DisposePipeWrite(taken);
  taken = q.Dequeue();
  q.WriteEnded();
  DisposePipeWrite(taken);
  EXPECT_TRUE(IsSet(q.EmptyEvent()));
  q.Enqueue(NewPipeWrite("abc", 3));
  q.EnqueueStartPacket();
  EXPECT_EQ(q.DataSize(), 3u + 28 + 16 + 28);
  q.Dequeue();
  // Clear sets the empty event even though the block just taken was never reported through
  // WriteEnded.
  q.Clear();
  EXPECT_EQ(q.DataSize(), 0u);
  EXPECT_TRUE(q.Empty());
  EXPECT_TRUE(IsSet(q.EmptyEvent()));
  EXPECT_FALSE(IsSet(q.DataEvent()));
  EXPECT_EQ(q.Dequeue(), nullptr);
}

TEST(WriteQueue, PrefixedBlockIsOneMessage) {
  PPipeWrite w = NewPrefixedPipeWrite("AB", 2, "cd", 2);
  ASSERT_EQ(w->Count, 4);
  EXPECT_EQ(std::string(w->Buffer, 4), "ABcd");
  DisposePipeWrite(w);
  // Disposing also sets the caller's pointer to null.
  EXPECT_EQ(w, nullptr);
}

TEST(FastMemStream, GrowthRule) {
  struct Case {
    int64_t Request, Capacity;
  };
  // A request up to 0xFFFF gets 0xFFFF bytes on top, a larger one a quarter of itself: 1000000
  // becomes 1250000. Zero stays zero.
  const Case cases[] = {{1, 1 + 0xFFFF},         {0xFFFF, 0xFFFF + 0xFFFF}, {0x10000, 0x10000 + 0x4000},
                        {1000000, 1250000},      {0, 0}};
  for (const Case& c : cases) {
    TFastMemStream s;
    s.SetCapacity(c.Request);
    EXPECT_EQ(s.Capacity(), c.Capacity) << c.Request;
  }
  TFastMemStream s;
  s.SetCapacity(10);  // a first allocation is zero-filled
  ASSERT_NE(s.Memory(), nullptr);
  for (int64_t i = 0; i < s.Capacity(); ++i) ASSERT_EQ(s.Memory()[i], 0);
  ASSERT_TRUE(s.WriteBuffer("hello", 5));
  const char* before = s.Memory();
  s.SetCapacity(10);  // the same capacity again keeps the memory
  EXPECT_EQ(s.Memory(), before);
  EXPECT_EQ(s.Size(), 5);
  // Writing past the capacity grows by the rule.
  const auto big = PatternBytes(100000, 1);
  ASSERT_TRUE(s.WriteBuffer(big.data(), 100000));
  // The rule applies to the size needed, 5 + 100000 = 100005, and not to the old capacity: 100005
  // + 25001 = 125006.
  EXPECT_EQ(s.Capacity(), 100005 + 100005 / 4);
  s.SetPosition(0);
  EXPECT_EQ(s.ReadBytes(5), QByteArray("hello"));
  // Taken only after the growth, which may have moved the memory.
  const char* grown = s.Memory();
  s.Empty();  // between messages: nothing left to read, the memory kept
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Memory(), grown);
  ASSERT_TRUE(s.WriteBuffer("xy", 2));
  s.SetPosition(0);
  // Ten bytes are asked for and two come back: reading stops at the size, so what the earlier
  // message left in the kept memory does not show.
  EXPECT_EQ(s.ReadBytes(10), QByteArray("xy"));
  // Unlike Empty, Clear gives the memory back as well.
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

// The temporary file has no name at any time; without a temporary folder
// the message is kept in memory.
TEST(PipeMultiMsg, UnnamedTemporaryFileOrMemory) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // A null array means the variable was not set, which differs from set but empty. The end of the
  // test uses this to choose between unsetting and restoring it.
  const QByteArray oldTmp = qgetenv("TMPDIR");
  ::setenv("TMPDIR", tmp.path().toLocal8Bit().constData(), 1);
  {
    TPipeMultiMsg m;
    EXPECT_FALSE(m.InMemory());
    const auto data = PatternBytes(100000, 9);
    ASSERT_TRUE(m.Stream()->WriteBuffer(data.data(), 100000));
    m.Stream()->SetPosition(0);
    EXPECT_EQ(m.Stream()->ReadBytes(200000), QByteArray(data.data(), 100000));
    // Checked while the message still holds its data, and with hidden entries listed, so a file
    // with a leading dot would show up too.
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  }
  ::setenv("TMPDIR", (tmp.path() + "/missing").toLocal8Bit().constData(), 1);
  {
    TPipeMultiMsg m;
    EXPECT_TRUE(m.InMemory());
    ASSERT_TRUE(m.Stream()->WriteBuffer("xyz", 3));
    m.Stream()->SetPosition(0);
    EXPECT_EQ(m.Stream()->ReadBytes(10), QByteArray("xyz"));
  }
  if (oldTmp.isNull())
    ::unsetenv("TMPDIR");
  else
    ::setenv("TMPDIR", oldTmp.constData(), 1);
}

// The limit is 256 characters: 256 pass and 257 fail. A slash is allowed, a backslash or an empty
// name is not.
TEST(PipeNames, CheckPipeName) {
  const QString ok[] = {QString(256, QLatin1Char('n')), QStringLiteral("VelvannePipe"), QStringLiteral("a/b")};
  for (const auto& n : ok) EXPECT_NO_THROW(CheckPipeName(n)) << n.size();
  const QString bad[] = {QString(257, QLatin1Char('n')), QString(), QStringLiteral("a\\b")};
  for (const auto& n : bad) {
    // Caught by hand instead of with EXPECT_THROW, because the message text is checked as well as
    // the type.
    try {
      CheckPipeName(n);
      ADD_FAILURE() << "accepted " << n.toStdString();
    } catch (const EPipeException& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Invalid pipe name specified!"));
    }
  }
}

}  // namespace
