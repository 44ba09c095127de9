// The names and sockets under the named pipes.

#include "platform/win/PipeSockets.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vvwin::pipes {

namespace {
constexpr int kSendBuffer = 1 << 20;  // headroom for large single messages
constexpr char kFolderName[] = "velvanne-pipes";
}  // namespace

// Gives an empty string when neither the environment nor Qt names a runtime directory, which
// MapPipeName reports as ERROR_BAD_PATHNAME.
std::string FolderPath() {
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) return {};
  return (base + "/" + kFolderName).toStdString();
}

DWORD CheckFolder(const std::string& folder) {
  struct stat st{};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR test
  // below even when it leads to a real directory.
  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  // One group or other permission bit is enough to refuse: 0700 & 077 is 0 and passes, 0750 & 077
  // is 050 and fails.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

DWORD EnsureFolder(const std::string& folder) {
  // An existing folder is no error yet: CheckFolder judges it by the same rules as a new one.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
  return CheckFolder(folder);
}

// For "\\.\pipe\Foo/Bar" serverEnd is 3, the server is ".", the prefix is compared at 4 and the
// name starts at 9, giving the file "foo%2Fbar". The shape is checked before the server, so only a
// well-formed pipe name on another server gives ERROR_BAD_NETPATH.
DWORD MapPipeName(const wchar_t* name, PipePath& out) {
  if (!name) return ERROR_BAD_PATHNAME;
  const QString s = QString::fromWCharArray(name);
  if (!s.startsWith(QLatin1String("\\\\"))) return ERROR_BAD_PATHNAME;
  const qsizetype serverEnd = s.indexOf(QLatin1Char('\\'), 2);
  if (serverEnd < 0) return ERROR_BAD_PATHNAME;
  const QString server = s.mid(2, serverEnd - 2);
  const QString prefix = QStringLiteral("pipe\\");
  if (s.mid(serverEnd + 1, prefix.size()).compare(prefix, Qt::CaseInsensitive) != 0) return ERROR_BAD_PATHNAME;
  if (server != QLatin1String(".")) return ERROR_BAD_NETPATH;
  const QByteArray pipe = s.mid(serverEnd + 1 + prefix.size()).toCaseFolded().toUtf8();
  if (pipe.isEmpty()) return ERROR_BAD_PATHNAME;
  out.Folder = FolderPath();
  if (out.Folder.empty()) return ERROR_BAD_PATHNAME;
  std::string file;
  for (qsizetype i = 0; i < pipe.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(pipe[i]);
    // Escaping '%' itself keeps different names apart: "a/b" becomes "a%2Fb", while a pipe really
    // called "a%2Fb" becomes "a%252fb". Escaping a leading dot keeps "." and ".." from naming
    // directories.
    if (c < 0x20 || c == '/' || c == '%' || c == '\\' || (i == 0 && c == '.')) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      file += hex;
    } else {
      file += static_cast<char>(c);
    }
  }
  out.Socket = out.Folder + "/" + file;
  if (out.Socket.size() >= sizeof(sockaddr_un::sun_path)) {
    // '%' is always escaped above, so "%h" never names an ordinary pipe.
    const QByteArray hash = QCryptographicHash::hash(pipe, QCryptographicHash::Sha256).toHex().left(40);
    // The suffix is 43 characters, so with Linux's 108-byte sun_path and its terminator a folder
    // of up to 64 bytes still fits.
    out.Socket = out.Folder + "/%h" + hash.toStdString();
    if (out.Socket.size() >= sizeof(sockaddr_un::sun_path)) return ERROR_BAD_PATHNAME;
  }
  return ERROR_SUCCESS;
}

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copies the terminator too, so path must be shorter than sun_path; MapPipeName ensures this for
  // the paths it returns.
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

bool PeerIsUs(int fd) {
  ucred c{};
  socklen_t len = sizeof c;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &len) == 0 && c.uid == ::geteuid();
}

DWORD SocketError(int e) {
  switch (e) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN: return ERROR_BROKEN_PIPE;
    case ENOENT:
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EAGAIN: return ERROR_PIPE_BUSY;
    case ENOMEM:
    case ENOBUFS:
    case EMFILE:
    case ENFILE: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
  }
}

int ConnectTo(const std::string& path, DWORD& error) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = SocketError(errno);
    return -1;
  }
  const sockaddr_un a = SocketAddress(path);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // errno is translated before close, which may change it. On this non-blocking socket a full
    // backlog is EAGAIN and so becomes ERROR_PIPE_BUSY.
    error = SocketError(errno);
    ::close(fd);
    return -1;
  }
  if (!PeerIsUs(fd)) {
    error = ERROR_ACCESS_DENIED;
    ::close(fd);
    return -1;
  }
  return fd;
}

void SetSendBuffer(int fd) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer); }

bool PeerHungUp(int fd) {
  // The zero timeout makes this a look without waiting, and no data is consumed. POLLHUP and
  // POLLERR are reported without being asked for.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

}  // namespace vvwin::pipes
