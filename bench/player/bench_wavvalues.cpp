// CPU a file of reading adding's technical values from a WAV's own headers,
// against libmediainfo reading the same six values (its full parse, as the
// add's worker does), on the same thread, by turns, over the add
// benchmark's WAV kinds.
//
// Usage: bench_wavvalues [ROUNDS]   (200 rounds of each kind)
#include "bench/BenchCommon.h"
#include "platform/core/MediaInfoDll.h"
#include "player/UnitHeaderValues.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

namespace {

// False when ffmpeg does not start, runs past 120 seconds or exits with an error. The -y lets each
// kind overwrite the file of the one before.
bool Ffmpeg(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
  return p.waitForFinished(120000) && p.exitCode() == 0;
}

// Mean CPU seconds of one read. Making and deleting the handle is inside the loop, so that cost
// counts; work on threads other than the caller's does not.
double MediaInfoCpu(const QString& file, int rounds) {
  const double start = bench::Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < rounds; ++i) {
    MediaInfoHandle h = MediaInfo_New();
    MediaInfo_Option(h, "Legacy", "1");
    MediaInfo_Option(h, "Complete", "1");
    MediaInfo_Open(h, file);
    for (const char* p : {"Duration/String3", "BitRate/String", "Channel(s)/String", "Codec/String", "SamplingRate",
                          "Format"})
      MediaInfo_Get(h, MediaInfo_Stream_Audio, 0, p);
    MediaInfo_Close(h);
    MediaInfo_Delete(h);
  }
  return (bench::Seconds(CLOCK_THREAD_CPUTIME_ID) - start) / rounds;
}

// The values start fresh each round, and handled keeps the last round's answer.
double OursCpu(const QString& file, int rounds, bool& handled) {
  const double start = bench::Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < rounds; ++i) {
    TMediaInfoValues v;
    handled = ReadHeaderValues(file, v);
  }
  return (bench::Seconds(CLOCK_THREAD_CPUTIME_ID) - start) / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Text that is no number gives 0 from atoi; the lower bound turns it into 1, so at least one
  // round is asked for.
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  if (!MediaInfoDLL_Load()) return 1;
  QTemporaryDir dir;
  const std::pair<const char*, QStringList> kinds[] = {
      {"s16 stereo 44.1 kHz", {"-c:a", "pcm_s16le", "-ac", "2"}},
      {"s24 mono 48 kHz", {"-c:a", "pcm_s24le", "-ar", "48000"}},
      {"s16 mono 22.05 kHz", {"-c:a", "pcm_s16le", "-ar", "22050"}},
      {"s24 6 ch 96 kHz, RF64", {"-c:a", "pcm_s24le", "-ac", "6", "-ar", "96000", "-rf64", "always"}},
  };
  std::printf("kind | ours us | MediaInfo us | ours/MediaInfo (load %.1f)\n", bench::LoadAverage());
  for (const auto& [name, args] : kinds) {
    const QString file = dir.filePath("k.wav");
    if (!Ffmpeg(QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=3"} + args + QStringList{file}))
      return 1;
    bool handled = false;
    // Unmeasured reads by both sides, so that first-use costs and a cold file cache fall on
    // neither.
    OursCpu(file, 5, handled);
    MediaInfoCpu(file, 5);
    double ours = 0, theirs = 0;
    for (int turn = 0; turn < 4; ++turn) {
      // The added 1 keeps a turn from being empty when rounds is below 4: 200 rounds give 51 a
      // turn, 204 in all.
      ours += OursCpu(file, rounds / 4 + 1, handled);
      theirs += MediaInfoCpu(file, rounds / 4 + 1);
    }
    // Each sum holds four means in seconds, hence the division by 4 and the 1e6 for microseconds.
    // The ratio can use the sums as they are.
    std::printf("%s | %.1f | %.1f | %.3f%s\n", name, ours / 4 * 1e6, theirs / 4 * 1e6, ours / theirs,
                handled ? "" : " (left to MediaInfo)");
  }
  return 0;
}
