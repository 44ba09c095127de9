/*
 * Builds the main window and its companion forms inside the test process, on a profile of their
 * own. The constructor points the environment and the program folder at the throw-away install,
 * lets the test fill the profile, and only then creates the forms. Closing and reopening reuse
 * that install, so what one window saved is there for the next. The free functions pump events,
 * handle files and measure captions.
 */
#include "MainFormFixture.h"

#include "player/UnitAbout.h"
#include "player/UnitEQ.h"
#include "player/UnitSettings.h"
#include "player/UnitLog.h"
#include "player/UtilFuncs.h"
#include "platform/win/Windows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextLayout>

QApplication* TestApp() {
  // QApplication keeps references to argc and argv for its whole life, so they are static; the
  // application itself is never deleted.
  static int argc = 1;
  static char arg0[] = "velvanne-test";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    EnsureMessageQueue();
    AttachQtEventLoop();
    QApplication::setApplicationName("Velvanne");
    return a;
  }();
  return app;
}

TMainFormFixture::TMainFormFixture(std::function<void(const QString&)> prepareProfile, bool storedPage)
    : FStoredPage(storedPage) {
  TestApp();
  qputenv("XDG_CONFIG_HOME", FInstall.Config().toUtf8());
  qputenv("XDG_RUNTIME_DIR", FInstall.Runtime().toUtf8());
  SetProgramFolder(FInstall.Bin());
  QDir().mkpath(Profile());
  if (prepareProfile) prepareProfile(Profile());
  CreateForms();
}

void TMainFormFixture::Reopen() {
  CloseForm();
  CreateForms();
}

void TMainFormFixture::CreateForms() {
  // In the program's order: settings before the log, the equaliser last.
  FForm = std::make_unique<TMainForm>();
  // Each global form pointer is set as soon as its form exists, before the next form is
  // constructed.
  FSettings = std::make_unique<TSettingsForm>(FForm.get(), &FForm->Hosts());
  SettingsForm = FSettings.get();
  FLog = std::make_unique<TLogForm>(FForm.get());
  LogForm = FLog.get();
  FAbout = std::make_unique<TAboutForm>(FForm.get(), &FForm->Hosts());
  AboutForm = FAbout.get();
  FEQ = std::make_unique<TEQForm>(FForm.get(), &FForm->Hosts());
  EQForm = FEQ.get();
  FForm->show();
  if (!FStoredPage) FForm->MusicViewClick();
}

TMainFormFixture::~TMainFormFixture() { CloseForm(); }

QString TMainFormFixture::Profile() const { return FInstall.Config() + "/Velvanne/"; }

// The window is closed while the other forms and their globals still exist; then the forms go in
// reverse order of creation, each global cleared before its object is destroyed. A second call
// finds FForm empty and returns, so the destructor may follow an explicit close.
void TMainFormFixture::CloseForm() {
  if (!FForm) return;
  FForm->close();
  EQForm = nullptr;
  FEQ.reset();
  AboutForm = nullptr;
  FAbout.reset();
  LogForm = nullptr;
  FLog.reset();
  SettingsForm = nullptr;
  FSettings.reset();
  FForm.reset();
}

QStringList TMainFormFixture::LogLines() const {
  return FLog ? FLog->LogList->toPlainText().split('\n', Qt::SkipEmptyParts) : QStringList();
}

bool WaitFor(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  // The condition is tested before the time, so one that already holds returns true without
  // running any events.
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    ProcessPendingMessages();
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

bool TailDrawnLast(const QString& caption, const QString& tail) {
  if (!caption.endsWith(tail)) return false;
  QTextLayout layout(caption, QApplication::font());
  QTextOption option;
  option.setTextDirection(Qt::LayoutDirectionAuto);
  layout.setTextOption(option);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  // For the caption "Song - Velvanne" and the tail " - Velvanne", start is 15 - 11 = 4, and cursor
  // positions 0 to 3 must not lie right of position 4. Half a pixel is allowed for rounding.
  const int start = int(caption.size() - tail.size());
  const qreal tailLeft = line.cursorToX(start);
  for (int i = 0; i < start; ++i)
    if (line.cursorToX(i) > tailLeft + 0.5) return false;
  return true;
}
