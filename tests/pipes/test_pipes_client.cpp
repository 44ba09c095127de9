// The client component, against a server in this process (both raise their
// events in this thread).

#include "PipeTestUtil.h"

#include <QRegularExpression>

#include <chrono>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace {

class Client : public PipeTest {
 protected:
  void SetUp() override {
    PipeTest::SetUp();
    FName = NewName();
    FServer = Named<TPipeServer>(FName);
    FServer->OnPipeConnect = [this](TPipeComponent*, HPIPE p) { FServerPipes.push_back(p); };
    FServer->OnPipeMessage = [this](TPipeComponent*, HPIPE, TStream* s) {
      FAtServer.push_back(s->ReadBytes(s->Size()));
    };
    FClient = Named<TPipeClient>(FName);
    FClient->OnPipeDisconnect = [this](TPipeComponent*, HPIPE) { ++FClientDisconnects; };
    FClient->OnPipeMessage = [this](TPipeComponent*, HPIPE, TStream* s) {
      FAtClient.push_back(s->ReadBytes(s->Size()));
    };
  }
  void TearDown() override {
    FClient.reset();
    FServer.reset();
  }
  // The listener makes its first instance on its own thread.
  void Activate() {
    FServer->SetActive(true);
    ASSERT_TRUE(Pump([&] { return ::access(SocketOf(FName).c_str(), F_OK) == 0; }));
  }

  QString FName;
  TPipeComponentPtr<TPipeServer> FServer;
  TPipeComponentPtr<TPipeClient> FClient;
  std::vector<HPIPE> FServerPipes;
  std::vector<QByteArray> FAtServer, FAtClient;
  int FClientDisconnects = 0;
};

TEST_F(Client, NoServerFailsAtOnce) {
  const DWORD t0 = GetTickCount();
  EXPECT_FALSE(FClient->Connect(2000, true));
  EXPECT_LT(GetTickCount() - t0, 500u);
  EXPECT_FALSE(FClient->Connected());
  EXPECT_FALSE(FClient->Write("0123456789", 10));
  Activate();
  ASSERT_TRUE(FClient->Connect(2000, true));
  FClient->Disconnect();
  EXPECT_TRUE(Pump([&] { return FServerPipes.size() == 1 && FServer->ClientCount() == 0; }));
  EXPECT_TRUE(FAtServer.empty());  // the failed write queued nothing
}

TEST_F(Client, ServerNames) {
  Activate();
  struct Case {
    QString Server;
    bool Connects;
  };
  const Case cases[] = {{TPipeClient::GetLocalComputerName().toUpper(), true},
                        {TPipeClient::GetLocalComputerName().toLower(), true},
                        {QStringLiteral("elsewhere"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Server.toStdString());
    FClient->SetServerName(c.Server);
    EXPECT_EQ(FClient->Connect(500, true), c.Connects);
    EXPECT_EQ(FClient->Connected(), c.Connects);
    FClient->Disconnect();
  }
  EXPECT_FALSE(TPipeClient::GetLocalComputerName().isEmpty());
}

TEST_F(Client, OpenWithoutWorkerThenStart) {
  Activate();
  EXPECT_TRUE(FClient->Connect(500, false));  // open, no worker
  EXPECT_FALSE(FClient->Connected());
  EXPECT_NE(FClient->Pipe(), INVALID_HANDLE_VALUE);
  EXPECT_THROW(FClient->SetPipeName(FName), EPipeException);  // a pipe is open
  EXPECT_TRUE(FClient->Connect(500, true));
  EXPECT_TRUE(FClient->Connected());
  try {
    FClient->SetServerName(QStringLiteral("x"));
    ADD_FAILURE();
  } catch (const EPipeException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Cannot change property when client is connected!"));
  }
  FClient->Disconnect();
  EXPECT_FALSE(FClient->Connected());
  EXPECT_EQ(FClient->Pipe(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FClientDisconnects, 1);
  try {
    FClient->SetPipeName(QString());
    ADD_FAILURE();
  } catch (const EPipeException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Invalid pipe name specified!"));
  }
  // Opened without a worker and then dropped: the pipe is just closed.
  EXPECT_TRUE(FClient->Connect(500, false));
  FClient->Disconnect();
  EXPECT_EQ(FClient->Pipe(), INVALID_HANDLE_VALUE);
}

// A flush ends once the peer has read everything, the last block too: a
// disconnect right after it loses nothing, even from a peer that is slow to
// read.  The peer is a bare socket that starts reading after a while.
TEST_F(Client, AFlushEndsOnlyOnceThePeerHasReadTheLastBlock) {
  const std::string path = SocketOf(FName);
  const std::string folder = path.substr(0, path.rfind('/'));
  ASSERT_TRUE(::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof a.sun_path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_TRUE(FClient->Connect(2000, true));
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);

  std::atomic<bool> reading{false};
  std::vector<ssize_t> sizes;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::vector<char> buffer(0x20000);
    reading = true;
    for (;;) {
      const ssize_t n = ::recv(peer, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      sizes.push_back(n);
    }
  });
  const auto big = PatternBytes(100000, 0);
  ASSERT_TRUE(FClient->Write(big.data(), 100000));
  FClient->FlushPipeBuffers();
  EXPECT_TRUE(reading.load());
  FClient->Disconnect();
  reader.join();
  ::close(peer);
  ::close(listener);
  ::unlink(path.c_str());
  // start, two chunks, end
  EXPECT_EQ(sizes, (std::vector<ssize_t>{16, PipeChunkSize, 100000 - PipeChunkSize, 16}));
}

TEST_F(Client, StreamsAndWaitForReply) {
  Activate();
  ASSERT_TRUE(FClient->Connect(10000, true));
  TMemoryStream empty;
  EXPECT_TRUE(FClient->SendStream(&empty));  // start and end, drained on return
  const auto data = PatternBytes(100000, 4);
  TMemoryStream big(QByteArray(data.data(), 100000));
  EXPECT_TRUE(FClient->SendStream(&big));
  EXPECT_TRUE(Pump([&] { return FAtServer.size() == 2; }));
  EXPECT_EQ(FAtServer[0], QByteArray());
  EXPECT_EQ(FAtServer[1], QByteArray(data.data(), 100000));
  EXPECT_FALSE(FClient->SendStream(nullptr));

  // A reply from the server ends the wait; the server leaving ends it too.
  ASSERT_EQ(FServerPipes.size(), 1u);
  FServer->Write(FServerPipes[0], "pong", 4);
  EXPECT_TRUE(FClient->WaitForReply(INFINITE));
  EXPECT_EQ(FAtClient.back(), QByteArray("pong"));
  EXPECT_FALSE(FClient->WaitForReply(50));
  FServer->Disconnect(FServerPipes[0]);
  EXPECT_FALSE(FClient->WaitForReply(INFINITE));
  EXPECT_FALSE(FClient->Connected());
  EXPECT_EQ(FClientDisconnects, 1);
}

TEST_F(Client, DisconnectAndReleaseInsideAHandlerAreDeferred) {
  Activate();
  ASSERT_TRUE(FClient->Connect(10000, true));
  ASSERT_TRUE(Pump([&] { return FServerPipes.size() == 1; }));
  bool connectedInHandler = false;
  FClient->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream*) {
    FClient->Disconnect();
    connectedInHandler = FClient->Connected();
  };
  FServer->Write(FServerPipes[0], "bye", 3);
  EXPECT_TRUE(Pump([&] { return FClientDisconnects == 1; }));
  EXPECT_TRUE(connectedInHandler);
  EXPECT_FALSE(FClient->Connected());

  // Freed inside its own handler: alive until the handler is over.
  ASSERT_TRUE(FClient->Connect(10000, true));
  ASSERT_TRUE(Pump([&] { return FServerPipes.size() == 2; }));
  TPipeClient* raw = FClient.get();
  bool aliveInHandler = false;
  FClient->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream*) {
    FClient.reset();
    aliveInHandler = raw->Connected();
  };
  FServer->Write(FServerPipes[1], "bye", 3);
  EXPECT_TRUE(Pump([&] { return FServer->ClientCount() == 0; }));
  EXPECT_TRUE(aliveInHandler);
  EXPECT_EQ(FClientDisconnects, 1);  // none while it is destroyed
}

// What a handler writes while a stream is being sent follows the stream's
// end instead of landing inside it.
TEST_F(Client, WritesDuringAStreamFollowItsEnd) {
  FServer->OnPipeConnect = [this](TPipeComponent*, HPIPE p) {
    FServerPipes.push_back(p);
    FServer->Write(p, "ping", 4);
  };
  Activate();
  FClient->OnPipeMessage = [this](TPipeComponent*, HPIPE, TStream*) {
    const auto reply = PatternBytes(70000, 8);  // long enough to be split itself
    FClient->Write("pong", 4);
    FClient->Write(reply.data(), 70000);
  };
  FClient->SetMemoryThrottle(70000);  // the stream pumps between its chunks
  ASSERT_TRUE(FClient->Connect(10000, true));
  const auto data = PatternBytes(1000000, 6);
  TMemoryStream stream(QByteArray(data.data(), 1000000));
  EXPECT_TRUE(FClient->SendStream(&stream));
  EXPECT_TRUE(Pump([&] { return FAtServer.size() == 3; }));
  ASSERT_EQ(FAtServer.size(), 3u);
  EXPECT_EQ(FAtServer[0], QByteArray(data.data(), 1000000));
  EXPECT_EQ(FAtServer[1], QByteArray("pong"));
  const auto reply = PatternBytes(70000, 8);
  EXPECT_EQ(FAtServer[2], QByteArray(reply.data(), 70000));
}

}  // namespace
