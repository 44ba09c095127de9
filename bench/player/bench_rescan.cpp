// Re-scanning a playlist against adding the same files, in the real main
// window, in the same run: FILES files of a mixed library (MP3 with a
// 100 KB cover, FLAC, M4A, Ogg Vorbis, Opus, WAV) added as the command
// line's loop adds them, up to the saved list, then the same playlist
// re-scanned (R1Click, which saves when it ends), by turns.  Wall
// time and CPU of each (this process and its MediaInfo worker processes),
// and their ratio; the aim is 1.2 or less.  The re-scan must leave the rows
// as the add made them and the saved playlist must hold them.
//
// Usage: bench_rescan [FILES] [RUNS]   (1,000 files, 3 runs)
#include "WindowBench.h"
#include "bench/BenchCommon.h"
#include "platform/audio/LateLoad.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

QStringList MakeFiles(const QString& folder, int count) {
  QDir().mkpath(folder);
  const QString cover = folder + "/cover.jpg";
  if (!MakeCover100KB(cover)) return {};
  struct TKind {
    const char* Ext;
    QStringList Args;
    bool Cover;
  };
  const TKind kinds[] = {{"mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "4"}, true},
                         {"flac", {"-c:a", "flac"}, false},
                         {"m4a", {"-c:a", "aac", "-b:a", "128k"}, false},
                         {"ogg", {"-c:a", "libvorbis"}, false},
                         {"opus", {"-c:a", "libopus"}, false},
                         {"wav", {"-c:a", "pcm_s16le"}, false}};
  std::vector<std::pair<QString, QByteArray>> bytes;
  for (const TKind& k : kinds) {
    const QString path = folder + "/kind." + k.Ext;
    QStringList args{"-f", "lavfi", "-i", "sine=frequency=400:duration=3"};
    if (k.Cover) args += QStringList{"-i", cover, "-map", "0", "-map", "1", "-c:v", "copy"};
    if (!RunFfmpeg(args + k.Args + QStringList{"-metadata", "title=A Title", "-metadata", "artist=An Artist", path}))
      return {};
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    bytes.emplace_back(k.Ext, f.readAll());
  }
  QStringList paths;
  for (int i = 0; i < count; ++i) {
    const auto& [ext, data] = bytes[size_t(i) % bytes.size()];
    const QString path = folder + QString("/%1.").arg(i, 5, 10, QChar('0')) + ext;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    paths << path;
  }
  return paths;
}

// CPU ms of this process and of its children that have ended.
double CpuMs() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

struct TTimed {
  double Ms = 0, CpuMs = 0;
};

template <typename Fn>
TTimed Time(Fn&& work) {
  const double cpu = CpuMs();
  QElapsedTimer t;
  t.start();
  work();
  TTimed r;
  r.Ms = double(t.nsecsElapsed()) / 1e6;
  // The worker processes are waited for off the window's thread just after.
  QThread::msleep(300);
  r.CpuMs = CpuMs() - cpu;
  return r;
}

QStringList Rows(TMainForm& form) {
  QStringList rows;
  for (int i = 0; i < form.Playlists().SelectedCount(); ++i) {
    const TPlayItem* e = form.Playlists().EntryAt(i);
    rows << QStringList{e->FullFileName(), e->Title(), e->DurationStr(), e->Bitrate(), e->Channels(), e->Codec(),
                        e->SampleRate()}
                .join('|');
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  PrepareWindowBench();
  UseShippedMediaInfoWorker();
  QTemporaryDir music;
  const QStringList paths = MakeFiles(music.path(), count);
  if (paths.size() != count) return 1;
  ::sync();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  cpu_set_t cores;
  CPU_ZERO(&cores);
  sched_getaffinity(0, sizeof cores, &cores);
  std::printf("adding and re-scanning %d files of a mixed library, %d runs, %d cores; load average %.2f\n", count,
              runs, CPU_COUNT(&cores), bench::LoadAverage());
  std::vector<double> timeRatio, cpuRatio;
  for (int run = 1; run <= runs; ++run) {
    TMainFormFixture f;
    TMainForm& form = f.Form();
    WaitFor([&] { return form.Messages().Guard().Shown(); });
    if (run == 1) StartLateLoads();
    // The add's own steps, without the first play the command line's add
    // starts after them: read, rows, save.
    const TTimed add = Time([&] {
      form.Adding().AddPathsInOrder(paths, [] { return false; });
      form.SavePlaylists();
    });
    const QStringList added = Rows(form);
    const TTimed rescan = Time([&] { form.R1Click(); });
    if (form.Playlists().SelectedCount() != count || Rows(form) != added) {
      std::fprintf(stderr, "the re-scan changed the rows\n");
      return 1;
    }
    std::printf("  run %d: add %.0f ms, %.0f ms CPU; re-scan %.0f ms, %.0f ms CPU; re-scan/add time %.2f, CPU %.2f\n",
                run, add.Ms, add.CpuMs, rescan.Ms, rescan.CpuMs, rescan.Ms / add.Ms, rescan.CpuMs / add.CpuMs);
    timeRatio.push_back(rescan.Ms / add.Ms);
    cpuRatio.push_back(rescan.CpuMs / add.CpuMs);
  }
  std::printf("median re-scan/add: time %.2f, CPU %.2f (aim: 1.2 or less)\n", bench::Median(timeRatio),
              bench::Median(cpuRatio));
  return bench::Median(timeRatio) <= 1.2 ? 0 : 2;
}
