/*
 * Lets two instances on one profile meet: the first Check returns true and takes the socket, a
 * later one hands its arguments over and returns false. The receiver announces them by the
 * CmdLineReceived signal, which needs its thread's event loop to run. Each socket test sets
 * XDG_RUNTIME_DIR to a fresh folder, so that it meets no instance from elsewhere.
 */
#include "platform/ui/AppInstances.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {
// QCoreApplication keeps references to argc and argv, so both are static. A process may have only
// one application object, hence the reuse of an existing one.
QCoreApplication* App() {
  static int argc = 1;
  static char arg0[] = "test";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                             : new QCoreApplication(argc, argv);
  return app;
}
}  // namespace

TEST(AppInstances, SecondStartHandsItsArgumentsOver) {
  App();
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  QTemporaryDir profile;
  TAppInstances first("Velvanne", profile.path());
  ASSERT_TRUE(first.Check({}));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(first.SocketPath()).constData(), &st), 0);
  ::stat(QFile::encodeName(QFileInfo(first.SocketPath()).path()).constData(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  QStringList received;
  QObject::connect(&first, &TAppInstances::CmdLineReceived, [&](const QStringList& a) { received = a; });
  // Starts as true, so that the check below passes only if Check returned false.
  bool secondIsPrimary = true;
  // A thread of its own, because first receives only while this thread processes events.
  std::thread second([&] {
    TAppInstances other("Velvanne", profile.path());
    secondIsPrimary = other.Check({"/music/a b.mp3", QString::fromUtf8("/music/ä.flac")});
  });
  QElapsedTimer t;
  t.start();
  while (received.isEmpty() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The join also makes secondIsPrimary ready to read here.
  second.join();
  EXPECT_FALSE(secondIsPrimary);
  EXPECT_EQ(received, QStringList({"/music/a b.mp3", QString::fromUtf8("/music/ä.flac")}));
}

TEST(AppInstances, StaleSocketIsTakenOver) {
  App();
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  QTemporaryDir profile;
  QString socketPath;
  {
    TAppInstances gone("Velvanne", profile.path());
    ASSERT_TRUE(gone.Check({}));
    socketPath = gone.SocketPath();
  }
  // A leftover file with nobody listening.
  TAppInstances next("Velvanne", profile.path());
  QFile leftover(socketPath);
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  leftover.close();
  EXPECT_TRUE(next.Check({"x"}));
}

TEST(AppInstances, CommandLineFraming) {
  // 70000 characters are more than a 16-bit length could hold, and the empty argument must not
  // vanish.
  const QStringList args = {"", "a", QString(70000, 'x')};
  const QByteArray bytes = EncodeCommandLine(args);
  QStringList out;
  EXPECT_FALSE(DecodeCommandLine(bytes.left(bytes.size() - 1), &out));
  EXPECT_TRUE(DecodeCommandLine(bytes, &out));
  EXPECT_EQ(out, args);
}
