// URL streams against a real radio server on 127.0.0.1: answers, header
// lists, metadata stripped from the raw bytes, title syncs, buffering,
// lost and stalled connections, playlists and errors.

#include "platform/audio/AudioFixtures.h"
#include "platform/audio/Bass.h"
#include "platform/audio/IcyServer.h"

#include <QFile>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Opens URL streams against a local server that the whole suite shares, and checks what comes back
// through tags, file positions, callbacks and error codes. Each test starts the library afresh and
// picks the server's behaviour by the path and query it asks for. Callbacks record into a struct
// on the test's stack, passed as the user pointer and guarded by a mutex or atomics, while the
// test polls it with a deadline. The constant below sets the length of the served MP3 and is also
// the duration the decoded audio is held against.
constexpr double kSeconds = 4.0;

// What the download callback saw.
struct TDownload {
  // Guards the fields below: the callback writes them while the test thread polls, so each side
  // locks first.
  std::mutex M;
  QByteArray Status;
  QByteArray Bytes;
  int StatusCalls = 0;
  bool Ended = false;
  bool DataBeforeStatus = false;
};

// Tells three kinds of call apart by the arguments: a null buffer is the end, a buffer with length
// 0 is status text, anything else is audio. The null check has to come first, since an end call
// can also carry length 0.
void DownloadProc(const void* buffer, DWORD length, void* user) {
  auto* d = static_cast<TDownload*>(user);
  std::lock_guard<std::mutex> lk(d->M);
  if (!buffer) {
    d->Ended = true;
  } else if (length == 0) {
    // The length is 0 here, so the text is read up to its terminating zero.
    d->Status = static_cast<const char*>(buffer);
    ++d->StatusCalls;
  } else {
    // Stays set once raised, so a single early block is still seen when the test looks later.
    if (d->StatusCalls == 0) d->DataBeforeStatus = true;
    d->Bytes.append(static_cast<const char*>(buffer), qsizetype(length));
  }
}

// Splits a tag list of zero-terminated strings that closes with an empty one. For "a", "bc", ""
// the pointer moves on by 2, then by 3, and stops at the empty string. A null list gives no lines.
QList<QByteArray> TagLines(const char* tags) {
  QList<QByteArray> lines;
  for (const char* p = tags; p && *p; p += qstrlen(p) + 1) lines.push_back(p);
  return lines;
}

// Tests the predicate before the clock, so a condition that already holds returns at once, and one
// that comes true during the last sleep still counts. No lock is held here; a predicate that reads
// guarded data takes the lock itself.
template <class P>
bool WaitFor(P pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class TNet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Mp3 = new QString(AudioFixtures::RadioMp3(kSeconds));
    Server = new AudioFixtures::TIcyServer;
  }
  static void TearDownTestSuite() {
    delete Server;
    delete Mp3;
  }
  void SetUp() override {
    ASSERT_FALSE(Mp3->isEmpty());
    // Port 0 means not started yet: the first test starts the server and later ones reuse it. It
    // is done here rather than in the suite setup so that a failure stops the test.
    if (Server->Port() == 0) {
      ASSERT_TRUE(Server->Start(*Mp3));
    }
    ASSERT_TRUE(BASS_Init(1, 44100, 0, 0, nullptr));
    // Tests below change the playlist and timeout settings, so they are set again each time to
    // keep one test from affecting the next.
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    // No prebuffering, so creating a stream does not wait for the buffer to fill and a test can
    // watch it rise.
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
  }
  void TearDown() override { BASS_Free(); }

  QByteArray FileBytes() const {
    QFile f(*Mp3);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  static QString* Mp3;
  static AudioFixtures::TIcyServer* Server;
};
QString* TNet::Mp3 = nullptr;
AudioFixtures::TIcyServer* TNet::Server = nullptr;

// Pulls until the library reports -1 and returns the frames counted. A frame is taken as 8 bytes,
// two channels of 4-byte floats, so this is right for stereo only: a full read of 32768 bytes adds
// 4096 frames. An error ends the loop just as the end does, so callers must check the total.
int64_t DecodeAllFrames(HSTREAM h) {
  std::vector<float> buf(8192);
  int64_t frames = 0;
  for (;;) {
    const DWORD n = BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT);
    if (n == DWORD(-1)) break;
    frames += n / 8;
  }
  return frames;
}

TEST_F(TNet, AnswersGiveStatusHeadersAndTheBareAudio) {
  struct TCase {
    const char* Path;
    const char* Status;
    DWORD List;         // the header list that is there
    bool Named;         // icy-name in it
    const char* Meta;   // the last metadata text, null for none
  } cases[] = {
      {"/icy.mp3", "ICY 200 OK", BASS_TAG_ICY, true, "StreamTitle='Artist - Song';StreamUrl='';"},
      {"/http.mp3?metaint=1000&titles=A,,B,B,C", "HTTP/1.0 200 OK", BASS_TAG_HTTP, true,
       "StreamTitle='C';StreamUrl='';"},
      {"/plain.mp3", "HTTP/1.0 200 OK", BASS_TAG_HTTP, false, nullptr},
      {"/list.pls", "ICY 200 OK", BASS_TAG_ICY, true, "StreamTitle='Artist - Song';StreamUrl='';"},
      {"/list.m3u", "ICY 200 OK", BASS_TAG_ICY, true, "StreamTitle='Artist - Song';StreamUrl='';"},
      {"/redirect", "ICY 200 OK", BASS_TAG_ICY, true, "StreamTitle='Artist - Song';StreamUrl='';"},
      // Sent percent-encoded.
      {"/\xC3\xA9t\xC3\xA9.mp3", "HTTP/1.0 200 OK", BASS_TAG_HTTP, false, nullptr},
  };
  const QByteArray audio = FileBytes();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TDownload d;
    const HSTREAM h = BASS_StreamCreateURL(Server->Url(c.Path), 0, BASS_STREAM_DECODE | BASS_STREAM_BLOCK | BASS_STREAM_STATUS,
                                           DownloadProc, &d);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.chans, 2u);
    EXPECT_EQ(info.ctype, BASS_CTYPE_STREAM_MP3);
    const int64_t frames = DecodeAllFrames(h);
    EXPECT_NEAR(double(frames) / 44100, kSeconds, 0.1);
    // The decoder running dry and the end call are separate events, so the end is awaited before
    // the bytes are compared.
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lk(d.M);
      return d.Ended;
    }));
    {
      std::lock_guard<std::mutex> lk(d.M);
      EXPECT_EQ(d.StatusCalls, 1);
      EXPECT_FALSE(d.DataBeforeStatus);
      EXPECT_EQ(d.Status, QByteArray(c.Status));
      // Compared as a bool so that a mismatch prints two sizes instead of the whole audio.
      EXPECT_TRUE(d.Bytes == audio) << d.Bytes.size() << " bytes against " << audio.size();
    }
    const QList<QByteArray> lines = TagLines(BASS_ChannelGetTags(h, c.List));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QByteArray(c.Status));
    EXPECT_EQ(lines.contains("icy-name:My Station"), c.Named);
    // Only one of the two header lists may exist: an ICY answer must leave the HTTP list null, and
    // the other way round.
    EXPECT_EQ(BASS_ChannelGetTags(h, c.List == BASS_TAG_ICY ? BASS_TAG_HTTP : BASS_TAG_ICY), nullptr);
    const char* meta = BASS_ChannelGetTags(h, BASS_TAG_META);
    if (c.Meta) {
      EXPECT_STREQ(meta, c.Meta);
    } else {
      EXPECT_EQ(meta, nullptr);
    }
    EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED), 0u);
    // Counts audio only: with metadata blocks in the stream the figure still equals the file size.
    EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_DOWNLOAD), QWORD(audio.size()));
    // Freed before d goes out of scope, because the stream was given its address.
    EXPECT_TRUE(BASS_StreamFree(h));
  }
}

struct TTitles {
  std::mutex M;
  std::vector<QByteArray> Seen;
  std::atomic<bool> WrongThread{false};
  // Taken when the struct is built, so it must be created on the test thread for the comparison in
  // MetaSync to mean anything.
  std::thread::id Main = std::this_thread::get_id();
};

void MetaSync(HSYNC, DWORD channel, DWORD, void* user) {
  auto* t = static_cast<TTitles*>(user);
  if (std::this_thread::get_id() == t->Main) t->WrongThread = true;
  const char* meta = BASS_ChannelGetTags(channel, BASS_TAG_META);
  std::lock_guard<std::mutex> lk(t->M);
  // A sync without metadata leaves a visible entry, which then fails the comparison of the titles.
  t->Seen.push_back(meta ? QByteArray(meta) : QByteArray("(none)"));
}

TEST_F(TNet, TitleSyncRunsOnEveryChangeOnly) {
  // 16 kB/s, a block every 250 ms: the changes come after the sync is set.
  TDownload d;
  // At this pace Two is the sixth block, about 1.5 s in, and Three the ninth, about 2.25 s. The
  // empty entries and the repeats must not fire the sync.
  const HSTREAM h = BASS_StreamCreateURL(
      Server->Url("/icy.mp3?rate=16000&metaint=4000&titles=One,,,,,Two,Two,,Three,Three"), 0,
      BASS_STREAM_DECODE | BASS_STREAM_BLOCK | BASS_STREAM_STATUS, DownloadProc, &d);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  TTitles t;
  ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, MetaSync, &t), 0u);
  const QByteArray two = "StreamTitle='Two';StreamUrl='';", three = "StreamTitle='Three';StreamUrl='';";
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lk(t.M);
    return std::find(t.Seen.begin(), t.Seen.end(), three) != t.Seen.end();
  }, 8000ms));
  std::this_thread::sleep_for(600ms);  // the blocks that repeat Three
  std::lock_guard<std::mutex> lk(t.M);
  // Two comes after the sync was set unless the machine is very slow.
  if (t.Seen.size() == 1) {
    // The wait above ended on Three, so a lone entry can only be that one.
    EXPECT_EQ(t.Seen, std::vector<QByteArray>{three});
  } else {
    EXPECT_EQ(t.Seen, (std::vector<QByteArray>{two, three}));
  }
  EXPECT_FALSE(t.WrongThread);
  BASS_StreamFree(h);
}

TEST_F(TNet, BufferFillsThenPlaysUntilTheConnectionIsLost) {
  // Paced, and dropped after 40 kB: the radio thread's loop sees the buffer
  // rise, playback starts, and the stream ends when the data runs out.
  const HSTREAM h = BASS_StreamCreateURL(Server->Url("/plain.mp3?rate=24000&close=40000"), 0,
                                         BASS_STREAM_BLOCK | BASS_STREAM_STATUS | BASS_STREAM_AUTOFREE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  const QWORD end = BASS_StreamGetFilePosition(h, BASS_FILEPOS_END);
  // The fill level is divided by this value below, so zero must be ruled out, and -1 would mean an
  // error.
  ASSERT_GT(end, 0u);
  ASSERT_NE(end, QWORD(-1));
  std::vector<int> percents;
  do {
    const int p = int(BASS_StreamGetFilePosition(h, BASS_FILEPOS_BUFFER) * 100 / end);
    // Keeps changes only, so the count checked below shows a level that moved in steps rather than
    // one that was full at once.
    if (percents.empty() || percents.back() != p) percents.push_back(p);
    if (p > 25) break;
    std::this_thread::sleep_for(5ms);
  } while (BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED) != 0);
  ASSERT_GE(percents.size(), 3u);
  EXPECT_GT(percents.back(), 25);
  ASSERT_TRUE(BASS_ChannelPlay(h, 0));
  EXPECT_NE(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  // A starved test thread may find the stream already played out and freed:
  // it can only end once the connection is gone.
  ASSERT_TRUE(WaitFor(
      [&] {
        const QWORD connected = BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED);
        // The error code is read right after the call that failed, before another call can replace
        // it.
        return connected == 0 || (connected == QWORD(-1) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE);
      },
      30000ms));
  // 40 kB of 128 kbit/s are 2.5 s; then the auto-freed stream is gone (a
  // moment after it stops: its end syncs run first).
  ASSERT_TRUE(WaitFor([&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED; }, 30000ms));
  ASSERT_TRUE(WaitFor(
      [&] {
        BASS_CHANNELINFO info{};
        return !BASS_ChannelGetInfo(h, &info) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE;
      },
      30000ms));
  // The stream has already freed itself, so freeing it by hand must fail on the handle.
  EXPECT_FALSE(BASS_StreamFree(h));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(TNet, StalledConnectionCountsAsLost) {
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 400);
  TDownload d;
  const HSTREAM h = BASS_StreamCreateURL(Server->Url("/stall"), 0, BASS_STREAM_BLOCK | BASS_STREAM_STATUS, DownloadProc, &d);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  // The limit is below the 5000 ms set for every test, so this passes only if the shorter timeout
  // takes effect.
  EXPECT_TRUE(WaitFor([&] { return BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED) == 0; }, 3000ms));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lk(d.M);
    return d.Ended;
  }));
  BASS_StreamFree(h);
}

TEST_F(TNet, FailuresGiveTheirErrorCodes) {
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 400);
  // A port nobody listens on: bind one, then close it.
  int closedPort = 0;
  {
    AudioFixtures::TIcyServer gone;
    ASSERT_TRUE(gone.Start(*Mp3));
    // The port is kept while the server is destroyed at the end of the block, which leaves it
    // closed.
    closedPort = gone.Port();
  }
  struct TCase {
    QByteArray Url;
    int Error;
  } cases[] = {
      {Server->Url("/missing"), BASS_ERROR_FILEOPEN},
      {"http://127.0.0.1:" + QByteArray::number(closedPort) + "/icy.mp3", BASS_ERROR_FILEOPEN},
      {"ftp://127.0.0.1/x.mp3", BASS_ERROR_FILEOPEN},
      {Server->Url("/page.html"), BASS_ERROR_FILEFORM},
      {Server->Url("/silent"), BASS_ERROR_TIMEOUT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url.constData());
    TDownload d;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(BASS_StreamCreateURL(c.Url, 0, BASS_STREAM_BLOCK | BASS_STREAM_STATUS, DownloadProc, &d), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), c.Error);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    std::lock_guard<std::mutex> lk(d.M);
    // A body of the wrong format may reach the callback before it is rejected; the other failures
    // must deliver no data.
    if (c.Error != BASS_ERROR_FILEFORM) {
      EXPECT_TRUE(d.Bytes.isEmpty());
    }
  }
  // The same playlist opens in the test of the answers; with playlists off it is taken as audio
  // and refused.
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 0);
  EXPECT_EQ(BASS_StreamCreateURL(Server->Url("/list.pls"), 0, BASS_STREAM_BLOCK, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
}

// The callback thread may wait for a thread that frees the stream.
TEST_F(TNet, FreeWhileTheCallbackWaitsDoesNotHang) {
  struct TGate {
    std::atomic<bool> Inside{false};
    std::atomic<bool> Release{false};
    std::atomic<int64_t> Bytes{0};
    std::atomic<bool> Left{false};
  } gate;
  // Captures nothing, so it converts to a plain callback pointer; the gate travels through the
  // user argument.
  auto proc = [](const void* buffer, DWORD length, void* user) {
    auto* g = static_cast<TGate*>(user);
    if (!buffer || length == 0 || g->Inside) return;
    // Late enough that the stream was made.
    if ((g->Bytes += length) < 40000) return;
    g->Inside = true;
    while (!g->Release) std::this_thread::sleep_for(1ms);
    g->Left = true;
  };
  const HSTREAM h = BASS_StreamCreateURL(Server->Url("/icy.mp3?rate=64000"), 0, BASS_STREAM_BLOCK | BASS_STREAM_STATUS, proc, &gate);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(WaitFor([&] { return gate.Inside.load(); }));
  const auto t0 = std::chrono::steady_clock::now();
  // Release is still false here, so a free that waited for the callback would never return.
  EXPECT_TRUE(BASS_StreamFree(h));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  gate.Release = true;
  // The callback still reads the gate through its pointer, so it has to be out before the gate
  // leaves scope.
  EXPECT_TRUE(WaitFor([&] { return gate.Left.load(); }));
  // No callback after the free: the stream's user data may be gone.
  const int64_t bytes = gate.Bytes;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gate.Bytes, bytes);
}

}  // namespace
