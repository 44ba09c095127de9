// Quorrel's main block: one window, shown on the taskbar, until it closes.

#include <QApplication>
#include <QElapsedTimer>
#include <csignal>
#include <cstdio>

#include "platform/core/HeapTuning.h"
#include "platform/core/MediaInfoDll.h"
#include "viewer/UnitMain.h"

int main(int argc, char** argv) {
  QElapsedTimer startTime;
  startTime.start();
  KeepHeapMemory();
  // Before anything reaches MediaInfo: it opens non-ASCII paths only then.
  EnsureUtf8Locale();
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorrel"));
  TMainForm form;
  MainForm = &form;
  // Benchmark seam: the report is up once its rows have been painted.
  if (qEnvironmentVariableIsSet("QUORREL_REPORT_MARK"))
    QObject::connect(&form, &TMainForm::ReportShown, [&startTime] {
      std::fprintf(stderr, "report shown after %lld ms\n", static_cast<long long>(startTime.elapsed()));
      std::fflush(stderr);
    });
  // A file named on the command line is shown at once, as one from the pipe.
  const QStringList args = QCoreApplication::arguments();
  if (args.size() > 1) {
    form.LoadMediaReport(args.at(1));
    form.FilePathEdit->setText(args.at(1));
  }
  form.show();
  return QApplication::exec();
}
