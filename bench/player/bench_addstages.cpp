// CPU a file of each stage of adding, on this thread, over the files given
// (or every file of the folders given): the header values, the tags, and
// the whole entry as the adder reads it.  Usage: bench_addstages PATH...
#include "bench/BenchCommon.h"
#include "metadata/UnitTagReader.h"
#include "player/UnitFileAdder.h"
#include "player/UnitHeaderValues.h"
#include "platform/core/HeapTuning.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv) {
  // As the program sets its heap: glibc's own settings cost a file more
  // in page faults than its reading.
  KeepHeapMemory();
  QStringList files;
  for (int i = 1; i < argc; ++i) {
    const QString path = QString::fromLocal8Bit(argv[i]);
    if (!QFileInfo(path).isDir()) {
      files << path;
      continue;
    }
    for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files, QDir::Name)) files << f.absoluteFilePath();
  }
  if (files.isEmpty()) return 2;
  TTagReader tags;
  const auto stage = [&](const char* name, auto fn) {
    const double t0 = bench::Seconds(CLOCK_THREAD_CPUTIME_ID);
    int n = 0;
    for (const QString& f : files) n += fn(f);
    const double cpu = bench::Seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    std::printf("%-14s %7.1f us CPU a file (%d of %lld)\n", name, cpu * 1e6 / double(files.size()), n,
                static_cast<long long>(files.size()));
  };
  for (int round = 0; round < 2; ++round) {
    stage("header values", [](const QString& f) {
      TMediaInfoValues v;
      return int(ReadHeaderAudioValues(f, v));
    });
    stage("tags", [&](const QString& f) { return int(!tags.ReadTags(f)->Title().isEmpty()); });
    stage("whole entry", [&](const QString& f) { return int(ReadAddResult(f, tags).Items.size()); });
  }
  std::printf("load %.1f\n", bench::LoadAverage());
  return 0;
}
