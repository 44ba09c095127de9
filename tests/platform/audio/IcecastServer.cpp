#include "platform/audio/IcecastServer.h"

#include "platform/audio/AudioFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUrl>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace AudioFixtures {

namespace {

constexpr char kIcecast[] = "/usr/bin/icecast2";

int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// The mount keeps titles in UTF-8, as it gets them.
QByteArray Config(int port, const QString& logDir) {
  return QStringLiteral(
             "<icecast><limits><clients>20</clients><sources>2</sources><burst-on-connect>1</burst-on-connect>"
             "<burst-size>20000</burst-size><source-timeout>10</source-timeout></limits>"
             "<authentication><source-password>srcpw</source-password><admin-user>admin</admin-user>"
             "<admin-password>adminpw</admin-password></authentication><hostname>127.0.0.1</hostname>"
             "<listen-socket><port>%1</port><bind-address>127.0.0.1</bind-address></listen-socket>"
             "<mount><mount-name>/m.mp3</mount-name><charset>UTF-8</charset></mount>"
             "<fileserve>0</fileserve><paths><basedir>/usr/share/icecast2</basedir><logdir>%2</logdir>"
             "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
             "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>1</loglevel></logging>"
             "<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner>"
             "</security></icecast>")
      .arg(port)
      .arg(logDir)
      .toUtf8();
}

}  // namespace

bool TIcecastServer::Available() { return QFile::exists(QLatin1String(kIcecast)); }

TIcecastServer::~TIcecastServer() {
  Stop(FSource.get());
  Stop(FIcecast.get());
}

void TIcecastServer::Stop(QProcess* p) {
  if (!p || p->state() == QProcess::NotRunning) return;
  p->terminate();
  if (!p->waitForFinished(10000)) {
    p->kill();
    p->waitForFinished(10000);
  }
}

QByteArray TIcecastServer::Url() const { return QStringLiteral("http://127.0.0.1:%1/m.mp3").arg(FPort).toLatin1(); }

bool TIcecastServer::Start(const QString& stationName, int timeoutMs) {
  if (!Available() || !FDir.isValid()) return false;
  // icecast drops to nobody: its folders must let that user in.
  const QString logDir = FDir.filePath(QStringLiteral("log"));
  QDir().mkpath(logDir);
  QFile::setPermissions(logDir, QFileDevice::Permissions(0x7777));
  QFile::setPermissions(FDir.path(), QFileDevice::Permissions(0x7755));
  const QString conf = FDir.filePath(QStringLiteral("icecast.xml"));
  QElapsedTimer t;
  t.start();
  // A port taken between the probe and icecast's bind: try another.
  for (int attempt = 0; attempt < 5 && t.elapsed() < timeoutMs; ++attempt) {
    FPort = FreePort();
    QFile f(conf);
    if (FPort == 0 || !f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(Config(FPort, logDir));
    f.close();
    FIcecast = std::make_unique<QProcess>();
    FIcecast->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FIcecast->start(QLatin1String(kIcecast), {QStringLiteral("-c"), conf});
    if (!FIcecast->waitForStarted(10000)) return false;
    const QString status = QStringLiteral("http://127.0.0.1:%1/status-json.xsl").arg(FPort);
    const auto answers = [&](const char* needle) {
      QByteArray body;
      return Run(QStringLiteral("curl"), {"-s", "-f", "--max-time", "5", status}, &body) && body.contains(needle);
    };
    // The source is started once the server listens: a source refused by a
    // server still starting (a busy machine) gives up at once.
    while (t.elapsed() < timeoutMs && FIcecast->state() == QProcess::Running && !answers("icestats"))
      QThread::msleep(100);
    // Up when the mount answers a listener; a source that ended is started again.
    while (t.elapsed() < timeoutMs && FIcecast->state() == QProcess::Running) {
      if (!FSource || FSource->state() == QProcess::NotRunning) {
        FSource = std::make_unique<QProcess>();
        FSource->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FSource->start(QStringLiteral("ffmpeg"),
                       {"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                        "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-ice_name",
                        stationName, "-f", "mp3", QStringLiteral("icecast://source:srcpw@127.0.0.1:%1/m.mp3").arg(FPort)});
        if (!FSource->waitForStarted(10000)) return false;
      }
      if (answers("/m.mp3")) return true;
      QThread::msleep(100);
    }
    Stop(FSource.get());
    Stop(FIcecast.get());
  }
  return false;
}

bool TIcecastServer::SetTitle(const QString& title) {
  const QString song = QString::fromLatin1(QUrl::toPercentEncoding(title));
  return Run(QStringLiteral("curl"),
             {"-s", "-f", "-u", "admin:adminpw",
              QStringLiteral("http://127.0.0.1:%1/admin/metadata?mount=/m.mp3&mode=updinfo&charset=UTF-8&song=%2")
                  .arg(FPort)
                  .arg(song)});
}

}  // namespace AudioFixtures
