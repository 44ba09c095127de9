// The viewer's report of a 10-minute MP3, from the "Quorrel:" message's
// arrival to the last row painted, against the `mediainfo` command on the
// same file (process start included: that is what a user waits for).
// Prints both times and their ratio; the goal is a ratio under 1.5.

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/core/MediaInfoDll.h"
#include "platform/core/Stream.h"
#include "platform/ui/MessageBox.h"
#include "viewer/UnitMain.h"

namespace {

QString gMp3;
TMainForm* gForm = nullptr;

void Send(const QString& text) {
  QByteArray bytes;
  for (QChar c : text) {
    bytes.append(char(c.unicode() & 0xFF));
    bytes.append(char(c.unicode() >> 8));
  }
  TMemoryStream stream(bytes);
  gForm->PipeClient1PipeMessage(gForm->PipeClient1.get(), 1, &stream);
}

void BM_ViewerReport(benchmark::State& state) {
  for (auto _ : state) {
    Send("Quorrel:" + gMp3);
    gForm->InfoList->viewport()->repaint();
    QCoreApplication::processEvents();
  }
  state.counters["rows"] = gForm->InfoList->topLevelItemCount();
}

void BM_MediainfoCommand(benchmark::State& state) {
  for (auto _ : state) {
    QProcess p;
    p.start("mediainfo", {gMp3});
    p.waitForFinished(-1);
    benchmark::DoNotOptimize(p.readAllStandardOutput());
  }
}

BENCHMARK(BM_ViewerReport)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MediainfoCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's real time per iteration for the ratio.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) Times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  EnsureUtf8Locale();
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  benchmark::Initialize(&argc, argv);

  QTemporaryDir dir;
  // A runtime folder of its own: no server to find, nothing else arriving.
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
  gMp3 = dir.filePath("ten-minutes.mp3");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=600", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k",
                          "-metadata", "title=Bench", gMp3});
  if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }

  SetMessageBoxHandler([](const TMessageBoxRequest&) { return TMsgResult::Ok; });
  auto form = std::make_unique<TMainForm>();
  gForm = form.get();
  form->show();
  QCoreApplication::processEvents();

  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double viewer = reporter.Times["BM_ViewerReport"];
  const double command = reporter.Times["BM_MediainfoCommand"];
  if (viewer > 0 && command > 0)
    std::printf("viewer %.2f ms, mediainfo command %.2f ms, ratio %.2f (goal < 1.5)\n", viewer, command,
                viewer / command);
  benchmark::Shutdown();
  return 0;
}
