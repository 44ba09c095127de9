// The worker's receiving rules, against a raw peer in Python that sends
// hand-made packets to a server in this process.

#include "PipeTestRawClient.h"
#include "PipeTestUtil.h"

#include <sys/stat.h>

namespace {

class RawPeer : public PipeTest {
 protected:
  void SetUp() override {
    PipeTest::SetUp();
    FName = NewName();
    FServer = Named<TPipeServer>(FName);
    FServer->OnPipeConnect = [this](TPipeComponent*, HPIPE) { ++FConnects; };
    FServer->OnPipeDisconnect = [this](TPipeComponent*, HPIPE) { ++FDisconnects; };
    FServer->OnPipeError = [this](TPipeComponent*, HPIPE, TPipeContext, int32_t code) { FErrors.push_back(code); };
    FServer->OnPipeMessage = [this](TPipeComponent*, HPIPE, TStream* s) { FMessages.push_back(MessageLine(s)); };
    FServer->SetActive(true);
  }
  void TearDown() override { FServer.reset(); }

  QStringList Run(const QStringList& args) {
    auto peer = StartRawPeer(QStringList{QString::fromStdString(SocketOf(FName))} + args);
    QStringList out = Finish(*peer);
    // The peer has gone; its worker ends after the last message.
    EXPECT_TRUE(Pump([&] { return FDisconnects == FConnects; }));
    return out;
  }

  QString FName;
  TPipeComponentPtr<TPipeServer> FServer;
  int FConnects = 0, FDisconnects = 0;
  std::vector<int32_t> FErrors;
  QStringList FMessages;
};

std::vector<char> Cat(std::initializer_list<std::vector<char>> parts) {
  std::vector<char> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(RawPeer, ReceivingRules) {
  struct Case {
    const char* What;
    QStringList Packets;
    QStringList Delivered;
  };
  const Case cases[] = {
      {"a 200,000-byte single message", {"data:200000:7"}, {MessageLine(PatternBytes(200000, 7))}},
      {"start, two data packets, end",
       {"start", "data:1000:1", "data:2000:2", "end"},
       {MessageLine(Cat({PatternBytes(1000, 1), PatternBytes(2000, 2)}))}},
      {"a split 100,000-byte message",
       {"start", "data:65534:1", "data:34466:2", "end"},
       {MessageLine(Cat({PatternBytes(65534, 1), PatternBytes(34466, 2)}))}},
      {"a start during an open message drops it",
       {"start", "data:500:1", "start", "data:600:2", "end"},
       {MessageLine(PatternBytes(600, 2))}},
      {"an end without a start, and an unknown kind, deliver nothing",
       {"end", "kind:XXXX", "data:10:1"},
       {MessageLine(PatternBytes(10, 1))}},
      {"an unknown kind drops the open message",
       {"start", "data:500:1", "kind:ABCD", "end", "data:20:3"},
       {MessageLine(PatternBytes(20, 3))}},
      {"16-byte data messages that are not control packets",
       {"hex:100000004d41474353544d424d414744", "hex:110000004d41474353544d424d414743"},
       {QStringLiteral("msg 16 ") + QString::fromStdString(HashOf(
                                        QByteArray::fromHex("100000004d41474353544d424d414744").constData(), 16)),
        QStringLiteral("msg 16 ") + QString::fromStdString(HashOf(
                                        QByteArray::fromHex("110000004d41474353544d424d414743").constData(), 16))}},
      {"an empty split message", {"start", "end"}, {QStringLiteral("msg 0 ") + QString::fromStdString(HashOf("", 0))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    FMessages.clear();
    const QStringList out = Run(c.Packets);
    EXPECT_TRUE(out.contains("connected")) << out.join('|').toStdString();
    EXPECT_EQ(FMessages, c.Delivered);
  }
  // The peer closing its end is no error.
  EXPECT_TRUE(FErrors.empty());
  EXPECT_EQ(FConnects, static_cast<int>(std::size(cases)));
}

// A peer that writes and hangs up while the server still writes to it: the
// failed write must not cost the message that came first.  The peer reads
// the first packet of a long message, then, while the server tells of that
// write, sends and closes.
TEST_F(RawPeer, WhatAPeerSentBeforeItHungUpIsReadWhenAWriteToItFails) {
  const auto reply = PatternBytes(100000, 1);
  FServer->OnPipeConnect = [&](TPipeComponent*, HPIPE p) {
    ++FConnects;
    EXPECT_TRUE(FServer->Write(p, reply.data(), static_cast<int32_t>(reply.size())));
  };
  const auto message = PatternBytes(300, 2);
  int fd = -1;
  FServer->OnPipeSent = [&](TPipeComponent*, HPIPE, uint32_t) {
    if (fd < 0) return;
    EXPECT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    ::close(fd);
    fd = -1;
  };
  // The listener makes its socket on its own thread.
  ASSERT_TRUE(Pump([&] { return (fd = ConnectRaw(SocketOf(FName))) >= 0; }));
  char first[64];
  EXPECT_TRUE(Pump([&] { return fd < 0 || ::recv(fd, first, sizeof first, MSG_DONTWAIT) > 0; }));
  EXPECT_TRUE(Pump([&] { return FConnects == 1 && FDisconnects == 1; }));
  EXPECT_EQ(FMessages, QStringList{MessageLine(message)});
  EXPECT_TRUE(FErrors.empty());
  if (fd >= 0) ::close(fd);
}

// A stranger is dropped before the server hears of it, even where the
// files let it in.
TEST_F(RawPeer, AnotherUserIsDroppedBeforeTheHandOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  const std::string socket = SocketOf(FName);
  const std::string folder = NamedPipeFolder();
  ASSERT_TRUE(Pump([&] { return ::access(socket.c_str(), F_OK) == 0; }));
  ASSERT_EQ(::chmod(FRuntime.path().toLocal8Bit().constData(), 0711), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  auto peer = StartRawPeer({QString::fromStdString(socket), "--uid", "65534", "--read", "1", "data:10:1"});
  const QStringList out = Finish(*peer);
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(out, (QStringList{"connected", "eof"}));
  EXPECT_EQ(FConnects, 0);
  EXPECT_TRUE(FMessages.isEmpty());
}

}  // namespace
