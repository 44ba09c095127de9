// Reads title, artist, album and the first picture of 10,000 files (FLAC,
// Ogg Vorbis and Opus, a 11 KB cover each), as the tag reader does, with our
// libraries and with TagLib.  Run: build/bench/bench_oggflac
#include "containers/FlacTagLibrary.h"
#include "containers/OggVorbisAndOpusTagLibrary.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

namespace {
// The three kinds take turns as i % 3, so 10,000 files are 3,334 FLAC, 3,333 Vorbis and 3,333
// Opus.
constexpr int kFiles = 10000;

// True when the program ended within 60 seconds with exit code 0. The arguments go to the program
// without a shell, so "TITLE=Benchmark Title" stays one argument despite its space.
bool Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(60000) && p.exitCode() == 0;
}

// The base files from the real encoders, then copies up to kFiles.
struct TCorpus {
  // Removes the folder and all copies when the corpus is destroyed, which for the static in
  // Corpus() is at program exit.
  QTemporaryDir Dir;
  QStringList Files;
  TCorpus() {
    const QString wav = Dir.filePath("s.wav"), png = Dir.filePath("c.png");
    Run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1:sample_rate=22050", "-bitexact", wav});
    // Noise keeps the PNG from shrinking: a plain gray square would compress to almost nothing and
    // make the cover too cheap to read.
    Run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=64x64", "-vf", "noise=alls=100:allf=t",
                   "-frames:v", "1", png});
    const QStringList tags{"TITLE=Benchmark Title", "ARTIST=Benchmark Artist", "ALBUM=Benchmark Album"};
    const QString flac = Dir.filePath("base.flac"), ogg = Dir.filePath("base.ogg"), opus = Dir.filePath("base.opus");
    Run("flac", {"-s", "-T", tags[0], "-T", tags[1], "-T", tags[2], "--picture=" + png, wav, "-o", flac});
    Run("opusenc", {"--quiet", "--comment", tags[0], "--comment", tags[1], "--comment", tags[2], "--picture", png,
                    wav, opus});
    Run("oggenc", {"-Q", "-q", "0", "-c", tags[0], "-c", tags[1], "-c", tags[2], wav, "-o", ogg});
    // oggenc takes no picture: give the Vorbis file the Opus file's cover field.
    TOpusTag withCover, vorbis;
    withCover.LoadFromFile(opus);
    vorbis.LoadFromFile(ogg);
    // The field is copied as it stands, without decoding the picture. This has to be saved before
    // the base files are read below, or the Vorbis copies would carry no cover.
    vorbis.AddFrame("METADATA_BLOCK_PICTURE")->Assign(withCover.Frames[withCover.FrameExists("METADATA_BLOCK_PICTURE")].get());
    vorbis.SaveToFile(ogg);
    const QStringList bases{flac, ogg, opus};
    QList<QByteArray> contents;
    for (const QString& base : bases) {
      QFile f(base);
      f.open(QIODevice::ReadOnly);
      contents << f.readAll();
    }
    for (int i = 0; i < kFiles; ++i) {
      // Suffix and contents must come from the same base, because both readers choose their parser
      // by the suffix. File 4 is f4.ogg, as 4 % 3 = 1.
      Files << Dir.filePath(QString("f%1.%2").arg(i).arg(QFileInfo(bases[i % 3]).suffix()));
      QFile f(Files.back());
      f.open(QIODevice::WriteOnly);
      f.write(contents[i % 3]);
    }
  }
};

// Built on the first call, which both benchmarks make before their timed loop, so making the files
// is not measured and both read the same ones.
const TCorpus& Corpus() {
  static TCorpus corpus;
  return corpus;
}

// Adds the sizes of what was read to bytes; a file that fails to load adds nothing. The caller
// owns the two tag objects, and each load replaces what the previous file left.
void ReadOurs(const QString& path, TFlacTag& flac, TOpusTag& ogg, int64_t& bytes) {
  if (path.endsWith(".flac")) {
    if (flac.LoadFromFile(path) != 0) return;
    bytes += flac.ReadFrameByNameAsText("TITLE").size() + flac.ReadFrameByNameAsText("ARTIST").size() +
             flac.ReadFrameByNameAsText("ALBUM").size();
    TMemoryStream picture;
    TFlacTagCoverArtInfo info;
    if (flac.CoverArtCount() > 0 && flac.GetCoverArt(0, picture, info)) bytes += picture.Size();
    return;
  }
  // Vorbis and Opus files share this path and the one TOpusTag.
  if (ogg.LoadFromFile(path) != 0) return;
  bytes += ogg.ReadFrameByNameAsText("TITLE").size() + ogg.ReadFrameByNameAsText("ARTIST").size() +
           ogg.ReadFrameByNameAsText("ALBUM").size();
  // The result is used as a frame index, with a negative value for a file without a cover.
  const int32_t index = ogg.FrameExists("METADATA_BLOCK_PICTURE");
  TMemoryStream picture;
  TOpusVorbisCoverArtInfo info;
  if (index >= 0 && ogg.GetCoverArtFromFrame(index, picture, info)) bytes += picture.Size();
}

void ReadTagLib(const QString& path, int64_t& bytes) {
  const QByteArray name = QFile::encodeName(path);
  auto fromXiph = [&](TagLib::Ogg::XiphComment* c) {
    if (!c) return;
    bytes += c->title().size() + c->artist().size() + c->album().size();
    const auto pictures = c->pictureList();
    if (!pictures.isEmpty()) bytes += pictures.front()->data().size();
  };
  if (path.endsWith(".flac")) {
    // The false turns off reading the audio properties, so TagLib is timed on tags and pictures
    // alone.
    TagLib::FLAC::File f(name.constData(), false);
    if (auto* c = f.xiphComment()) bytes += c->title().size() + c->artist().size() + c->album().size();
    const auto pictures = f.pictureList();
    if (!pictures.isEmpty()) bytes += pictures.front()->data().size();
  } else if (path.endsWith(".ogg")) {
    TagLib::Ogg::Vorbis::File f(name.constData(), false);
    fromXiph(f.tag());
  } else {
    TagLib::Ogg::Opus::File f(name.constData(), false);
    fromXiph(f.tag());
  }
}

void BM_Velvanne(benchmark::State& state) {
  const TCorpus& corpus = Corpus();
  TFlacTag flac;  // one object of each, reused as the tag reader does
  TOpusTag ogg;
  for (auto _ : state) {
    // Starts again at 0 in each pass, so the "bytes" counter is the total of one pass and can be
    // compared between the two benchmarks.
    int64_t bytes = 0;
    for (const QString& path : corpus.Files) ReadOurs(path, flac, ogg, bytes);
    benchmark::DoNotOptimize(bytes);
    state.counters["bytes"] = double(bytes);
  }
  // The library multiplies this by the iterations and divides by the time: 4 passes in 2 seconds
  // give 20,000 files/s.
  state.counters["files/s"] = benchmark::Counter(double(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TagLib(benchmark::State& state) {
  const TCorpus& corpus = Corpus();
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const QString& path : corpus.Files) ReadTagLib(path, bytes);
    benchmark::DoNotOptimize(bytes);
    state.counters["bytes"] = double(bytes);
  }
  state.counters["files/s"] = benchmark::Counter(double(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}
}  // namespace

BENCHMARK(BM_Velvanne)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TagLib)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
