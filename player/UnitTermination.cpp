#include "player/UnitTermination.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {
bool gTerminationRequested = false;
bool gTerminatedOnSignal = false;
QElapsedTimer gCloseClock;  // from the start of the main window's close
}  // namespace

void StartCloseClock() {
  if (!gCloseClock.isValid()) gCloseClock.start();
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
