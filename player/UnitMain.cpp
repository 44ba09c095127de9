#include "player/UnitMain.h"

#include "player/UnitLastFMToolLauncher.h"
#include "player/UnitLyricDownloader.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitSettingsKeys.h"
#include "player/UnitSubProcessLauncher.h"
#include "metadata/UnitArtworkReader.h"
#include "metadata/UnitTagReader.h"
#include "metadata/UnitTagWriter.h"

#include <QCloseEvent>
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

TMainForm* MainForm = nullptr;

namespace {
bool gTerminationRequested = false;
bool gTerminatedOnSignal = false;
QElapsedTimer gCloseClock;  // from the start of the main window's close
}

void ReportCloseTime() {
  // Test and benchmark seam, beside the start-up marks.
  if (!gCloseClock.isValid() || !qEnvironmentVariableIsSet("VELVANNE_STARTUP_MARK")) return;
  std::fprintf(stderr, "closed after %lld ms\n", static_cast<long long>(gCloseClock.elapsed()));
  std::fflush(stderr);
}

void TerminateOnSignal() { gTerminatedOnSignal = true; }
bool TerminatedOnSignal() { return gTerminatedOnSignal; }

void TerminateApplication() {
  if (gTerminationRequested) return;
  gTerminationRequested = true;
  // Taken when the message loop next runs, as a quit before exec() is lost.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

bool TerminationRequested() { return gTerminationRequested; }

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("..."));
  MainForm = this;
  SetProfileBoxParent(this);
  BuildLayout();
  FormCreate();
}

TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  for (const QPointer<QObject>& filter : FFormFilters) delete filter.data();
  FFormFilters.clear();
  FormDestroy();
  if (MainForm == this) {
    MainForm = nullptr;
    SetProfileBoxParent(nullptr);
  }
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (FMessageGuard.BeginShow()) FormShow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!gCloseClock.isValid()) gCloseClock.start();
  if (FMessageGuard.BeginClose()) {
    emit Closing();
    FormClose();
    emit Closed();
  }
  event->accept();
}
