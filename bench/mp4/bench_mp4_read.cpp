// Reads title, artist, album and the first cover of 10,000 M4A files, once
// through TMP4Tag and once through TagLib (the yardstick), in one run.
// The files are made by ffmpeg on first use in $VV_BENCH_DIR (default: a
// folder under the system's temporary folder), in four layouts.

#include "containers/MP4TagLibrary.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

namespace {

constexpr int kFiles = 10000;

// Waits without a time limit, and a non-zero exit code ends the whole program, since later steps
// rely on the output file.
void Ffmpeg(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
  p.waitForFinished(-1);
  if (p.exitCode() != 0) qFatal("ffmpeg failed: %s", p.readAllStandardError().constData());
}

// Four templates: moov last, faststart, each with and without a JPEG cover.
QStringList Templates(const QString& dir) {
  const QString jpg = dir + "/cover.jpg";
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=300x300:d=1", "-frames:v", "1", jpg});
  QStringList out;
  // The cover flag changes fastest, so the list is: moov last without and with cover, then
  // faststart without and with. The templates at odd positions have the cover.
  for (bool faststart : {false, true})
    for (bool cover : {false, true}) {
      const QString path = dir + QString("/template_%1_%2.m4a").arg(faststart).arg(cover);
      QStringList args{"-f", "lavfi", "-i", "sine=frequency=440:duration=5"};
      // Takes the audio from the first input and the image from the second. The JPEG is copied
      // without recoding, and attached_pic marks it as a cover, not a video track.
      if (cover) args << "-i" << jpg << "-map" << "0" << "-map" << "1" << "-c:v" << "copy" << "-disposition:v" << "attached_pic";
      args << "-c:a" << "aac" << "-b:a" << "32k" << "-metadata" << "title=Bench title" << "-metadata"
           << "artist=Bench artist" << "-metadata" << "album=Bench album" << "-metadata" << "track=1/10";
      // Makes ffmpeg move the moov atom, which holds the tags, ahead of the audio data.
      if (faststart) args << "-movflags" << "+faststart";
      Ffmpeg(args << path);
      out << path;
    }
  return out;
}

// Fills the list on the first call, ahead of the timed loops, and hands out the same one
// afterwards. The templates are made again in each process.
const QStringList& Files() {
  static QStringList files;
  if (!files.isEmpty()) return files;
  QString dir = qEnvironmentVariable("VV_BENCH_DIR");
  if (dir.isEmpty()) dir = QDir::tempPath() + "/vv-bench-mp4-5s";
  QDir().mkpath(dir);
  const QStringList templates = Templates(dir);
  for (int k = 0; k < kFiles; ++k) {
    const QString path = dir + QString("/%1.m4a").arg(k, 5, 10, QChar('0'));
    // Copies left by an earlier run are kept, so a change to the templates takes effect only once
    // the old files are deleted. File k uses template k % 4: 2,500 files of each layout, half of
    // all files with a cover.
    if (!QFile::exists(path)) QFile::copy(templates[k % templates.size()], path);
    files << path;
  }
  return files;
}

// The names start with the single character A9. It is added as a QChar because QString reads plain
// literals as UTF-8, where a lone A9 byte is not valid.
const QString kNam = QString(QChar(0xA9)) + "nam";
const QString kArt = QString(QChar(0xA9)) + "ART";
const QString kAlb = QString(QChar(0xA9)) + "alb";

// What the tag reader does: three texts, then the first cover copied out.
void BM_TMP4Tag(benchmark::State& state) {
  const QStringList& files = Files();
  // The names are converted once, outside the timed loop.
  const TAtomName nam = StrToAtomName(kNam), art = StrToAtomName(kArt), alb = StrToAtomName(kAlb);
  TMP4Tag tag;
  int64_t covers = 0;
  for (auto _ : state) {
    for (const QString& path : files) {
      if (tag.LoadFromFile(path) != 0) state.SkipWithError("load failed");
      QString text = tag.GetText(nam) + tag.GetText(art) + tag.GetText(alb);
      benchmark::DoNotOptimize(text);
      // Half of the files have no cover; this test guards the lookup and the first element used
      // below.
      if (tag.CoverArtCount() > 0) {
        QByteArray picture = tag.FindAtom(StrToAtomName("covr"))->Datas[0]->Data.Data();
        // QByteArray shares its data between copies; detaching forces the bytes to be copied if
        // they are shared, to match the copy made on the TagLib side.
        picture.detach();
        covers += picture.size();
        benchmark::DoNotOptimize(picture);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * files.size());
  // Cover bytes per pass over the files. Both benchmarks should show the same number; a difference
  // means that they did not read the same pictures.
  state.counters["cover_bytes"] = double(covers) / double(state.iterations());
}

void BM_TagLib(benchmark::State& state) {
  const QStringList& files = Files();
  std::vector<QByteArray> names;
  for (const QString& path : files) names.push_back(QFile::encodeName(path));
  int64_t covers = 0;
  for (auto _ : state) {
    for (const QByteArray& name : names) {
      TagLib::MP4::File file(name.constData());
      if (!file.isValid()) state.SkipWithError("load failed");
      TagLib::MP4::Tag* tag = file.tag();
      // Converts to QString so that both sides end with the same kind of text; the conversion is
      // part of the measured time.
      QString text = QString::fromStdWString(tag->title().toWString()) +
                     QString::fromStdWString(tag->artist().toWString()) +
                     QString::fromStdWString(tag->album().toWString());
      benchmark::DoNotOptimize(text);
      if (tag->contains("covr")) {
        const TagLib::MP4::CoverArtList list = tag->item("covr").toCoverArtList();
        if (!list.isEmpty()) {
          const TagLib::ByteVector data = list.front().data();
          // This constructor copies the bytes, so the picture no longer depends on TagLib's
          // buffer.
          QByteArray picture(data.data(), data.size());
          covers += picture.size();
          benchmark::DoNotOptimize(picture);
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * names.size());
  state.counters["cover_bytes"] = double(covers) / double(state.iterations());
}

// Alternating, so that neither profits alone from a warm cache.
BENCHMARK(BM_TMP4Tag)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TagLib)->Unit(benchmark::kMillisecond)->Iterations(5);
// The second pair gives each reader another row of five passes, to be compared with its first.
BENCHMARK(BM_TMP4Tag)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TagLib)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
