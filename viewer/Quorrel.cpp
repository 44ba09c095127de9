// Quorrel's main block: one window, shown on the taskbar, until it closes.

#include <QApplication>
#include <csignal>

#include "platform/core/HeapTuning.h"
#include "platform/core/MediaInfoDll.h"
#include "viewer/UnitMain.h"

int main(int argc, char** argv) {
  KeepHeapMemory();
  // Before anything reaches MediaInfo: it opens non-ASCII paths only then.
  EnsureUtf8Locale();
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorrel"));
  TMainForm form;
  MainForm = &form;
  form.show();
  return QApplication::exec();
}
