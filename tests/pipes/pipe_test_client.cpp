// A second process for the pipe tests: a real client built from the same
// unit, on a Qt event loop as Quorrel's is.
//
//   pipe_test_client [--as-nobody] PIPENAME MODE [ARGS]
//     echo          sends every message back as it came
//     recv N        prints "msg SIZE HASH TEXT" for N messages, then disconnects
//     send SIZE N   writes N messages of SIZE bytes (pattern seed i), waits
//                   until the server has read them, then disconnects
//     stream SIZE   one stream of SIZE bytes (pattern seed 0), then disconnects
//     both SIZE N   writes N messages and reads N at the same time
//     wait          stays until the server goes
// Prints "connected" (or "refused", exit code 2) first and "disconnected"
// when the server went away.  --as-nobody runs as user 65534.

#include "PipeTestData.h"
#include "pipes/Pipes.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Describe(TStream* stream) {
  stream->SetPosition(0);
  const QByteArray bytes = stream->ReadBytes(stream->Size());
  std::string text = "-";
  if (bytes.size() < 400 && bytes.size() % 2 == 0 && !bytes.isEmpty())
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2).toStdString();
  return "msg " + std::to_string(bytes.size()) + " " + HashOf(bytes.constData(), static_cast<size_t>(bytes.size())) +
         " " + text;
}

}  // namespace

int main(int argc, char** argv) {
  int a = 1;
  if (a < argc && std::strcmp(argv[a], "--as-nobody") == 0) {
    ++a;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      Say("setuid failed");
      return 4;
    }
  }
  if (argc - a < 2) {
    Say("usage: pipe_test_client [--as-nobody] PIPENAME MODE [ARGS]");
    return 4;
  }
  const QString name = QString::fromLocal8Bit(argv[a]);
  const std::string mode = argv[a + 1];
  const long arg1 = argc - a > 2 ? std::atol(argv[a + 2]) : 0;
  const long arg2 = argc - a > 3 ? std::atol(argv[a + 3]) : 0;

  QCoreApplication app(argc, argv);
  AttachQtEventLoop();
  auto client = TPipeClient::CreateUnowned();
  client->SetPipeName(name);

  long received = 0, sent = 0;
  bool allSent = false;
  auto finish = [&] {
    client->Disconnect();
    QCoreApplication::quit();
  };
  client->OnPipeDisconnect = [&](TPipeComponent*, HPIPE) {
    Say("disconnected");
    QCoreApplication::quit();
  };
  client->OnPipeError = [&](TPipeComponent*, HPIPE, TPipeContext, int32_t code) {
    Say("error " + std::to_string(code));
  };
  client->OnPipeSent = [&](TPipeComponent*, HPIPE, uint32_t) {
    if (mode == "both" && ++sent == arg2) allSent = true;
    if (mode == "both" && allSent && received == arg2) QTimer::singleShot(0, finish);
  };
  client->OnPipeMessage = [&](TPipeComponent*, HPIPE, TStream* stream) {
    ++received;
    if (mode == "echo") {
      const QByteArray bytes = stream->ReadBytes(stream->Size());
      client->Write(bytes.constData(), static_cast<int32_t>(bytes.size()));
    } else if (mode == "recv") {
      Say(Describe(stream));
      if (received == arg1) QTimer::singleShot(0, finish);
    } else if (mode == "both") {
      const auto expect = PatternBytes(static_cast<size_t>(arg1), static_cast<uint32_t>(received - 1));
      const QByteArray got = stream->ReadBytes(stream->Size());
      if (got != QByteArray(expect.data(), static_cast<qsizetype>(expect.size()))) Say("mismatch");
      if (allSent && received == arg2) QTimer::singleShot(0, finish);
    }
  };

  if (!client->Connect(2000, true) || !client->Connected()) {
    Say("refused");
    return 2;
  }
  Say("connected");

  if (mode == "send") {
    for (long i = 0; i < arg2; ++i) {
      const auto data = PatternBytes(static_cast<size_t>(arg1), static_cast<uint32_t>(i));
      client->Write(data.data(), static_cast<int32_t>(data.size()));
    }
    client->FlushPipeBuffers();
    Say("sent");
    client->Disconnect();
    return 0;
  }
  if (mode == "stream") {
    const auto data = PatternBytes(static_cast<size_t>(arg1), 0);
    TMemoryStream stream(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    Say(client->SendStream(&stream) ? "streamed" : "stream failed");
    client->Disconnect();
    return 0;
  }
  if (mode == "both") {
    for (long i = 0; i < arg2; ++i) {
      const auto data = PatternBytes(static_cast<size_t>(arg1), static_cast<uint32_t>(i));
      client->Write(data.data(), static_cast<int32_t>(data.size()));
    }
  }
  const int rc = app.exec();
  if (mode == "both") Say("got " + std::to_string(received) + " sent " + std::to_string(sent));
  client.reset();
  return rc;
}
