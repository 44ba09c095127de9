#pragma once
// A real icecast2 on 127.0.0.1 with one MP3 mount, fed by ffmpeg with an
// endless tone; titles are set through icecast's admin page as a station's
// software would.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace AudioFixtures {

class TIcecastServer {
 public:
  static bool Available();

  TIcecastServer() = default;
  ~TIcecastServer();
  TIcecastServer(const TIcecastServer&) = delete;
  TIcecastServer& operator=(const TIcecastServer&) = delete;

  // Starts icecast and its source on the mount "/m.mp3", named
  // stationName; true once a listener can connect (waits up to timeoutMs).
  bool Start(const QString& stationName, int timeoutMs = 180000);
  int Port() const { return FPort; }
  // "http://127.0.0.1:port/m.mp3".
  QByteArray Url() const;
  // Sets the mount's stream title (UTF-8) through the admin page.
  bool SetTitle(const QString& title);

 private:
  void Stop(QProcess* p);
  QTemporaryDir FDir;
  std::unique_ptr<QProcess> FIcecast;
  std::unique_ptr<QProcess> FSource;
  int FPort = 0;
};

}  // namespace AudioFixtures
