#pragma once
// A small HTTP server on 127.0.0.1 (Debian's python3) that answers the
// lyric sites' page requests from a table the test fills, and records the
// raw paths it was asked for.  The downloader reaches it through
// VELVANNE_LYRIC_SERVER, which Start() sets before any window exists.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TLyricServer {
 public:
  // Starts the server once per test program.
  static TLyricServer& Instance();

  // The answer to one raw request path ("/host/path"): status, body and a
  // delay before the headers (seconds).
  void Route(const QString& rawPath, int status, const QByteArray& body, double delaySeconds = 0);
  void ClearRoutes();
  QStringList Requests() const;
  void ClearRequests();
  QString Address() const { return FAddress; }

 private:
  TLyricServer();
  ~TLyricServer();
  void WriteRoutes();

  QTemporaryDir FDir;
  QProcess FProcess;
  QString FAddress;
  QByteArray FRoutes;  // JSON object body
};

// The raw path a site's page has on the server: "/" + host + "/" + path.
QString SitePath(int index, const QString& pagePath);
