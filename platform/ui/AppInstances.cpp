#include "platform/ui/AppInstances.h"

#include "platform/ui/SystemFolders.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kHandOverTimeoutMs = 5000;
constexpr quint32 kMaxArguments = 100000;

bool PeerIsUs(qintptr fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

}  // namespace

QByteArray EncodeCommandLine(const QStringList& arguments) {
  QByteArray body;
  QDataStream out(&body, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_0);
  out << quint32(arguments.size());
  for (const QString& a : arguments) out << a;
  QByteArray frame;
  QDataStream head(&frame, QIODevice::WriteOnly);
  head << quint32(body.size());
  return frame + body;
}

bool DecodeCommandLine(const QByteArray& bytes, QStringList* arguments) {
  if (bytes.size() < 4) return false;
  QDataStream head(bytes.left(4));
  quint32 size = 0;
  head >> size;
  if (quint64(bytes.size()) < 4 + quint64(size)) return false;
  QDataStream in(bytes.mid(4, size));
  in.setVersion(QDataStream::Qt_6_0);
  quint32 count = 0;
  in >> count;
  if (count > kMaxArguments) return true;  // garbage: an empty command line
  QStringList args;
  for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
    QString a;
    in >> a;
    args << a;
  }
  if (in.status() == QDataStream::Ok && arguments) *arguments = args;
  return true;
}

TAppInstances::TAppInstances(const QString& appName, QObject* parent)
    : QObject(parent), FFolder(GetRuntimeFolder() + QLatin1Char('/') + appName) {}

TAppInstances::~TAppInstances() { Close(); }

void TAppInstances::Close() {
  if (!FServer) return;
  // Connections not answered yet are dropped unanswered: their senders
  // run on their own.
  FServer->close();
  // A hand-over's handler may still run below this call (it waited, and
  // the window closed meanwhile): the server and its sockets go once it
  // has returned, or with this object.
  QLocalServer* server = FServer.release();
  server->setParent(this);
  server->deleteLater();
  QFile::remove(SocketPath());
}

QString TAppInstances::SocketPath() const { return FFolder + QStringLiteral("/instance"); }

bool TAppInstances::TryHandOver(const QStringList& arguments) {
  QLocalSocket socket;
  socket.connectToServer(SocketPath());
  if (!socket.waitForConnected(kHandOverTimeoutMs)) return false;
  if (!PeerIsUs(socket.socketDescriptor())) {
    FHandOverFailed = true;
    return true;  // a stranger holds the name: never hand it our files
  }
  socket.write(EncodeCommandLine(arguments));
  if (!socket.waitForBytesWritten(kHandOverTimeoutMs)) FHandOverFailed = true;
  // Wait for the acknowledgement, so the files are taken before we end.
  if (!socket.waitForReadyRead(kHandOverTimeoutMs)) {
    // Dropped unanswered: the running instance is closing; we run instead.
    if (socket.state() != QLocalSocket::ConnectedState) return false;
    FHandOverFailed = true;
  }
  socket.disconnectFromServer();
  return true;
}

bool TAppInstances::Check(const QStringList& arguments) {
  if (!ForceDirectories(FFolder, 0700) || !IsPrivateDirectory(FFolder)) {
    // No safe place for the socket: run alone, without the hand-over.
    return true;
  }
  if (QFile::exists(SocketPath()) && TryHandOver(arguments)) return false;
  // Nobody answers: the socket is stale (or missing); take the name.
  QFile::remove(SocketPath());
  FServer = std::make_unique<QLocalServer>();
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(SocketPath())) {
    // Another instance took it a moment ago.
    FServer.reset();
    if (TryHandOver(arguments)) return false;
    return true;
  }
  connect(FServer.get(), &QLocalServer::newConnection, this, &TAppInstances::OnNewConnection);
  return true;
}

void TAppInstances::OnNewConnection() {
  while (QLocalSocket* socket = FServer->nextPendingConnection()) {
    if (!PeerIsUs(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      *buffer += socket->readAll();
      QStringList args;
      if (buffer->size() > 64 * 1024 * 1024) {
        socket->abort();
        return;
      }
      if (!DecodeCommandLine(*buffer, &args)) return;
      socket->write("OK");
      socket->flush();
      socket->disconnectFromServer();
      emit CmdLineReceived(args);
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  }
}
