// CPU a file of reading the entry values from the file's own headers against
// libmediainfo reading the same files as adding asks it (after the leading
// ID3v2 tag), over FILES copies of a few kinds per format; every value
// compared.  Usage: bench_headervalues [FILES]  (1,000 by default)
#include "bench/BenchCommon.h"
#include "player/UnitHeaderValues.h"
#include "platform/core/MediaInfoDll.h"
#include "platform/core/MediaInfoWorker.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

// Blocks until ffmpeg has ended. A failed start, a run over 120 seconds or a nonzero exit code
// ends the whole benchmark with 1, so callers use the output file without checking anything.
void Ffmpeg(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-loglevel", "error", "-y"} + args);
  if (!p.waitForFinished(120000) || p.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
    std::exit(1);
  }
}

// The values that decide whether both readers agree. The lists compare string by string, so one
// differing character in any of them makes the file unequal.
QStringList Fields(const TMediaInfoValues& v) {
  return {v.Duration3, v.Bitrate, v.Channels, v.Codec, v.SampleRate, v.Format};
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  // Exit code 2 tells a library that did not load from a failed ffmpeg run or unequal values,
  // which both give 1.
  if (!MediaInfoDLL_Load()) return 2;
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  // As bench/player/addfiles.sh makes them: a 100 KB cover in the MP3's
  // ID3v2.4 tag, a 500 KB picture in the FLAC's metadata.
  Ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=370x370,geq=random(1)*255:128:128", "-frames:v", "1", "-q:v", "2", d + "c100.jpg"});
  Ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=840x840,geq=random(1)*255:128:128", "-frames:v", "1", "-q:v", "2", d + "c500.jpg"});
  const std::vector<std::pair<QString, QStringList>> kinds{
      {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-ac", "2", "-id3v2_version", "4"}},
      {"mp3", {"-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "4"}},
      {"mp3", {"-c:a", "libmp3lame", "-q:a", "4", "-ac", "2", "-id3v2_version", "4"}},
      {"mp3", {"-c:a", "libmp3lame", "-q:a", "7", "-ar", "22050", "-id3v2_version", "4"}},
      {"mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-ar", "48000", "-ac", "2", "-id3v2_version", "4"}},
      {"flac", {"-c:a", "flac", "-ac", "2"}},
      {"flac", {"-c:a", "flac", "-ar", "48000"}},
      {"flac", {"-c:a", "flac", "-ar", "96000", "-sample_fmt", "s32", "-ac", "2"}},
  };
  // Grouped by extension, and a std::map iterates in key order, so the flac files are measured
  // before the mp3 files.
  std::map<QString, QStringList> made;
  for (size_t k = 0; k < kinds.size(); ++k) {
    const auto& [ext, args] = kinds[k];
    const QString cover = ext == "mp3" ? d + "c100.jpg" : d + "c500.jpg";
    const QString path = d + QString("kind%1.%2").arg(k).arg(ext);
    // Tone and length depend on k: kind 0 is 300 Hz for 2 seconds, kind 7 is 650 Hz for 9 seconds.
    // No two kinds share a duration, so a duration taken from the wrong kind shows up in the
    // comparison.
    Ffmpeg(QStringList{"-f", "lavfi", "-i", QString("sine=frequency=%1:duration=%2").arg(300 + k * 50).arg(2 + k),
                       "-i", cover, "-map", "0", "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic"} +
           args + QStringList{"-metadata", "title=T", path});
    made[ext] << path;
  }
  const MediaInfoHandle handle = MediaInfo_New();
  MediaInfo_Option(nullptr, "Legacy", "1");
  MediaInfo_Option(nullptr, "Complete", "1");
  std::printf("%d files a format; load %.1f\n", count, bench::LoadAverage());
  for (const auto& [ext, sources] : made) {
    QStringList files;
    for (int i = 0; i < count; ++i) {
      const QString f = d + QString("%1-%2.%3").arg(ext).arg(i, 5, 10, QChar('0')).arg(ext);
      // The copies take the sources in turn: 1,000 mp3 files from five kinds are 200 of each,
      // while three flac kinds give 334, 333 and 333.
      QFile::copy(sources[i % sources.size()], f);
      files << f;
    }
    // Both result lists get their full size here, so growing them is in neither measured time.
    std::vector<TMediaInfoValues> ours(files.size()), theirs(files.size());
    int read = 0;
    // Process CPU time counts all threads of this process but not the time spent waiting for the
    // disk.
    double t0 = bench::Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < files.size(); ++i) read += ReadHeaderAudioValues(files[i], ours[i]);
    const double oursCpu = bench::Seconds(CLOCK_PROCESS_CPUTIME_ID) - t0;
    t0 = bench::Seconds(CLOCK_PROCESS_CPUTIME_ID);
    // One handle serves all files, so creating it is not part of the cost per file.
    for (int i = 0; i < files.size(); ++i) theirs[i] = ReadMediaInfoValues(handle, files[i], TMediaInfoRead::Entry);
    const double theirCpu = bench::Seconds(CLOCK_PROCESS_CPUTIME_ID) - t0;
    int same = 0;
    for (int i = 0; i < files.size(); ++i) same += Fields(ours[i]) == Fields(theirs[i]);
    std::printf("%-5s read from headers %d of %d, equal %d; CPU a file: headers %.1f us, libmediainfo %.1f us (%.3fx)\n",
                ext.toUtf8().constData(), read, int(files.size()), same, oursCpu / files.size() * 1e6,
                theirCpu / files.size() * 1e6, oursCpu / theirCpu);
    // The figures are printed before this check, so a run that stops on a difference still shows
    // how many files were equal.
    if (same != files.size()) return 1;
    // Only one format's copies are on the disk at a time.
    for (const QString& f : files) QFile::remove(f);
  }
  MediaInfo_Delete(handle);
  return 0;
}
