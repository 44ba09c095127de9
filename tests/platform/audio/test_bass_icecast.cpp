// A URL stream from a real icecast2 on 127.0.0.1, fed by ffmpeg: its HTTP
// answer and headers, audio bytes without the metadata, and a title set
// through icecast's admin page reaching the title sync.

#include "platform/audio/AudioFixtures.h"
#include "platform/audio/Bass.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

struct TProcess {
  QProcess P;
  ~TProcess() {
    P.terminate();
    if (!P.waitForFinished(3000)) {
      P.kill();
      P.waitForFinished(3000);
    }
  }
};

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
  if (!QFile::exists("/usr/bin/icecast2")) GTEST_SKIP() << "no icecast2";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir().mkpath(dir.filePath("log"));
  QFile::setPermissions(dir.filePath("log"), QFileDevice::Permissions(0x7777));
  QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755));
  const int port = FreePort();
  ASSERT_GT(port, 0);
  QFile conf(dir.filePath("icecast.xml"));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write(QStringLiteral(
                 "<icecast><limits><clients>20</clients><sources>2</sources><burst-on-connect>1</burst-on-connect>"
                 "<burst-size>20000</burst-size><source-timeout>10</source-timeout></limits>"
                 "<authentication><source-password>srcpw</source-password><admin-user>admin</admin-user>"
                 "<admin-password>adminpw</admin-password></authentication><hostname>127.0.0.1</hostname>"
                 "<listen-socket><port>%1</port><bind-address>127.0.0.1</bind-address></listen-socket>"
                 "<fileserve>0</fileserve><paths><basedir>/usr/share/icecast2</basedir><logdir>%2</logdir>"
                 "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
                 "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>1</loglevel></logging>"
                 "<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner>"
                 "</security></icecast>")
                 .arg(port)
                 .arg(dir.filePath("log"))
                 .toUtf8());
  conf.close();
  TProcess ice, source;
  ice.P.start("/usr/bin/icecast2", {"-c", conf.fileName()});
  ASSERT_TRUE(ice.P.waitForStarted());
  QThread::msleep(300);
  const QString base = QStringLiteral("127.0.0.1:%1").arg(port);
  source.P.start("ffmpeg", {"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                            "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-ice_name",
                            "My Station", "-f", "mp3", "icecast://source:srcpw@" + base + "/m.mp3"});
  ASSERT_TRUE(source.P.waitForStarted());

  ASSERT_TRUE(BASS_Init(1, 44100, 0, 0, nullptr));
  TSeen seen;
  HSTREAM h = 0;
  const QByteArray url = ("http://" + base + "/m.mp3").toLatin1();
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

  ASSERT_TRUE(AudioFixtures::Run("curl", {"-s", "-f", "-u", "admin:adminpw",
                                          "http://" + base + "/admin/metadata?mount=/m.mp3&mode=updinfo&song=Artist%20-%20Song"}));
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
