// Quorrel's main block: one window, shown on the taskbar, until it closes.

#include <QApplication>
#include <QElapsedTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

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
  // The library and a named file's report are read while the window library
  // starts: neither needs the other.
  const QString named = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  std::future<std::optional<QString>> prepared = std::async(std::launch::async, [named] {
    MediaInfoDLL_Load();
    return named.isEmpty() ? std::nullopt : TMainForm::ReportOf(named);
  });
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorrel"));
  TMainForm form;
  MainForm = &form;
  // Benchmark seam: the report is up once its rows have been painted.  With
  // "exit" the process ends there, so that the parent's wait counts the CPU
  // of every thread, the ones already ended too.
  if (qEnvironmentVariableIsSet("QUORREL_REPORT_MARK"))
    QObject::connect(&form, &TMainForm::ReportShown, [&startTime] {
      std::fprintf(stderr, "report shown after %lld ms\n", static_cast<long long>(startTime.elapsed()));
      std::fflush(stderr);
      if (qgetenv("QUORREL_REPORT_MARK") == "exit") std::_Exit(0);
    });
  // A file named on the command line is shown at once, as one from the pipe.
  const std::optional<QString> report = prepared.get();
  if (!named.isEmpty()) {
    form.ShowPreparedReport(named, report);
    form.FilePathEdit->setText(named);
  }
  form.show();
  return QApplication::exec();
}
