// A second process for the viewer's tests: a pipe server that talks as
// Velvanne does.
//
//   viewer_pipe_server PIPENAME [MESSAGE ...]
// On every client connection it broadcasts the MESSAGE arguments in order,
// as separate messages; afterwards every line read from standard input is
// broadcast as one message.  Messages are UTF-16LE without terminator.
// Prints "ready" once clients can connect, "client" for each connection,
// "sent" after each broadcast of a line; ends when standard input closes.

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "pipes/Pipes.h"

namespace {

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

bool Broadcast(TPipeServer& server, const QString& text) {
  return server.Broadcast(text.utf16(), static_cast<int32_t>(text.size() * 2));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    Say("usage: viewer_pipe_server PIPENAME [MESSAGE ...]");
    return 4;
  }
  if (!AttachQtEventLoop()) return 4;
  const QStringList args = QCoreApplication::arguments();
  const QString name = args.at(1);
  const QStringList onConnect = args.mid(2);

  auto server = TPipeServer::CreateUnowned();
  server->SetPipeName(name);
  server->OnPipeConnect = [&](TPipeComponent*, HPIPE) {
    Say("client");
    for (const QString& m : onConnect) Broadcast(*server, m);
  };
  server->SetActive(true);

  // The listener makes its first instance on its own thread.
  const std::string socket = NamedPipeSocketPath((resPipeLocalPrefix + name).toStdWString().c_str());
  QTimer ready;
  QObject::connect(&ready, &QTimer::timeout, [&] {
    if (::access(socket.c_str(), F_OK) != 0) return;
    ready.stop();
    Say("ready");
  });
  ready.start(5);

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      const QString line = QString::fromUtf8(pending.data(), static_cast<qsizetype>(eol));
      pending.erase(0, eol + 1);
      Broadcast(*server, line);
      Say("sent");
    }
  });
  const int rc = QCoreApplication::exec();
  server->SetActive(false);
  return rc;
}
