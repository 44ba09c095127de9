#pragma once
// The test radio server (icy_server.py, run by /usr/bin/python3) on
// 127.0.0.1, serving an MP3 made by ffmpeg.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <memory>

namespace AudioFixtures {

// A stereo 44.1 kHz 128 kbps MP3 of a tone, seconds long (made once).
QString RadioMp3(double seconds);

class TIcyServer {
 public:
  TIcyServer() = default;
  ~TIcyServer();
  TIcyServer(const TIcyServer&) = delete;
  TIcyServer& operator=(const TIcyServer&) = delete;

  // Serves audioFile; false when the server did not come up.
  bool Start(const QString& audioFile);
  int Port() const { return Port_; }
  // "http://127.0.0.1:port" + path.
  QByteArray Url(const QByteArray& path) const;

 private:
  std::unique_ptr<QProcess> Proc_;
  int Port_ = 0;
};

}  // namespace AudioFixtures
