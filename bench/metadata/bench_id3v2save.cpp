// Saving a changed title into 1,000 MP3 files with ID3v2.3 tags, 100 KB
// covers and 4 KB of padding, so every save fits in place: our writer and
// TagLib, each on its own copy of the files, in the same run.  One
// iteration loads, retitles and saves every file once.
#include "metadata/ID3v2Library.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

namespace {

constexpr int kFiles = 1000;
constexpr int kCoverSize = 100 * 1024;

// Writes the bytes by shifts, so the result is big-endian on every host.
QByteArray BE32(uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(b, 4);
}
// Tag header sizes keep the top bit of each byte clear, which spreads 28 bits over four bytes: 300
// becomes 0, 0, 2, 44 (2 * 128 + 44).
QByteArray SyncSafe(uint32_t v) {
  const char b[4] = {char((v >> 21) & 127), char((v >> 14) & 127), char((v >> 7) & 127), char(v & 127)};
  return QByteArray(b, 4);
}
QByteArray Latin1Text(const QByteArray& text) { return QByteArray(1, '\0') + text; }
// An ID3v2.3 frame size is plain big-endian, unlike the seven-bit size in the tag header, and
// leaves out the frame's own ten header bytes. The two zero bytes are the frame flags.
QByteArray Frame(const char* id, const QByteArray& body) {
  return QByteArray(id, 4) + BE32(body.size()) + QByteArray(2, '\0') + body;
}

// The seed is the file number, so both writers' copies of file n hold the same bytes.
QByteArray File(int n) {
  std::mt19937 random(n);
  QByteArray cover(kCoverSize, Qt::Uninitialized);
  for (char& c : cover) c = char(random());
  const QByteArray frames = Frame("TIT2", Latin1Text(QByteArray("Title ") + QByteArray::number(n))) +
                            Frame("TPE1", Latin1Text("Some Artist")) + Frame("TALB", Latin1Text("Some Album")) +
                            Frame("APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + cover);
  const QByteArray padding(4096, '\0');
  const QByteArray audio = (QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(413, '\0')).repeated(40);
  // The size covers frames and padding but not the ten-byte tag header; the first audio frame must
  // start right where it ends.
  return "ID3" + QByteArray("\x03\0\0", 3) + SyncSafe(frames.size() + padding.size()) + frames + padding + audio;
}

struct TFiles {
  QTemporaryDir Dir;
  QStringList Paths;
  explicit TFiles(const char* prefix) {
    for (int i = 0; i < kFiles; ++i) {
      Paths << Dir.path() + QStringLiteral("/%1%2.mp3").arg(prefix).arg(i);
      QFile f(Paths.back());
      if (f.open(QIODevice::WriteOnly)) f.write(File(i));
    }
  }
};

// The padded number keeps each title at 12 characters (round 3, file 42 gives "Title 3 0042"), so
// the text keeps its length from round to round, while the changing digit gives neighbouring
// rounds different text to save.
QString Title(int64_t round, int i) { return QStringLiteral("Title %1 %2").arg(round % 10).arg(i, 4, 10, QChar('0')); }

void BM_SaveTitle_Ours(benchmark::State& state) {
  // Static, because the library may call this function several times while it looks for an
  // iteration count that fills the minimum time; the files are then built once, outside the timed
  // loop.
  static TFiles files("ours");
  int64_t round = 0;
  TID3v2Tag tag;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < kFiles; ++i) {
      tag.LoadFromFile(files.Paths[i]);
      tag.SetText("TIT2", Title(round, i));
      if (tag.SaveToFile(files.Paths[i]) != 0) state.SkipWithError("save failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_SaveTitle_TagLib(benchmark::State& state) {
  static TFiles files("taglib");
  int64_t round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < kFiles; ++i) {
      TagLib::MPEG::File file(QFile::encodeName(files.Paths[i]).constData());
      // Passing true creates a missing tag, so the pointer can be used without a check.
      file.ID3v2Tag(true)->setTitle(TagLib::String(Title(round, i).toStdString()));
      // StripNone leaves other kinds of tag alone, and v3 keeps the file at ID3v2.3, where TagLib
      // would write v2.4 by default.
      if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3))
        state.SkipWithError("save failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

}  // namespace

BENCHMARK(BM_SaveTitle_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveTitle_TagLib)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
