#include "platform/audio/IcyServer.h"
#include "platform/audio/AudioFixtures.h"

#include <QFile>

namespace AudioFixtures {

QString RadioMp3(double seconds) {
  const QString out = Folder() + QStringLiteral("/radio-%1.mp3").arg(seconds);
  if (QFile::exists(out)) return out;
  const bool ok = Run(QStringLiteral("ffmpeg"),
                      {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds), "-ac", "2",
                       "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "0", out});
  return ok ? out : QString();
}

TIcyServer::~TIcyServer() {
  if (Proc_) {
    Proc_->kill();
    Proc_->waitForFinished(3000);
  }
}

bool TIcyServer::Start(const QString& audioFile) {
  Proc_ = std::make_unique<QProcess>();
  const QString script = qEnvironmentVariable("VV_SOURCE_DIR") + QStringLiteral("/tests/platform/audio/icy_server.py");
  Proc_->start(QStringLiteral("/usr/bin/python3"), {script, audioFile});
  if (!Proc_->waitForStarted(5000) || !Proc_->waitForReadyRead(10000)) return false;
  Port_ = Proc_->readLine().trimmed().toInt();
  return Port_ > 0;
}

QByteArray TIcyServer::Url(const QByteArray& path) const {
  return "http://127.0.0.1:" + QByteArray::number(Port_) + path;
}

}  // namespace AudioFixtures
