// Named pipes: message boundaries, ERROR_MORE_DATA, background progress,
// flush, cancel, hang-up, names and the folder's protection.

#include "platform/win/Windows.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

namespace {

const wchar_t* kName = L"\\\\.\\pipe\\LayerTest";

class NamedPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FRuntime.isValid());
    ::setenv("XDG_RUNTIME_DIR", FRuntime.path().toLocal8Bit().constData(), 1);
    FEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override { CloseHandle(FEvent); }

  // A connected server instance and client end.
  void Connect(HANDLE& server, HANDLE& client) {
    server = CreateNamedPipe(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                             PIPE_UNLIMITED_INSTANCES, 0, 0, 1000, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    OVERLAPPED ov;
    ov.hEvent = FEvent;
    ASSERT_FALSE(ConnectNamedPipe(server, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(WaitNamedPipe(kName, 1000));
    client = CreateFile(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, 0);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(FEvent, 2000), WAIT_OBJECT_0);
    DWORD n;
    EXPECT_TRUE(GetOverlappedResult(server, &ov, &n, TRUE));
  }

  QTemporaryDir FRuntime;
  HANDLE FEvent = 0;
};

std::vector<char> Bytes(size_t n, int seed) {
  std::vector<char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return v;
}

TEST_F(NamedPipe, MessagesKeepTheirBoundariesAndLongOnesComeInParts) {
  HANDLE server, client;
  Connect(server, client);
  const auto small = Bytes(100, 1), big = Bytes(200000, 2);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(client, small.data(), 100, &n, nullptr));
  ASSERT_TRUE(WriteFile(client, big.data(), 200000, &n, nullptr));
  ASSERT_TRUE(WriteFile(client, small.data(), 0, &n, nullptr));  // a message of nothing

  std::vector<char> buf(65534);
  OVERLAPPED ov;
  ov.hEvent = FEvent;
  ASSERT_TRUE(ReadFile(server, buf.data(), 65534, &n, &ov));
  EXPECT_EQ(n, 100u);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), buf.begin()));

  // 200,000 bytes into 65,534: the rest waits, and Peek tells how much.
  EXPECT_FALSE(ReadFile(server, buf.data(), 65534, &n, &ov));
  ASSERT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(n, 65534u);
  EXPECT_EQ(WaitForSingleObject(FEvent, 0), WAIT_OBJECT_0);  // set also at once
  DWORD left = 0, total = 0;
  ASSERT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &total, &left));
  EXPECT_EQ(left, 200000u - 65534u);
  EXPECT_EQ(total, left);  // plus the empty message
  std::vector<char> got(buf.begin(), buf.begin() + 65534);
  buf.resize(left);
  ASSERT_TRUE(ReadFile(server, buf.data(), left, &n, &ov));
  got.insert(got.end(), buf.begin(), buf.begin() + n);
  EXPECT_EQ(got, big);

  ASSERT_TRUE(ReadFile(server, buf.data(), 10, &n, &ov));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(ReadFile(server, buf.data(), 10, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  CancelIo(server);
  EXPECT_FALSE(GetOverlappedResult(server, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  CloseHandle(client);
  CloseHandle(server);
}

// A pending read takes the peer's message in while its thread is busy
// elsewhere: two ends that each write and flush at once, with nobody
// calling anything else, do not deadlock.
TEST_F(NamedPipe, PendingReadsProgressInTheBackground) {
  HANDLE server, client;
  Connect(server, client);
  HANDLE evServer = CreateEvent(nullptr, TRUE, FALSE, nullptr), evClient = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::vector<char> bufS(70000), bufC(70000);
  OVERLAPPED rs, rc;
  rs.hEvent = evServer;
  rc.hEvent = evClient;
  DWORD n;
  ASSERT_FALSE(ReadFile(server, bufS.data(), 70000, &n, &rs));
  ASSERT_FALSE(ReadFile(client, bufC.data(), 70000, &n, &rc));
  const auto data = Bytes(60000, 3);
  auto writeAndFlush = [&](HANDLE h, bool& ok) {
    DWORD w;
    ok = WriteFile(h, data.data(), 60000, &w, nullptr) && FlushFileBuffers(h);
  };
  bool okS = false, okC = false;
  std::thread a(writeAndFlush, server, std::ref(okS));
  std::thread b(writeAndFlush, client, std::ref(okC));
  a.join();
  b.join();
  EXPECT_TRUE(okS);
  EXPECT_TRUE(okC);
  for (auto [h, ov, buf] : {std::tuple{server, &rs, &bufS}, std::tuple{client, &rc, &bufC}}) {
    // The flush ends once the reader took the message, which may be a
    // moment before the read's completion is stored.
    ASSERT_EQ(WaitForSingleObject(ov->hEvent, 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(h, ov, &n, FALSE));
    EXPECT_EQ(n, 60000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf->begin()));
  }
  CloseHandle(client);
  CloseHandle(server);
  CloseHandle(evServer);
  CloseHandle(evClient);
}

TEST_F(NamedPipe, FlushWaitsForThePeerAndEndsOnAbortOrHangUp) {
  HANDLE server, client;
  Connect(server, client);
  const auto data = Bytes(1000, 4);
  DWORD n;
  ASSERT_TRUE(WriteFile(client, data.data(), 1000, &n, nullptr));
  HANDLE kill = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Nobody reads: the flush ends on the abort event.
  std::thread setter([&] {
    Sleep(100);
    SetEvent(kill);
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(FlushFileBuffers(client, kill));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(80));
  setter.join();
  // The peer reads: the flush returns.
  std::vector<char> buf(2000);
  std::thread reader([&] {
    Sleep(50);
    DWORD got;
    ReadFile(server, buf.data(), 2000, &got, nullptr);
  });
  EXPECT_TRUE(FlushFileBuffers(client));
  reader.join();
  // The peer goes away without reading: the flush ends, the next write fails.
  ASSERT_TRUE(WriteFile(client, data.data(), 1000, &n, nullptr));
  std::thread closer([&] {
    Sleep(50);
    CloseHandle(server);
  });
  EXPECT_FALSE(FlushFileBuffers(client));
  closer.join();
  OVERLAPPED ov;
  ov.hEvent = FEvent;
  EXPECT_FALSE(WriteFile(client, data.data(), 1000, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(ReadFile(client, buf.data(), 2000, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(client);
  CloseHandle(kill);
}

TEST_F(NamedPipe, PeerClosingEndsAPendingRead) {
  HANDLE server, client;
  Connect(server, client);
  std::vector<char> buf(100);
  OVERLAPPED ov;
  ov.hEvent = FEvent;
  DWORD n;
  ASSERT_FALSE(ReadFile(server, buf.data(), 100, &n, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  CloseHandle(client);
  ASSERT_EQ(WaitForSingleObject(FEvent, 2000), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(server, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_TRUE(DisconnectNamedPipe(server));
  CloseHandle(server);
}

TEST_F(NamedPipe, NamesFolderAndModes) {
  // No server: at once, not after the time-out.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitNamedPipe(kName, 2000));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_FALSE(WaitNamedPipe(L"\\\\elsewhere\\pipe\\LayerTest", 0));
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  EXPECT_EQ(CreateFile(L"\\\\elsewhere\\pipe\\LayerTest", 0, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);

  HANDLE server, client;
  Connect(server, client);
  const std::string socket = NamedPipeSocketPath(kName);
  EXPECT_EQ(socket, NamedPipeFolder() + "/layertest");  // case folded
  EXPECT_EQ(NamedPipeSocketPath(L"\\\\.\\PIPE\\LAYERTEST"), socket);
  struct stat st{};
  ASSERT_EQ(::lstat(NamedPipeFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Names cannot leave the folder; long ones become a fixed hash.
  const std::string folder = NamedPipeFolder();
  EXPECT_EQ(NamedPipeSocketPath(L"\\\\.\\pipe\\..").substr(folder.size()), "/%2E.");
  EXPECT_EQ(NamedPipeSocketPath(L"\\\\.\\pipe\\a/b%c").substr(folder.size()), "/a%2Fb%25c");
  const std::wstring longName = L"\\\\.\\pipe\\" + std::wstring(256, L'x');
  const std::string hashed = NamedPipeSocketPath(longName.c_str());
  EXPECT_EQ(hashed.substr(folder.size(), 3), "/%h");
  EXPECT_LT(hashed.size(), 108u);

  // A second instance shares the name; the file goes with the last one.
  HANDLE second = CreateNamedPipe(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_MESSAGE, 255, 0, 0,
                                  1000, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(server);
  EXPECT_EQ(::lstat(socket.c_str(), &st), 0);
  CloseHandle(second);
  EXPECT_NE(::lstat(socket.c_str(), &st), 0);
  CloseHandle(client);

  // A folder that others may enter is refused by both sides.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(CreateNamedPipe(kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 255, 0, 0, 1000, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WaitNamedPipe(kName, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
}

TEST_F(NamedPipe, StaleSocketFileIsReplaced) {
  HANDLE server, client;
  Connect(server, client);
  CloseHandle(client);
  CloseHandle(server);
  // A file left behind by a process that died: bind it as a plain socket.
  const std::string socket = NamedPipeSocketPath(kName);
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import socket; s=socket.socket(socket.AF_UNIX, "
                         "socket.SOCK_SEQPACKET); s.bind('" +
                         socket + "')\"")
                            .c_str()),
            0);
  struct stat st{};
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  Connect(server, client);
  CloseHandle(client);
  CloseHandle(server);
}

// A socket at the pipe's path served by another user is refused by the
// client, so that nobody can pose as the server.
TEST_F(NamedPipe, ClientRefusesAServerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a squatter as another user";
  HANDLE server, client;
  Connect(server, client);  // makes the folder
  CloseHandle(client);
  CloseHandle(server);
  const std::string folder = NamedPipeFolder(), socket = NamedPipeSocketPath(kName);
  ASSERT_EQ(::chmod(FRuntime.path().toLocal8Bit().constData(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::string squatter =
      "/usr/bin/python3 -c \"import os, socket, time; os.setgid(65534); os.setuid(65534); "
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET); s.bind('" +
      socket + "'); s.listen(4); print('ready', flush=True); time.sleep(1)\"";
  FILE* p = ::popen(squatter.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  EXPECT_STREQ(line, "ready\n");
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);  // the folder is ours again; the socket is not
  EXPECT_FALSE(WaitNamedPipe(kName, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFile(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ::pclose(p);
}

TEST(ComputerName, IsTheHostName) {
  wchar_t buf[261];
  DWORD size = 261;
  ASSERT_TRUE(GetComputerName(buf, &size));
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(std::wstring(buf, size), QString::fromLocal8Bit(host).toStdWString());
  size = 1;
  EXPECT_FALSE(GetComputerName(buf, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
}

}  // namespace
