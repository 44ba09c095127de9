/*
 * Gives every viewer test a fresh main window inside one shared QApplication, plus fixtures, pipe
 * traffic and answers for modal dialogs. ViewerTest::SetUp calls EnsureApp before it builds the
 * form, and TearDown undoes the hooks that point back into the test. A modal dialog blocks the
 * code that opens it, so WhenModal must be armed first; its timer then fires inside the dialog's
 * own event loop. The pipe helpers drive a child process through its standard input and wait for
 * words on its standard output.
 */
#include "ViewerTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/MediaInfoDll.h"
#include "platform/core/Stream.h"
#include "viewer/UnitMain.h"

namespace viewertest {

namespace {
std::unique_ptr<QApplication> gApp;

// Qt's globals made after the application (input devices, ...) are gone by
// the time static destructors run, so the application goes first.
class TAppEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { gApp.reset(); }
};
// gtest owns the environment.
[[maybe_unused]] const auto* gAppEnvironment = ::testing::AddGlobalTestEnvironment(new TAppEnvironment);

// A test stuck in a modal loop or a wait names itself and ends the program,
// so that CI shows which one it was instead of a bare time-out.
class TWatchdog : public ::testing::EmptyTestEventListener {
 public:
  static constexpr int kLimitSeconds = 60;
  TWatchdog() {
    std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::lock_guard<std::mutex> lock(FLock);
        // An empty name means that no test is running. The thread looks once a second, so a stuck
        // test ends about 60 to 61 seconds after its start.
        if (FName.empty() || std::chrono::steady_clock::now() - FStart < std::chrono::seconds(kLimitSeconds)) continue;
        std::fprintf(stderr, "watchdog: %s is stuck\n", FName.c_str());
        std::abort();
      }
    }).detach();
  }
  // gtest calls this before it constructs the fixture, so the limit covers SetUp, the body and
  // TearDown together, including media files made on first use.
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard<std::mutex> lock(FLock);
    FName = std::string(info.test_suite_name()) + "." + info.name();
    FStart = std::chrono::steady_clock::now();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(FLock);
    FName.clear();
  }

 private:
  std::mutex FLock;
  std::string FName;
  std::chrono::steady_clock::time_point FStart;
};

// gtest owns the listener.
[[maybe_unused]] const bool gWatchdog = (::testing::UnitTest::GetInstance()->listeners().Append(new TWatchdog), true);
}  // namespace

void EnsureApp() {
  static int argc = 1;
  static char name[] = "test_viewer";
  // QApplication keeps references to argc and argv, so they must outlive this call.
  static char* argv[] = {name, nullptr};
  if (gApp) return;
  static QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  EnsureUtf8Locale();
  gApp = std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName("Quorrel");
}

// Waits without a time limit, so only the watchdog ends a program that hangs. The checks are not
// fatal: after a failure the caller still gets whatever output there was.
QByteArray Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(-1)) << program.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

QString Fixtures() {
  static QTemporaryDir dir;
  return dir.path();
}

QString Mp3Fixture() {
  // The static runs ffmpeg on the first call only. A failed run is not repeated; later callers get
  // the same path.
  static const QString path = [] {
    const QString p = Fixtures() + "/tone.mp3";
    Run("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                   "-metadata", QString::fromUtf8("title=Tést: a;b"), "-metadata", "date=2024-01-02 10:11:12",
                   "-c:a", "libmp3lame", "-b:a", "128k", p});
    return p;
  }();
  return path;
}

QString WavFixture() {
  static const QString path = [] {
    const QString p = Fixtures() + "/tone.wav";
    Run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", p, "synth", "1", "sine", "440"});
    return p;
  }();
  return path;
}

QString Utf8NamedFixture() {
  static const QString path = [] {
    const QString p = Fixtures() + QString::fromUtf8("/Ünïcødé – tône.mp3");
    QFile::copy(Mp3Fixture(), p);
    return p;
  }();
  return path;
}

// The name stops at the first colon, so "Recorded date   : 2024-01-02 10:11:12" gives "Recorded
// date" and " 2024-01-02 10:11:12", leading space kept. A line without a colon, such as a section
// heading, becomes a name with an empty value.
TRows MediainfoCommandRows(const QString& path) {
  TRows rows;
  const QString out = QString::fromUtf8(Run("mediainfo", {path}));
  // "Name<padding>: value"; the name holds no colon.
  static const QRegularExpression field("^([^:]*?) *:(.*)$");
  for (const QString& line : out.split('\n')) {
    if (line.isEmpty()) continue;
    const auto m = field.match(line);
    if (m.hasMatch())
      rows.append({m.captured(1), m.captured(2)});
    else
      rows.append({line, QString()});
  }
  return rows;
}

TRows Rows(const TMainForm& form) {
  TRows rows;
  for (int i = 0; i < form.InfoList->topLevelItemCount(); ++i)
    rows.append({form.InfoList->topLevelItem(i)->text(0), form.InfoList->topLevelItem(i)->text(1)});
  return rows;
}

void SendMessage(TMainForm& form, const QString& text, const QByteArray& extra) {
  QByteArray bytes;
  for (QChar c : text) {
    // Low byte first: U+2013 becomes 13 20. No terminator is added; a test that wants one passes
    // it in extra.
    bytes.append(char(c.unicode() & 0xFF));
    bytes.append(char(c.unicode() >> 8));
  }
  TMemoryStream stream(bytes + extra);
  stream.Seek(0, soEnd);  // the handler reads from the start itself
  form.PipeClient1PipeMessage(form.PipeClient1.get(), 1, &stream);
}

// Returns at once. What act captures by reference must stay alive until it has run or
// CancelModalAnswers() has dropped it.
void WhenModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer(qApp);
  timer->setObjectName("WhenModal");
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    // Stopped before act runs, because act may enter another event loop in which the timer would
    // fire again.
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start();
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    // done() is asked before the clock, so a condition that already holds succeeds even with ms at
    // 0.
    if (t.elapsed() > ms) return false;
    QTest::qWait(5);
  }
  return true;
}

#ifdef VIEWER_PIPE_SERVER
std::unique_ptr<QProcess> StartPipeServer(const QStringList& messages) {
  auto server = std::make_unique<QProcess>();
  server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server->start(VIEWER_PIPE_SERVER, QStringList{"VelvannePipe"} + messages);
  // Output can arrive in pieces, so it is gathered until the word is complete. Each wait has its
  // own 10 seconds; on failure the result is null and the caller must check it.
  QByteArray out;
  while (!out.contains("ready")) {
    if (!server->waitForReadyRead(10000)) {
      ADD_FAILURE() << "the pipe server did not come up";
      return nullptr;
    }
    out += server->readAllStandardOutput();
  }
  return server;
}
#endif

void ServerSends(QProcess& server, const QString& message) {
  server.write(message.toUtf8() + "\n");
  QByteArray out;
  // These waits also push out the queued message, but run no event loop: the window handles what
  // it receives only once the test pumps events.
  while (!out.contains("sent")) {
    if (!server.waitForReadyRead(10000)) {
      ADD_FAILURE() << "the pipe server did not send " << message.toStdString();
      return;
    }
    out += server.readAllStandardOutput();
  }
}

void StopPipeServer(QProcess& server) {
  // End of input asks the server to finish by itself; it is killed only after 5 seconds.
  server.closeWriteChannel();
  if (!server.waitForFinished(5000)) {
    server.kill();
    server.waitForFinished(2000);
  }
}

std::vector<std::string> Printable(const TRows& rows) {
  std::vector<std::string> out;
  for (const auto& [f, v] : rows) out.push_back((f + "|" + v).toStdString());
  return out;
}

void ViewerTest::SetUp() {
  EnsureApp();
  // The handler captures this, so TearDown has to remove it before the fixture is destroyed.
  SetTerminateHandler([this] { ++Terminations; });
  Form = std::make_unique<TMainForm>();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
}

void CancelModalAnswers() {
  for (QTimer* t : qApp->findChildren<QTimer*>("WhenModal")) {
    t->stop();
    t->deleteLater();
  }
}

void ViewerTest::TearDown() {
  CancelModalAnswers();  // an answer nobody asked for must not answer the next test's dialog
  // The form goes while the terminate handler and the box recorder are still in place, so whatever
  // closing it triggers is still counted or answered.
  Form.reset();
  SetTerminateHandler(nullptr);
}

void AnswerFileDialog(QWidget* modal, const QString& fileName, const QString& nameFilter) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  ASSERT_TRUE(dialog) << "no file dialog";
  // The filter comes before the name, since choosing one in a save dialog can rewrite the
  // extension already typed.
  if (!nameFilter.isEmpty()) dialog->selectNameFilter(nameFilter);
  // selectFile() leaves a focused name edit alone, so type into it.
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(name);
  name->setText(fileName);
  // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the file
  // dialog's own checks still run.
  static_cast<QDialog*>(dialog)->accept();
  if (dialog->isVisible()) dialog->reject();  // refused (for instance a missing file)
}

TBoxRecorder::TBoxRecorder() {
  SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
    Boxes.append(r);
    // OnBox runs before Answer is read, so it can change the reply to this very box. A box with
    // only an Ok button gets Ok even when Answer is No.
    if (OnBox) OnBox(r);
    return r.Buttons == TMsgButtons::Ok ? TMsgResult::Ok : Answer;
  });
}

TBoxRecorder::~TBoxRecorder() { SetMessageBoxHandler(nullptr); }

}  // namespace viewertest
