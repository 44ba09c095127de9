/*
 * Runs a Python HTTP server as a child process and steers it through files in one temporary
 * folder. The test side replaces routes.json, which the script rereads at each request, and reads
 * back requests.log, to which the script appends. The constructor writes the script and a first
 * table before it starts the process, then learns the port from a file the script leaves behind.
 */
#include "LyricServer.h"

#include "player/UnitLyricDownloader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <cstdio>
#include <stdexcept>

namespace {

// Port 0 lets the kernel pick a free port, so test programs running side by side do not collide.
// The path is logged before the route is looked up, so requests answered with 404 are recorded
// too.
const char kServer[] = R"PY(
import http.server, json, os, sys, time
root = sys.argv[1]

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(root, "requests.log"), "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        try:
            with open(os.path.join(root, "routes.json"), encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path)
        if route is None:
            self.send_error(404)
            return
        time.sleep(route["delay"])
        body = bytes.fromhex(route["body"])
        try:
            self.send_response(route["status"])
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(os.path.join(root, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(root, "port.tmp"), os.path.join(root, "port"))
server.serve_forever()
)PY";

}  // namespace

TLyricServer& TLyricServer::Instance() {
  static TLyricServer server;
  return server;
}

TLyricServer::TLyricServer() {
  const QString script = FDir.filePath("server.py");
  QFile f(script);
  if (!f.open(QIODevice::WriteOnly) || f.write(kServer) < 0) throw std::runtime_error("cannot write server.py");
  f.close();
  WriteRoutes();
  FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  FProcess.start("/usr/bin/python3", {script, FDir.path()});
  QElapsedTimer t;
  t.start();
  // The script renames port.tmp to port once the number is written, so the file's existence alone
  // means it can be read. After 10 s without it the open below fails and throws.
  QFile port(FDir.filePath("port"));
  while (!port.exists() && t.elapsed() < 10000) QThread::msleep(20);
  if (!port.open(QIODevice::ReadOnly)) throw std::runtime_error("the lyric server did not start");
  FAddress = "http://127.0.0.1:" + QString::fromLatin1(port.readAll());
  qputenv("VELVANNE_LYRIC_SERVER", FAddress.toUtf8());
}

TLyricServer::~TLyricServer() {
  FProcess.kill();
  FProcess.waitForFinished(2000);
}

// The body travels as hex because a JSON string cannot carry arbitrary bytes: "Hi" is stored as
// "4869". A second call for the same path replaces the first answer.
void TLyricServer::Route(const QString& rawPath, int status, const QByteArray& body, double delaySeconds) {
  QJsonObject routes = QJsonDocument::fromJson(FRoutes).object();
  routes[rawPath] = QJsonObject{{"status", status}, {"body", QString::fromLatin1(body.toHex())}, {"delay", delaySeconds}};
  FRoutes = QJsonDocument(routes).toJson();
  WriteRoutes();
}

void TLyricServer::ClearRoutes() {
  FRoutes = "{}";
  WriteRoutes();
}

void TLyricServer::WriteRoutes() {
  if (FRoutes.isEmpty()) FRoutes = "{}";
  // Replaced whole, so that the server never reads half a table.
  const QString tmp = FDir.filePath("routes.tmp");
  QFile f(tmp);
  if (!f.open(QIODevice::WriteOnly) || f.write(FRoutes) != FRoutes.size()) throw std::runtime_error("routes");
  f.close();
  // std::rename replaces an existing target in one step, whereas QFile::rename refuses when
  // routes.json is already there.
  if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(FDir.filePath("routes.json")).constData()) != 0)
    throw std::runtime_error("routes");
}

QStringList TLyricServer::Requests() const {
  QFile f(FDir.filePath("requests.log"));
  // The script creates the log at its first request, so no file means no requests.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TLyricServer::ClearRequests() { QFile::remove(FDir.filePath("requests.log")); }

QString SitePath(int index, const QString& pagePath) { return "/" + LyricSiteHost(index) + "/" + pagePath; }
