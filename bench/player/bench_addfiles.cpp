// How soon the window answers while it adds files: the real main window
// runs the command line's add loop over FILES MP3s with 100 KB covers, and
// a 1 ms timer on the main thread takes the longest time between two of its
// firings, that is the longest the window went without handling its input.
// The anchor, in the same run: the same timer while the same window idles
// for as long (what the machine and the event loop give without any work).
// The aim is 100 ms at most.
//
// Usage: bench_addfiles [FILES] [RUNS]   (3,000 files, 3 runs)
#include "WindowBench.h"
#include "bench/BenchCommon.h"
#include "platform/audio/LateLoad.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// A few kinds of tagged MP3 with one 100 KB cover, copied to count files.
QStringList MakeFiles(const QString& folder, int count) {
  QDir().mkpath(folder);
  const QString cover = folder + "/cover.jpg";
  if (!MakeCover100KB(cover)) return {};
  const QStringList kinds[] = {{"-b:a", "128k"}, {"-b:a", "64k", "-ac", "1"}, {"-q:a", "4", "-ar", "48000"}};
  std::vector<QByteArray> bytes;
  for (const QStringList& kind : kinds) {
    const QString path = folder + QString("/kind%1.mp3").arg(bytes.size());
    if (!RunFfmpeg(QStringList{"-f", "lavfi", "-i", QString("sine=frequency=%1:duration=3").arg(300 + 50 * bytes.size()),
                         "-i", cover, "-map", "0", "-map", "1", "-c:a", "libmp3lame"} +
             kind +
             QStringList{"-c:v", "copy", "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)", "-metadata",
                         QString("title=Title %1").arg(bytes.size()), "-metadata", "artist=An Artist", "-metadata",
                         "album=An Album", path}))
      return {};
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    bytes.push_back(f.readAll());
  }
  QStringList paths;
  for (int i = 0; i < count; ++i) {
    const QString path = folder + QString("/%1.mp3").arg(i, 5, 10, QChar('0'));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes[size_t(i) % bytes.size()]);
    paths << path;
  }
  return paths;
}

// The gaps between the firings of a 1 ms timer while work runs; ms.
struct TGaps {
  double Longest = 0;
  double LongestAt = 0;  // ms from the start
  int Over100 = 0;
};

template <typename Fn>
TGaps MeasureGaps(Fn&& work) {
  TGaps gaps;
  QElapsedTimer clock, sinceBeat;
  auto note = [&] {
    const double gap = double(sinceBeat.nsecsElapsed()) / 1e6;
    if (gap > gaps.Longest) {
      gaps.Longest = gap;
      gaps.LongestAt = double(clock.nsecsElapsed()) / 1e6 - gap;
    }
    if (gap > 100) ++gaps.Over100;
    sinceBeat.restart();
  };
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&beat, &QTimer::timeout, note);
  beat.start(1);
  clock.start();
  sinceBeat.start();
  work();
  note();
  return gaps;
}

void Idle(qint64 ms) {
  QEventLoop loop;
  QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  PrepareWindowBench();
  UseShippedMediaInfoWorker();
  QTemporaryDir music;
  const QStringList paths = MakeFiles(music.path(), count);
  if (paths.size() != count) return 1;
  // Written out before timing: the list's save waits in fsync behind the
  // writeback of hundreds of megabytes of fresh copies otherwise.
  ::sync();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("adding %d MP3s with 100 KB covers on the command line's loop, %d runs; load average %.2f\n", count,
              runs, bench::LoadAverage());
  std::vector<double> adding, idle, addMs;
  for (int run = 1; run <= runs; ++run) {
    TMainFormFixture f;
    TMainForm& form = f.Form();
    WaitFor([&] { return form.Messages().Guard().Shown(); });
    // As the program does once its window has painted: FFmpeg and libcurl
    // load in the background, not on the first play at the end of the add.
    if (run == 1) StartLateLoads();
    QElapsedTimer t;
    t.start();
    const TGaps add = MeasureGaps([&] { form.Adding().RunAddLoop(paths, false); });
    const qint64 ms = t.elapsed();
    if (form.Playlists().SelectedCount() != count) {
      std::fprintf(stderr, "%d rows added of %d\n", form.Playlists().SelectedCount(), count);
      return 1;
    }
    const TGaps still = MeasureGaps([&] { Idle(ms); });
    std::printf("  run %d: added in %lld ms; longest gap %.1f ms (at %.0f ms), %d gaps over 100 ms;"
                " idle window: longest gap %.1f ms; ratio %.2fx\n",
                run, (long long)ms, add.Longest, add.LongestAt, add.Over100, still.Longest,
                add.Longest / std::max(still.Longest, 0.1));
    adding.push_back(add.Longest);
    idle.push_back(still.Longest);
    addMs.push_back(double(ms));
  }
  std::printf("median: longest gap while adding %.1f ms (aim: 100 ms), idle %.1f ms, ratio %.2fx; add %.0f ms\n",
              bench::Median(adding), bench::Median(idle), bench::Median(adding) / std::max(bench::Median(idle), 0.1),
              bench::Median(addMs));
  return bench::Median(adding) <= 100 ? 0 : 2;
}
