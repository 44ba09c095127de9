// The two things the player reads from a file's tags, each against TagLib
// doing the same on the same files in the same run, on the same thread:
//   Tags/FORMAT   what adding a file reads: TTagReader.ReadTags (title,
//                 artist, album) against TagLib's title, artist and album;
//   Cover/FORMAT  what playing a file reads: TTagReader.ReadArtwork (the
//                 first picture's bytes) against TagLib's first picture.
// TagLib opens each file with audio properties off, its cheapest way.  Per
// format (MP3, FLAC, M4A, WAV, Ogg Vorbis, Opus) 3,000 files: ffmpeg makes
// one second of audio, mutagen adds the tags and a front cover (a 500x500
// JPEG), and copies of that file are read.  Both sides read every file once
// per round; rounds alternate which side goes first.  The medians of the
// thread's CPU time and of the wall time give the ratios (TagLib's over
// ours: above 1 we are faster).  Before timing, both sides must give the
// same texts and picture bytes.
//
//   cmake --build build --target bench_tagreader && build/bench/bench_tagreader
//
// VV_BENCH_DIR keeps the files between runs; VV_BENCH_FILES and
// VV_BENCH_ROUNDS change the counts (3,000 and 7); VV_BENCH_ONLY=ours or
// taglib times one side alone (for a profiler).

#include "bench/BenchCommon.h"
#include "metadata/UnitTagReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

const int kFiles = EnvInt("VV_BENCH_FILES", 3000);
const int kRounds = EnvInt("VV_BENCH_ROUNDS", 7);
const QString kOnly = qEnvironmentVariable("VV_BENCH_ONLY");

void Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  if (!p.waitForFinished(600000) || p.exitCode() != 0)
    qFatal("%s failed: %s", qPrintable(program), qPrintable(args.join(' ')));
}

// ---------------------------------------------------------------- files

struct TFormat {
  const char* Name;
  const char* Ext;
  QStringList Encode;  // ffmpeg's output options
};

const std::vector<TFormat>& Formats() {
  static const std::vector<TFormat> formats = {
      {"MP3", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"FLAC", "flac", {"-c:a", "flac"}},
      {"M4A", "m4a", {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}},
      {"WAV", "wav", {"-c:a", "pcm_s16le"}},
      {"Ogg", "ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
      {"Opus", "opus", {"-c:a", "libopus", "-b:a", "128k"}},
  };
  return formats;
}

struct TCorpus {
  std::unique_ptr<QTemporaryDir> Temp;
  QString Dir;
  QByteArray Cover;
  std::vector<QStringList> Paths;               // per format
  std::vector<std::vector<std::string>> Native;  // the same, for TagLib

  TCorpus() {
    Dir = qEnvironmentVariable("VV_BENCH_DIR");
    if (Dir.isEmpty()) {
      Temp = std::make_unique<QTemporaryDir>();
      Dir = Temp->path();
    }
    QDir().mkpath(Dir);
    const QString cover = Dir + "/cover.jpg";
    if (!QFile::exists(cover))
      Run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=500x500:d=1,noise=alls=30:allf=t",
                     "-frames:v", "1", "-q:v", "4", cover});
    QFile c(cover);
    c.open(QIODevice::ReadOnly);
    Cover = c.readAll();
    QStringList templates;
    for (const TFormat& f : Formats()) {
      const QString path = Dir + "/template." + f.Ext;
      templates << path;
      if (QFile::exists(path)) continue;
      Run("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2"} +
                        f.Encode + QStringList{path});
      Run("/usr/bin/python3", {QStringLiteral(VV_BENCH_SOURCE_DIR "/make_fixtures.py"), cover, path});
    }
    for (const QString& t : templates) Copies(t);
  }

  // kFiles copies of the tagged template, read once into the page cache.
  void Copies(const QString& tmpl) {
    QFile t(tmpl);
    t.open(QIODevice::ReadOnly);
    const QByteArray bytes = t.readAll();
    const QString ext = QFileInfo(tmpl).suffix();
    const QString folder = Dir + "/" + ext;
    QDir().mkpath(folder);
    QStringList paths;
    std::vector<std::string> native;
    for (int i = 0; i < kFiles; ++i) {
      const QString path = QString("%1/%2.%3").arg(folder).arg(i, 5, 10, QChar('0')).arg(ext);
      QFile f(path);
      if (f.size() != bytes.size()) {
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        f.close();
      }
      paths << path;
      native.push_back(QFile::encodeName(path).toStdString());
    }
    for (const QString& p : paths) {
      QFile in(p);
      in.open(QIODevice::ReadOnly);
      benchmark::DoNotOptimize(in.readAll().size());
    }
    Paths.push_back(paths);
    Native.push_back(native);
  }
};

TCorpus& Corpus() {
  static TCorpus corpus;
  return corpus;
}

// ---------------------------------------------------------------- readers

struct TResult {
  std::string Title, Artist, Album, Picture;
  int64_t Bytes() const { return int64_t(Title.size() + Artist.size() + Album.size() + Picture.size()); }
};

std::string Utf8(const TagLib::String& s) { return s.to8Bit(true); }
std::string Bytes(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

void TagLibTexts(const TagLib::Tag* tag, TResult& r) {
  if (!tag) return;
  r.Title = Utf8(tag->title());
  r.Artist = Utf8(tag->artist());
  r.Album = Utf8(tag->album());
}

void ID3v2Picture(TagLib::ID3v2::Tag* tag, TResult& r) {
  if (!tag) return;
  const TagLib::ID3v2::FrameList& frames = tag->frameListMap()["APIC"];
  if (!frames.isEmpty()) r.Picture = Bytes(static_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front())->picture());
}

void XiphPicture(TagLib::Ogg::XiphComment* tag, TResult& r) {
  if (!tag) return;
  const auto pictures = tag->pictureList();
  if (!pictures.isEmpty()) r.Picture = Bytes(pictures.front()->data());
}

// TagLib's reading of one file: its three texts, or its first picture.
TResult ReadTagLib(int format, const char* path, bool picture) {
  TResult r;
  switch (format) {
    case 0: {
      TagLib::MPEG::File f(path, false);
      if (picture) ID3v2Picture(f.ID3v2Tag(), r);
      else TagLibTexts(f.tag(), r);
      break;
    }
    case 1: {
      TagLib::FLAC::File f(path, false);
      if (!picture) {
        TagLibTexts(f.tag(), r);
        break;
      }
      const auto pictures = f.pictureList();
      if (!pictures.isEmpty()) r.Picture = Bytes(pictures.front()->data());
      break;
    }
    case 2: {
      TagLib::MP4::File f(path, false);
      if (!picture) {
        TagLibTexts(f.tag(), r);
        break;
      }
      if (f.tag() && f.tag()->contains("covr")) {
        const auto covers = f.tag()->item("covr").toCoverArtList();
        if (!covers.isEmpty()) r.Picture = Bytes(covers.front().data());
      }
      break;
    }
    case 3: {
      TagLib::RIFF::WAV::File f(path, false);
      if (picture) ID3v2Picture(f.ID3v2Tag(), r);
      else TagLibTexts(f.tag(), r);
      break;
    }
    case 4: {
      TagLib::Ogg::Vorbis::File f(path, false);
      if (picture) XiphPicture(f.tag(), r);
      else TagLibTexts(f.tag(), r);
      break;
    }
    case 5: {
      TagLib::Ogg::Opus::File f(path, false);
      if (picture) XiphPicture(f.tag(), r);
      else TagLibTexts(f.tag(), r);
      break;
    }
  }
  return r;
}

// Ours, as the program calls it: ReadTags when adding, ReadArtwork when
// playing.
TResult ReadOurs(TTagReader& reader, const QString& path, bool picture) {
  TResult r;
  if (picture) {
    reader.ReadArtwork(path);
    const QByteArray& data = reader.PicStream().Data();
    r.Picture.assign(data.constData(), size_t(data.size()));
    return r;
  }
  const auto item = reader.ReadTags(path);
  r.Title = item->Title().toStdString();
  r.Artist = item->Artist().toStdString();
  r.Album = item->Album().toStdString();
  return r;
}

// ---------------------------------------------------------------- timing

struct TSide {
  bool Skip = false;
  std::vector<double> Cpu, Wall;
};

template <class F>
void Time(TSide& side, int64_t expected, F&& readAll, benchmark::State& state) {
  if (side.Skip) {
    side.Cpu.push_back(1);
    side.Wall.push_back(1);
    return;
  }
  const double w0 = bench::Seconds(CLOCK_MONOTONIC), c0 = bench::Seconds(CLOCK_THREAD_CPUTIME_ID);
  const int64_t bytes = readAll();
  side.Cpu.push_back(bench::Seconds(CLOCK_THREAD_CPUTIME_ID) - c0);
  side.Wall.push_back(bench::Seconds(CLOCK_MONOTONIC) - w0);
  if (bytes != expected) state.SkipWithError("a file gave other bytes");
}

void BM_Read(benchmark::State& state, int format, bool picture) {
  TCorpus& corpus = Corpus();
  const QStringList& paths = corpus.Paths[size_t(format)];
  const std::vector<std::string>& native = corpus.Native[size_t(format)];
  TTagReader reader;

  const TResult ours = ReadOurs(reader, paths.front(), picture);
  const TResult theirs = ReadTagLib(format, native.front().c_str(), picture);
  const std::string cover(corpus.Cover.constData(), size_t(corpus.Cover.size()));
  if (ours.Title != theirs.Title || ours.Artist != theirs.Artist || ours.Album != theirs.Album ||
      ours.Picture != theirs.Picture || (picture ? ours.Picture != cover : ours.Title.empty())) {
    state.SkipWithError("TTagReader and TagLib differ");
    return;
  }
  const int64_t expected = ours.Bytes() * int64_t(paths.size());

  // Each side sums what a caller would use: the three texts, or the
  // picture's bytes.
  auto readOurs = [&] {
    int64_t bytes = 0;
    for (const QString& path : paths) {
      if (picture) {
        reader.ReadArtwork(path);
        bytes += reader.PicStream().Size();
      } else {
        const auto item = reader.ReadTags(path);
        bytes += item->Title().toUtf8().size() + item->Artist().toUtf8().size() + item->Album().toUtf8().size();
      }
    }
    return bytes;
  };
  auto readTagLib = [&] {
    int64_t bytes = 0;
    for (const std::string& path : native) bytes += ReadTagLib(format, path.c_str(), picture).Bytes();
    return bytes;
  };

  TSide us, them;
  us.Skip = kOnly == QLatin1String("taglib");
  them.Skip = kOnly == QLatin1String("ours");
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0) {
        Time(us, expected, readOurs, state);
        Time(them, expected, readTagLib, state);
      } else {
        Time(them, expected, readTagLib, state);
        Time(us, expected, readOurs, state);
      }
    }
  }
  const double ourCpu = bench::Median(us.Cpu), theirCpu = bench::Median(them.Cpu);
  state.counters["ours_us_per_file"] = 1e6 * ourCpu / double(paths.size());
  state.counters["taglib_us_per_file"] = 1e6 * theirCpu / double(paths.size());
  state.counters["x_taglib_cpu"] = theirCpu / ourCpu;
  state.counters["x_taglib_wall"] = bench::Median(them.Wall) / bench::Median(us.Wall);
  state.counters["load1"] = bench::LoadAverage();
}

}  // namespace

int main(int argc, char** argv) {
  for (int part = 0; part < 2; ++part) {
    const bool picture = part == 1;
    for (size_t f = 0; f < Formats().size(); ++f)
      benchmark::RegisterBenchmark((std::string(picture ? "Cover/" : "Tags/") + Formats()[f].Name).c_str(), BM_Read,
                                   int(f), picture)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  Corpus();
  std::printf("%d files per format, %d rounds; load average %.2f\n", kFiles, kRounds, bench::LoadAverage());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
