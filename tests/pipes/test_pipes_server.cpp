// The server component with real clients in second processes (the test
// client program, built from the same unit).

#include "PipeTestUtil.h"
#include "PipeTestRawClient.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace {

QByteArray Utf16(const QString& s) {
  return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

class Server : public PipeTest {
 protected:
  void SetUp() override {
    PipeTest::SetUp();
    FName = NewName();
    FServer = Named<TPipeServer>(FName);
    FServer->OnPipeConnect = [this](TPipeComponent*, HPIPE p) { FConnected.push_back(p); };
    FServer->OnPipeDisconnect = [this](TPipeComponent*, HPIPE p) { FDisconnected.push_back(p); };
    FServer->OnPipeError = [this](TPipeComponent*, HPIPE, TPipeContext c, int32_t code) {
      FErrors.push_back({c, code});
    };
    FServer->OnPipeMessage = [this](TPipeComponent*, HPIPE, TStream* s) { FMessages.push_back(MessageLine(s)); };
  }
  void TearDown() override { FServer.reset(); }
  QStringList Client(const QString& mode, const QStringList& more = {}) { return QStringList{FName, mode} + more; }
  bool Listening() {
    return Pump([&] { return ::access(SocketOf(FName).c_str(), F_OK) == 0; }, 5000);
  }

  QString FName;
  TPipeComponentPtr<TPipeServer> FServer;
  std::vector<HPIPE> FConnected, FDisconnected;
  std::vector<std::pair<TPipeContext, int32_t>> FErrors;
  QStringList FMessages;
};

TEST_F(Server, BroadcastFromOnPipeConnectReachesNewAndEarlierClients) {
  int n = 0;
  FServer->OnPipeConnect = [&](TPipeComponent*, HPIPE p) {
    FConnected.push_back(p);
    EXPECT_TRUE(FServer->Broadcast(Utf16(QStringLiteral("Skin:")).constData(), 10,
                                   Utf16(QString::number(++n)).constData(), 2));
  };
  FServer->SetActive(true);
  auto first = StartClient(Client("recv", {"2"}));
  ASSERT_TRUE(Pump([&] { return FConnected.size() == 1; }));
  auto second = StartClient(Client("recv", {"1"}));
  const QStringList a = Finish(*first), b = Finish(*second);
  auto texts = [](const QStringList& lines) {
    QStringList t;
    for (const auto& l : lines)
      if (l.startsWith("msg ")) t << l.section(' ', 3);
    return t;
  };
  EXPECT_EQ(texts(a), (QStringList{"Skin:1", "Skin:2"}));
  EXPECT_EQ(texts(b), (QStringList{"Skin:2"}));
  EXPECT_TRUE(Pump([&] { return FDisconnected.size() == 2; }));
  EXPECT_TRUE(FErrors.empty());
  EXPECT_EQ(FServer->ClientCount(), 0);
}

// 200,000 bytes in one write each way, and an empty stream.
TEST_F(Server, LongMessagesAreSplitAndReassembled) {
  const auto big = PatternBytes(200000, 0);
  FServer->OnPipeConnect = [&](TPipeComponent*, HPIPE p) {
    FConnected.push_back(p);
    EXPECT_TRUE(FServer->Write(p, big.data(), 200000));
    TMemoryStream empty;
    EXPECT_TRUE(FServer->SendStream(p, &empty));
  };
  FServer->SetActive(true);
  auto receiver = StartClient(Client("recv", {"2"}));
  const QStringList got = Finish(*receiver);
  EXPECT_TRUE(got.contains(MessageLine(big) + " -")) << got.join('|').toStdString();
  EXPECT_TRUE(got.contains(QStringLiteral("msg 0 ") + QString::fromStdString(HashOf("", 0)) + " -"));

  auto sender = StartClient(Client("send", {"100000", "1"}));
  Finish(*sender);
  auto streamer = StartClient(Client("stream", {"150000"}));
  EXPECT_TRUE(Finish(*streamer).contains("streamed"));
  EXPECT_TRUE(Pump([&] { return FMessages.size() == 2; }));
  EXPECT_EQ(FMessages, (QStringList{MessageLine(PatternBytes(100000, 0)), MessageLine(PatternBytes(150000, 0))}));
  EXPECT_TRUE(FErrors.empty());
}

// Both workers write and wait for the other to read, at the same time.
TEST_F(Server, BothEndsWritingAtOnceDoNotDeadlock) {
  constexpr int kCount = 40, kSize = 60000;
  FServer->OnPipeConnect = [&](TPipeComponent*, HPIPE p) {
    for (int i = 0; i < kCount; ++i) {
      const auto data = PatternBytes(kSize, static_cast<uint32_t>(i));
      FServer->Write(p, data.data(), kSize);
    }
  };
  FServer->SetActive(true);
  auto client = StartClient(Client("both", {QString::number(kSize), QString::number(kCount)}));
  const QStringList out = Finish(*client, 60000);
  EXPECT_TRUE(out.contains(QStringLiteral("got %1 sent %1").arg(kCount))) << out.join('|').toStdString();
  EXPECT_FALSE(out.contains("mismatch"));
  EXPECT_TRUE(Pump([&] { return FMessages.size() == kCount; }));
  ASSERT_EQ(FMessages.size(), kCount);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(FMessages[i], MessageLine(PatternBytes(kSize, i)));
}

// A peer that reads only once all its own messages are written, while this
// end waits for it to read one of ours: the waiting end still reads.
TEST_F(Server, APeerThatReadsOnlyAfterItsOwnWritesIsRead) {
  constexpr int kCount = 40, kSize = 60000;
  const auto ours = PatternBytes(kSize, 1000);
  FServer->OnPipeConnect = [&](TPipeComponent*, HPIPE p) {
    FConnected.push_back(p);
    FServer->Write(p, ours.data(), kSize);
  };
  FServer->SetActive(true);
  QStringList args{QString::fromStdString(SocketOf(FName)), "--read", "1"};
  for (int i = 0; i < kCount; ++i) args << QStringLiteral("data:%1:%2").arg(kSize).arg(i);
  auto peer = StartRawPeer(args);
  const QStringList out = Finish(*peer);
  EXPECT_TRUE(out.contains(MessageLine(ours))) << out.join('|').toStdString();
  EXPECT_TRUE(Pump([&] { return FMessages.size() == kCount; }));
  ASSERT_EQ(FMessages.size(), kCount);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(FMessages[i], MessageLine(PatternBytes(kSize, i)));
}

TEST_F(Server, DisconnectFromEitherSide) {
  FServer->SetActive(true);
  // The server ends it.
  auto waiting = StartClient(Client("wait"));
  ASSERT_TRUE(Pump([&] { return FConnected.size() == 1; }));
  EXPECT_TRUE(FServer->Disconnect(FConnected[0]));
  const QStringList out = Finish(*waiting);
  EXPECT_EQ(out, (QStringList{"connected", "disconnected"}));
  EXPECT_EQ(waiting->ExitCode(), 0);
  EXPECT_TRUE(Pump([&] { return FDisconnected.size() == 1; }));
  // The client ends it: a disconnect, no error.
  auto sender = StartClient(Client("send", {"10", "1"}));
  Finish(*sender);
  EXPECT_TRUE(Pump([&] { return FDisconnected.size() == 2; }));
  EXPECT_EQ(FDisconnected, FConnected);
  EXPECT_TRUE(FErrors.empty());
  EXPECT_EQ(FMessages.size(), 1);
}

TEST_F(Server, PropertiesAndPlainCalls) {
  EXPECT_EQ(FServer->PipeName(), FName);
  EXPECT_FALSE(FServer->Active());
  FServer->BeginLoading();
  FServer->SetActive(true);  // only remembered while loading
  EXPECT_FALSE(FServer->Active());
  FServer->Loaded();
  EXPECT_TRUE(FServer->Active());
  EXPECT_TRUE(FServer->Broadcast("x", 1));  // no client: nothing to fail
  EXPECT_FALSE(FServer->Disconnect(12345));
  EXPECT_TRUE(FServer->Disconnect(0));
  EXPECT_FALSE(FServer->Write(12345, "x", 1));
  EXPECT_FALSE(FServer->SendStream(12345, nullptr));
  EXPECT_NO_THROW(FServer->SetPipeName(FName));  // the same name while active
  try {
    FServer->SetPipeName(QStringLiteral("Other"));
    ADD_FAILURE() << "renamed while active";
  } catch (const EPipeException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Cannot change property while server is active!"));
  }
  FServer->SetActive(false);
  EXPECT_THROW(FServer->SetPipeName(QStringLiteral("a\\b")), EPipeException);
  EXPECT_EQ(FServer->PipeName(), FName);
  auto fresh = TPipeServer::CreateUnowned();
  EXPECT_EQ(fresh->PipeName(), QStringLiteral("PipeServer"));
}

// Active := False inside a handler waits until the handler is over.
TEST_F(Server, StoppingInsideAHandlerTakesEffectAfterIt) {
  bool activeInHandler = false;
  FServer->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream*) {
    FServer->SetActive(false);
    activeInHandler = FServer->Active();
    FMessages << "got";
  };
  FServer->SetActive(true);
  auto client = StartClient(Client("send", {"10", "1"}));
  Finish(*client);
  EXPECT_TRUE(Pump([&] { return !FServer->Active(); }));
  EXPECT_TRUE(activeInHandler);
  EXPECT_EQ(FMessages, QStringList{"got"});
  struct stat st{};
  EXPECT_NE(::lstat(SocketOf(FName).c_str(), &st), 0);  // no listener: no file
}

TEST_F(Server, FolderAndSocketModesAndAnotherUser) {
  FServer->SetActive(true);
  ASSERT_TRUE(Pump([&] { return ::access(SocketOf(FName).c_str(), F_OK) == 0; }));
  struct stat st{};
  ASSERT_EQ(::lstat(NamedPipeFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::lstat(SocketOf(FName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a client as another user";
  ::chmod(FRuntime.path().toLocal8Bit().constData(), 0755);  // the folder alone must keep it out
  auto stranger = StartClient(QStringList{"--as-nobody"} + Client("wait"));
  EXPECT_EQ(Finish(*stranger), QStringList{"refused"});
  EXPECT_EQ(stranger->ExitCode(), 2);
  EXPECT_TRUE(FConnected.empty());
  auto friendly = StartClient(Client("send", {"10", "1"}));
  Finish(*friendly);
  EXPECT_EQ(FConnected.size(), 1u);
}

// A child started while clients are connected holds none of our sockets,
// events, polls or temporary files (what the test itself inherited from its
// own parent passes on; that is not ours and is left out).
TEST_F(Server, StartedChildInheritsNoHandle) {
  FServer->SetActive(true);
  auto a = StartClient(Client("wait")), b = StartClient(Client("wait"));
  ASSERT_TRUE(Pump([&] { return FConnected.size() == 2; }));
  auto child = Start("/usr/bin/python3",
                     {"-c",
                      "import os\n"
                      "for f in sorted(os.listdir('/proc/self/fd')):\n"
                      "    try: print(f, os.readlink('/proc/self/fd/' + f))\n"
                      "    except OSError: pass\n"});
  const QStringList fds = Finish(*child);
  EXPECT_FALSE(fds.isEmpty());
  for (const QString& line : fds) {
    if (gInheritedDescriptors.count(line.section(QLatin1Char(' '), 0, 0).toInt())) continue;
    EXPECT_FALSE(line.contains("socket:")) << line.toStdString();
    EXPECT_FALSE(line.contains("anon_inode:")) << line.toStdString();
    EXPECT_FALSE(line.contains("(deleted)")) << line.toStdString();
  }
  FServer->Disconnect(0);
  Finish(*a);
  Finish(*b);
}

// Instance creation keeps failing: the listener reports each failure but
// waits longer each time, and stopping still works at once.
TEST_F(Server, ListenerBacksOffAfterFailures) {
  // The pipe folder cannot be made: a file is in its place.
  QFile blocker(QString::fromStdString(NamedPipeFolder()));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  FServer->SetActive(true);
  const DWORD t0 = GetTickCount();
  Pump([] { return false; }, 1000);
  const size_t errors = FErrors.size();
  EXPECT_GE(errors, 2u);
  EXPECT_LE(errors, 6u);  // 100, 200, 400, 800 ms apart: not a busy loop
  for (const auto& [context, code] : FErrors) {
    EXPECT_EQ(context, pcListener);
    EXPECT_EQ(code, static_cast<int32_t>(ERROR_ACCESS_DENIED));
  }
  const DWORD t1 = GetTickCount();
  FServer->SetActive(false);
  EXPECT_LT(GetTickCount() - t1, 500u);
  EXPECT_FALSE(FServer->Active());
  (void)t0;
}

// A client that stops reading cannot keep the server from stopping.
TEST_F(Server, AClientThatDoesNotReadCannotHoldTheStop) {
  int sent = 0;
  FServer->OnPipeSent = [&](TPipeComponent*, HPIPE, uint32_t) { ++sent; };
  FServer->OnPipeConnect = [&](TPipeComponent*, HPIPE p) {
    FConnected.push_back(p);
    const auto data = PatternBytes(60000, 1);
    for (int i = 0; i < 50; ++i) FServer->Write(p, data.data(), 60000);
  };
  FServer->SetActive(true);
  auto peer = StartRawPeer({QString::fromStdString(SocketOf(FName)), "--hold"});
  ASSERT_TRUE(Pump([&] { return !FConnected.empty(); }));
  Pump([] { return false; }, 200);  // the worker now waits for a read that never comes
  EXPECT_LE(sent, 1);
  const DWORD t0 = GetTickCount();
  FServer->SetActive(false);
  EXPECT_LT(GetTickCount() - t0, 1000u);
  EXPECT_EQ(FDisconnected.size(), 1u);
  peer->CloseStdin();
  Finish(*peer);
}

// One client more than the server serves is closed as it comes; a place
// that frees up is taken by the next.
TEST_F(Server, ClientsBeyondTheCapAreClosedAtOnce) {
  FServer->SetActive(true);
  ASSERT_TRUE(Listening());
  std::vector<int> clients;
  for (int i = 0; i < PipeMaxClients + 6; ++i) {
    clients.push_back(ConnectRaw(SocketOf(FName)));
    ASSERT_GE(clients.back(), 0);
  }
  auto refused = [&] { return std::count_if(clients.begin(), clients.end(), HungUp); };
  EXPECT_TRUE(Pump([&] { return FConnected.size() == size_t(PipeMaxClients) && refused() == 6; }, 10000));
  Pump([] { return false; }, 100);
  EXPECT_EQ(FServer->ClientCount(), PipeMaxClients);
  EXPECT_EQ(refused(), 6);
  ::close(clients[0]);
  ASSERT_TRUE(Pump([&] { return FServer->ClientCount() == PipeMaxClients - 1; }));
  const int next = ConnectRaw(SocketOf(FName));
  EXPECT_TRUE(Pump([&] { return FServer->ClientCount() == PipeMaxClients; }));
  EXPECT_FALSE(HungUp(next));
  const DWORD t0 = GetTickCount();
  FServer->SetActive(false);
  EXPECT_LT(GetTickCount() - t0, 1000u);
  for (size_t i = 1; i < clients.size(); ++i) ::close(clients[i]);
  ::close(next);
}

// A client that writes without pause cannot keep its worker from the stop.
TEST_F(Server, AClientThatWritesWithoutPauseCannotHoldTheStop) {
  int received = 0;
  FServer->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream*) { ++received; };
  FServer->SetActive(true);
  ASSERT_TRUE(Listening());
  const int fd = ConnectRaw(SocketOf(FName));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Pump([&] { return FConnected.size() == 1; }));
  // Several writers, while the worker hands each message over: it never
  // finds the pipe empty.
  std::atomic<int> writing{3};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i)
    writers.emplace_back([&] {
      const char packet[16] = {};
      while (::send(fd, packet, sizeof packet, MSG_NOSIGNAL) > 0) {
      }
      --writing;
    });
  Pump([] { return false; }, 200);
  const DWORD t0 = GetTickCount();
  FServer->SetActive(false);
  EXPECT_LT(GetTickCount() - t0, 1000u);
  EXPECT_TRUE(Pump([&] { return writing == 0; }, 5000));  // the server closed its end
  EXPECT_GT(received, 0);
  ::shutdown(fd, SHUT_RDWR);
  for (auto& w : writers) w.join();
  ::close(fd);
}

// A client that comes while the process has no descriptor left is not
// forgotten: it is served once there are some again, or refused.
TEST_F(Server, AClientThatCameWhileOutOfDescriptorsIsNotForgotten) {
  FServer->SetActive(true);
  ASSERT_TRUE(Listening());
  // One served first, so that every path ran once with descriptors to spare.
  const int first = ConnectRaw(SocketOf(FName));
  ASSERT_TRUE(Pump([&] { return FConnected.size() == 1; }));
  ::close(first);
  ASSERT_TRUE(Pump([&] { return FServer->ClientCount() == 0; }));
  Pump([] { return false; }, 200);  // its worker's last descriptors are gone
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = SocketOf(FName);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  {
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &low);
    std::vector<int> taken;
    for (int t; (t = ::dup(0)) >= 0;) taken.push_back(t);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    Pump([] { return false; }, 300);
    for (int t : taken) ::close(t);
    ::setrlimit(RLIMIT_NOFILE, &old);
  }
  // Served, or refused when the server could not make what a client needs:
  // never left waiting.
  EXPECT_TRUE(Pump([&] { return FConnected.size() == 2 || HungUp(fd); }, 5000));
  ::close(fd);
}

// Freeing the component inside its own handler waits for the handler.
TEST_F(Server, ReleaseInsideAHandlerIsDeferred) {
  TPipeServer* raw = FServer.get();
  int countInHandler = -1;
  FServer->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream* s) {
    FServer.reset();                        // deferred: we are inside its handler
    countInHandler = raw->ClientCount();    // still alive here
    FMessages << QString::number(s->Size());
  };
  FServer->SetActive(true);
  auto client = StartClient(Client("send", {"10", "1"}));
  Finish(*client);
  EXPECT_EQ(countInHandler, 1);
  EXPECT_EQ(FMessages, QStringList{"10"});
  struct stat st{};
  EXPECT_TRUE(Pump([&] { return ::lstat(SocketOf(FName).c_str(), &st) != 0; }));  // gone once freed
}

TEST_F(Server, DestroyingRaisesNoDisconnect) {
  FServer->SetActive(true);
  auto client = StartClient(Client("wait"));
  ASSERT_TRUE(Pump([&] { return FConnected.size() == 1; }));
  FServer.reset();  // stops, and the client's record goes silently
  EXPECT_TRUE(FDisconnected.empty());
  EXPECT_EQ(Finish(*client), (QStringList{"connected", "disconnected"}));
}

}  // namespace
