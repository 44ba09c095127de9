// A URL stream from a real icecast2 on 127.0.0.1, fed by ffmpeg: its HTTP
// answer and headers, audio bytes without the metadata, and a title set
// through icecast's admin page reaching the title sync.

#include "platform/audio/AudioFixtures.h"
#include "platform/audio/Bass.h"
#include "platform/audio/IcecastServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>

namespace {

struct TSeen {
  std::mutex M;
  QByteArray Bytes;
  QList<QByteArray> Titles;
};

void Download(const void* buffer, DWORD length, void* user) {
  if (!buffer || length == 0) return;
  auto* s = static_cast<TSeen*>(user);
  std::lock_guard<std::mutex> lk(s->M);
  s->Bytes.append(static_cast<const char*>(buffer), qsizetype(length));
}

void TitleSync(HSYNC, DWORD channel, DWORD, void* user) {
  auto* s = static_cast<TSeen*>(user);
  const char* meta = BASS_ChannelGetTags(channel, BASS_TAG_META);
  std::lock_guard<std::mutex> lk(s->M);
  s->Titles.push_back(meta ? meta : "");
}

TEST(Icecast, StreamHeadersBytesAndTitles) {
  if (!AudioFixtures::TIcecastServer::Available()) GTEST_SKIP() << "no icecast2";
  AudioFixtures::TIcecastServer server;
  ASSERT_TRUE(server.Start(QStringLiteral("My Station")));

  ASSERT_TRUE(BASS_Init(1, 44100, 0, 0, nullptr));
  TSeen seen;
  HSTREAM h = 0;
  const QByteArray url = server.Url();
  for (int i = 0; i < 50 && !h; ++i) {  // until the source is on the mount
    h = BASS_StreamCreateURL(url, 0, BASS_STREAM_BLOCK | BASS_STREAM_STATUS | BASS_STREAM_DECODE, Download, &seen);
    if (!h) QThread::msleep(100);
  }
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, TitleSync, &seen), 0u);
  QList<QByteArray> lines;
  for (const char* p = BASS_ChannelGetTags(h, BASS_TAG_HTTP); p && *p; p += qstrlen(p) + 1) lines << p;
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), QByteArray("HTTP/1.0 200 OK"));
  EXPECT_TRUE(lines.contains("icy-name:My Station"));
  EXPECT_TRUE(lines.contains("icy-metaint:16000"));
  EXPECT_EQ(BASS_ChannelGetTags(h, BASS_TAG_ICY), nullptr);

  ASSERT_TRUE(server.SetTitle(QStringLiteral("Artist - Song")));
  // Decoding keeps the download going; the title comes with a later block.
  std::vector<float> buf(4096);
  bool titled = false;
  QElapsedTimer t;
  t.start();
  while (!titled && t.elapsed() < 8000) {
    if (BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT) == DWORD(-1)) QThread::msleep(5);
    std::lock_guard<std::mutex> lk(seen.M);
    titled = seen.Titles.contains("StreamTitle='Artist - Song';");
    if (!titled) QThread::msleep(2);
  }
  EXPECT_TRUE(titled);
  EXPECT_STREQ(BASS_ChannelGetTags(h, BASS_TAG_META), "StreamTitle='Artist - Song';");
  {
    std::lock_guard<std::mutex> lk(seen.M);
    EXPECT_GT(seen.Bytes.size(), 16000);
    EXPECT_FALSE(seen.Bytes.contains("StreamTitle"));
  }
  BASS_StreamFree(h);
  BASS_Free();
}

}  // namespace
