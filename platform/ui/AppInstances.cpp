#include "platform/ui/AppInstances.h"

#include "platform/ui/SystemFolders.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kHandOverTimeoutMs = 5000;
// A later start waits this long for a closing instance to finish its saves
// or for a running one to take its files.
constexpr int kProfileWaitMs = 10000;
constexpr int kRetryMs = 20;
constexpr quint32 kMaxArguments = 100000;
constexpr qsizetype kMaxCommandLineBytes = 16 * 1024 * 1024;
const char kAck[] = "OK";

// The profile lock's bytes: the first is held for the whole life of the
// instance, the second only until it starts closing.
constexpr off_t kProfileByte = 0;
constexpr off_t kRunningByte = 1;

bool PeerIsUs(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool SocketAddress(const QString& path, sockaddr_un* addr) {
  const QByteArray native = QFile::encodeName(path);
  *addr = {};
  addr->sun_family = AF_UNIX;
  if (native.isEmpty() || size_t(native.size()) >= sizeof addr->sun_path) return false;
  std::copy(native.begin(), native.end(), addr->sun_path);
  return true;
}

bool LockRange(int fd, short type, off_t start, off_t length, int command = F_OFD_SETLK) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return ::fcntl(fd, command, &fl) == 0;
}

// Waits for fd to become ready for events until the deadline; false on
// timeout or error.
bool WaitFor(int fd, short events, const QElapsedTimer& clock, int timeoutMs) {
  for (;;) {
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, int(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

}  // namespace

struct TAppInstances::TClient {
  int Fd = -1;
  QByteArray Buffer;
  // Children of the instance object: they may outlive the client by a
  // moment, as a client is dropped from their own signals.
  QSocketNotifier* Notifier = nullptr;
  QTimer* Timeout = nullptr;
};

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

QString InstanceSocketFolder(const QString& appName, const QString& profileFolder) {
  const auto fits = [](const QString& folder) {
    sockaddr_un addr;
    return SocketAddress(folder + QStringLiteral("/instance"), &addr);
  };
  const QString runtime = GetRuntimeFolder();
  if (!runtime.isEmpty() && IsPrivateDirectory(runtime)) {
    const QString folder = runtime + QLatin1Char('/') + appName;
    if (ForceDirectories(folder, 0700) && IsPrivateDirectory(folder) && fits(folder)) return folder;
  }
  // The profile folder is the user's own as well.
  const QString profile = QDir::cleanPath(profileFolder);
  if (IsPrivateDirectory(profile) && fits(profile)) return profile;
  return QString();
}

TAppInstances::TAppInstances(const QString& appName, const QString& profileFolder, QObject* parent)
    : QObject(parent), FAppName(appName), FLockPath(QDir::cleanPath(profileFolder) + QStringLiteral("/instance.lock")) {}

TAppInstances::~TAppInstances() {
  Close();
  if (FSpareFd >= 0) ::close(FSpareFd);
  // Closing the lock file gives the profile up.
  if (FLockFd >= 0 && !FHoldUntilExit) ::close(FLockFd);
}

void TAppInstances::Close() {
  // Connections not answered yet are dropped unanswered: their senders
  // wait for the profile.
  while (!FClients.empty()) DropClient(FClients.back().get());
  if (FListenFd >= 0) {
    FListenNotifier.reset();
    ::close(FListenFd);
    FListenFd = -1;
    QFile::remove(FSocketPath);
  }
  if (FLockFd >= 0) LockRange(FLockFd, F_UNLCK, kRunningByte, 1);
}

bool TAppInstances::OpenLockFile() {
  if (!ForceDirectories(QFileInfo(FLockPath).path(), 0700)) return false;
  const QByteArray native = QFile::encodeName(FLockPath);
  const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  FLockFd = fd;
  return true;
}

bool TAppInstances::TakeProfile() { return LockRange(FLockFd, F_WRLCK, kProfileByte, 2); }

bool TAppInstances::OtherIsRunning() const {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kRunningByte;
  fl.l_len = 1;
  if (::fcntl(FLockFd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

TAppInstances::THandOver TAppInstances::TryHandOver(const QStringList& arguments) const {
  sockaddr_un addr;
  if (!SocketAddress(FSocketPath, &addr)) return THandOver::Refused;
  TFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.Get() < 0) return THandOver::Refused;
  QElapsedTimer clock;
  clock.start();
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return THandOver::Refused;  // gone, or its backlog full
    if (!WaitFor(socket.Get(), POLLOUT, clock, kHandOverTimeoutMs)) return THandOver::Refused;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return THandOver::Refused;
  }
  // A stranger that holds the name never gets our files.
  if (!PeerIsUs(socket.Get())) return THandOver::Stranger;
  const QByteArray frame = EncodeCommandLine(arguments);
  for (qsizetype done = 0; done < frame.size();) {
    const ssize_t n = ::send(socket.Get(), frame.constData() + done, size_t(frame.size() - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return THandOver::Refused;
    } else if (!WaitFor(socket.Get(), POLLOUT, clock, kHandOverTimeoutMs)) {
      return THandOver::Refused;
    }
  }
  // The acknowledgement says the files are taken.  Hung up unanswered: the
  // instance is closing or full; no answer in time: it is busy and has the
  // files in its queue.
  char ack[sizeof kAck] = {};
  qsizetype got = 0;
  while (got < qsizetype(sizeof kAck - 1)) {
    if (!WaitFor(socket.Get(), POLLIN, clock, kHandOverTimeoutMs)) return THandOver::Taken;
    const ssize_t n = ::recv(socket.Get(), ack + got, size_t(qsizetype(sizeof kAck - 1) - got), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return THandOver::Refused;
    if (n > 0) got += n;
  }
  return THandOver::Taken;
}

bool TAppInstances::Check(const QStringList& arguments) {
  FResult = TResult::Running;
  const bool locked = OpenLockFile();
  // After the lock file, which makes a missing profile folder.
  const QString folder = InstanceSocketFolder(FAppName, QFileInfo(FLockPath).path());
  FSocketPath = folder.isEmpty() ? QString() : folder + QStringLiteral("/instance");
  if (!locked) {
    // No profile to lock (its folder cannot be made: the start-up says so),
    // or a lock file that is not a plain file: the socket alone decides.
    std::fprintf(stderr, "Unable to lock %s\n", QFile::encodeName(FLockPath).constData());
    if (!FSocketPath.isEmpty() && TryHandOver(arguments) == THandOver::Taken) {
      FResult = TResult::HandedOver;
      return false;
    }
    Listen();
    return true;
  }
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (TakeProfile()) {
      Listen();
      return true;
    }
    // Another instance holds the profile: hand over to it while it runs;
    // wait while it closes.
    if (OtherIsRunning()) {
      const THandOver h = FSocketPath.isEmpty() ? THandOver::Stranger : TryHandOver(arguments);
      if (h == THandOver::Taken) {
        FResult = TResult::HandedOver;
        return false;
      }
      if (h == THandOver::Stranger) break;
    }
    if (clock.elapsed() >= kProfileWaitMs) break;
    QThread::msleep(kRetryMs);
  }
  FResult = TResult::ProfileBusy;
  return false;
}

void TAppInstances::Listen() {
  sockaddr_un addr;
  if (FSocketPath.isEmpty() || !SocketAddress(FSocketPath, &addr)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  // Whoever holds the profile owns the name: a file left there is stale.
  QFile::remove(FSocketPath);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kMaxClients) != 0) {
    ::close(fd);
    return;
  }
  ::chmod(addr.sun_path, 0600);
  FListenFd = fd;
  if (FSpareFd < 0) FSpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  FListenNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(FListenNotifier.get(), &QSocketNotifier::activated, this, &TAppInstances::OnAcceptable);
}

void TAppInstances::OnAcceptable() {
  for (;;) {
    int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && FSpareFd >= 0) {
      // Out of descriptors: the spare one makes room to refuse the client,
      // so that it does not stay queued and wake us for ever.
      ::close(FSpareFd);
      const int refused = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (refused >= 0) ::close(refused);
      FSpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (refused >= 0) continue;
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Not even the spare one: the queued client waits a moment rather
        // than waking this thread at once again.
        FListenNotifier->setEnabled(false);
        QTimer::singleShot(kRetryMs * 5, this, [this] {
          if (FListenNotifier) FListenNotifier->setEnabled(true);
        });
      }
      return;
    }
    if (int(FClients.size()) >= kMaxClients || !PeerIsUs(fd)) {
      ::close(fd);
      continue;
    }
    auto client = std::make_unique<TClient>();
    TClient* c = client.get();
    c->Fd = fd;
    c->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(c->Notifier, &QSocketNotifier::activated, this, [this, c] { OnClientReadable(c); });
    c->Timeout = new QTimer(this);
    c->Timeout->setSingleShot(true);
    connect(c->Timeout, &QTimer::timeout, this, [this, c] { DropClient(c); });
    c->Timeout->start(kClientTimeoutMs);
    FClients.push_back(std::move(client));
  }
}

void TAppInstances::OnClientReadable(TClient* client) {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(client->Fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (client->Buffer.size() + n > kMaxCommandLineBytes) break;
      client->Buffer.append(buf, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      QStringList args;
      if (!DecodeCommandLine(client->Buffer, &args)) return;  // more to come
      ::send(client->Fd, kAck, sizeof kAck - 1, MSG_NOSIGNAL);
      DropClient(client);
      emit CmdLineReceived(args);
      return;
    }
    break;  // hung up, or an error
  }
  QStringList args;
  const bool whole = DecodeCommandLine(client->Buffer, &args);
  DropClient(client);
  if (whole) emit CmdLineReceived(args);
}

void TAppInstances::DropClient(TClient* client) {
  const auto it = std::find_if(FClients.begin(), FClients.end(), [client](const auto& c) { return c.get() == client; });
  if (it == FClients.end()) return;
  std::unique_ptr<TClient> gone = std::move(*it);
  FClients.erase(it);
  // Called from their own signals: they go once the signal has returned.
  gone->Notifier->setEnabled(false);
  gone->Notifier->deleteLater();
  gone->Timeout->stop();
  gone->Timeout->deleteLater();
  ::close(gone->Fd);
}
