#pragma once
// A file whose every open waits: another process holds a write lease on it.

#include <QFile>
#include <QString>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// A process of its own holding a write lease on the file: every other open
// of it waits until the kernel breaks the lease (45 s here by default).
class TLeaseHolder {
 public:
  explicit TLeaseHolder(const QString& file) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const QByteArray path = QFile::encodeName(file);
    FPid = ::fork();
    if (FPid == 0) {
      ::signal(SIGIO, SIG_IGN);  // the lease-break notice
      const int fd = ::open(path.constData(), O_RDONLY);
      const char ok = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 1 : 0;
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    FHeld = FPid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~TLeaseHolder() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  bool Held() const { return FHeld; }

 private:
  pid_t FPid = -1;
  bool FHeld = false;
};
