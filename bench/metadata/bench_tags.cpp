// Reading title, artist, album and the first picture of 10,000 MP3 files
// with ID3v2.3 tags and 100 KB covers, and of 10,000 with APEv2 tags: our
// readers and TagLib on the same files in the same run.  One iteration
// reads every file once; the files are read once before timing so that
// both sides read from the page cache.
#include "metadata/APEv2Library.h"
#include "metadata/ID3v2Library.h"
#include "metadata/UnitTagReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

namespace {

constexpr int kFiles = 10000;
constexpr int kCoverSize = 100 * 1024;

QByteArray BE32(uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(b, 4);
}
// APEv2 stores its numbers little-endian, the reverse of ID3v2.
QByteArray LE32(uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  return QByteArray(b, 4);
}
// Seven bits go into each byte, the lowest last: 102,400 becomes 0, 6, 32, 0 (6 * 16,384 + 32 *
// 128). Sizes must stay below 2^28 to fit.
QByteArray SyncSafe(uint32_t v) {
  const char b[4] = {char((v >> 21) & 127), char((v >> 14) & 127), char((v >> 7) & 127), char(v & 127)};
  return QByteArray(b, 4);
}

// Encoding byte 1 announces UTF-16 with a byte order mark; FF FE then says little-endian, so "T"
// follows as 54 00. The two zero bytes at the end are the terminator. "Title 7" takes 3 + 14 + 2 =
// 19 bytes.
QByteArray Utf16Text(const QString& text) {
  QByteArray out("\x01\xFF\xFE", 3);
  for (QChar c : text) out += QByteArray(1, char(c.unicode() & 255)) + QByteArray(1, char(c.unicode() >> 8));
  return out + QByteArray(2, '\0');
}

QByteArray Frame(const char* id, const QByteArray& body) { return QByteArray(id, 4) + BE32(body.size()) + QByteArray(2, '\0') + body; }

// The fixed seed gives the same picture on every run. Only the first four bytes are real JPEG
// (start of image, then an APP0 marker); they let a reader that looks at the content recognise the
// format, and the rest is noise that is not meant to be decoded.
QByteArray Cover() {
  std::mt19937 random(7);
  QByteArray jpeg(kCoverSize, Qt::Uninitialized);
  for (char& c : jpeg) c = char(random());
  jpeg[0] = char(0xFF);
  jpeg[1] = char(0xD8);
  jpeg[2] = char(0xFF);
  jpeg[3] = char(0xE0);
  return jpeg;
}

// MPEG-1 layer III frames of silence, 128 kbit/s.
QByteArray Audio() {
  // 417 bytes is the length of an unpadded 128 kbit/s frame at 44.1 kHz (144 * 128,000 / 44,100,
  // rounded down). With another length the next header would not be where a parser expects it.
  QByteArray frame = QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(413, '\0');
  return frame.repeated(40);
}

// The APIC body opens with encoding 0, the zero-terminated MIME type, picture type 3 (front cover)
// and an empty description. The explicit length of 14 is needed because the literal contains zero
// bytes.
QByteArray ID3v23File(int n, const QByteArray& cover, const QByteArray& audio) {
  const QByteArray frames = Frame("TIT2", Utf16Text(QString("Title %1").arg(n))) +
                            Frame("TPE1", Utf16Text("Some Artist")) + Frame("TALB", Utf16Text("Some Album")) +
                            Frame("APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + cover);
  const QByteArray padding(1024, '\0');
  return "ID3" + QByteArray("\x03\0\0", 3) + SyncSafe(frames.size() + padding.size()) + frames + padding + audio;
}

// Puts the tag behind the audio, with both a header and a footer, so a reader finds it from the
// end of the file.
QByteArray APEv2File(int n, const QByteArray& cover, const QByteArray& audio) {
  // An item is the value's size, its flags, the key with a closing zero, then the value. The size
  // counts the value alone.
  auto item = [](const QByteArray& key, const QByteArray& value, uint32_t flags) {
    return LE32(value.size()) + LE32(flags) + key + QByteArray(1, '\0') + value;
  };
  // Flag value 2 marks the cover as binary. Its value starts with a zero-terminated file name, 10
  // bytes that readers must skip to reach the picture. The four items here must agree with the
  // count of 4 written in the block below.
  const QByteArray items = item("Title", QString("Title %1").arg(n).toUtf8(), 0) + item("Artist", "Some Artist", 0) +
                           item("Album", "Some Album", 0) +
                           item("Cover Art (Front)", QByteArray("cover.jpg\0", 10) + cover, 2);
  // Header and footer share this 32-byte form. The size counts the items and the footer but not
  // the header, hence + 32.
  auto block = [&](uint32_t flags) {
    return "APETAGEX" + LE32(2000) + LE32(items.size() + 32) + LE32(4) + LE32(flags) + QByteArray(8, '\0');
  };
  // Bit 31 says that the tag has a header, and bit 29 marks the block that is the header itself;
  // the footer therefore carries only bit 31.
  return audio + block(0xA0000000u) + items + block(0x80000000u);
}

// Each file is about 120 KB, so the two sets need some 2.4 GB of temporary space, and as much free
// memory if they are to stay in the page cache. The folder is removed with the object.
struct TFiles {
  QTemporaryDir Dir;
  QStringList ID3v2, APEv2;
  std::vector<std::string> ID3v2Native, APEv2Native;

  TFiles() {
    const QByteArray cover = Cover();
    const QByteArray audio = Audio();
    for (int i = 0; i < kFiles; ++i) {
      ID3v2 << Write(QString("id3-%1.mp3").arg(i), ID3v23File(i, cover, audio));
      APEv2 << Write(QString("ape-%1.mp3").arg(i), APEv2File(i, cover, audio));
    }
    // TagLib takes native file names; converting them here keeps that work out of its timed loop.
    for (const QString& f : ID3v2) ID3v2Native.push_back(QFile::encodeName(f).toStdString());
    for (const QString& f : APEv2) APEv2Native.push_back(QFile::encodeName(f).toStdString());
  }

  // The file is closed before it is read back, so that the buffered bytes have reached the system.
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = Dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    f.open(QIODevice::ReadOnly);
    benchmark::DoNotOptimize(f.readAll().size());  // into the page cache
    return path;
  }
};

// Built on the first call and shared by the benchmarks. Each of them calls this ahead of its timed
// loop, so the set-up is not measured.
TFiles& Files() {
  static TFiles files;
  return files;
}

void BM_ID3v2_Ours(benchmark::State& state) {
  TFiles& files = Files();
  TID3v2Tag tag;
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const QString& file : files.ID3v2) {
      tag.LoadFromFile(file);
      const QString title = tag.GetUnicodeText(QStringLiteral("TIT2"));
      const QString artist = tag.GetUnicodeText(QStringLiteral("TPE1"));
      const QString album = tag.GetUnicodeText(QStringLiteral("TALB"));
      TMemoryStream picture;
      QString mime, description;
      int type;
      // The result of the frame lookup goes straight in as the frame to read. The stream is new
      // for each file, so its size counts this picture alone.
      tag.GetUnicodeCoverPictureStream(tag.FrameExists(QStringLiteral("APIC")), picture, mime, description, type);
      bytes += title.size() + artist.size() + album.size() + picture.Size() + mime.size();
    }
    // The covers alone come to 10,000 * 102,400 = 1,024,000,000 bytes, with the texts on top; a
    // reader that skips the pictures ends far below that and is reported as failed, not as fast.
    if (bytes < int64_t(kFiles) * kCoverSize) state.SkipWithError("pictures missing");
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_ID3v2_TagLib(benchmark::State& state) {
  TFiles& files = Files();
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const std::string& file : files.ID3v2Native) {
      TagLib::MPEG::File f(file.c_str());
      TagLib::ID3v2::Tag* tag = f.ID3v2Tag();
      if (!tag) continue;
      bytes += tag->title().size() + tag->artist().size() + tag->album().size();
      const TagLib::ID3v2::FrameList& pictures = tag->frameListMap()["APIC"];
      // An empty list has no front element, so this test must come before the cast.
      if (pictures.isEmpty()) continue;
      auto* picture = static_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
      bytes += picture->picture().size() + picture->mimeType().size();
    }
    if (bytes < int64_t(kFiles) * kCoverSize) state.SkipWithError("pictures missing");
    benchmark::DoNotOptimize(bytes);
  }
}

// The program's own path: one load for the texts, one for the picture.
void BM_ID3v2_TagReader(benchmark::State& state) {
  TFiles& files = Files();
  TTagReader reader;
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const QString& file : files.ID3v2) {
      const auto item = reader.ReadTags(file);
      reader.ReadArtwork(file);
      // The picture's size is read after ReadArtwork, which fills the stream for this file. The
      // sum has only title and picture, so it is not comparable with the totals of the other
      // benchmarks.
      bytes += item->Title.size() + reader.PicStream().Size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_APEv2_Ours(benchmark::State& state) {
  TFiles& files = Files();
  TAPEv2Tag tag;
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const QString& file : files.APEv2) {
      tag.LoadFromFile(file);
      const QString title = tag.ReadFrameByNameAsText(QStringLiteral("Title"));
      const QString artist = tag.ReadFrameByNameAsText(QStringLiteral("Artist"));
      const QString album = tag.ReadFrameByNameAsText(QStringLiteral("Album"));
      TMemoryStream picture;
      TAPEv2PictureFormat format;
      QString description;
      // The format test comes first, so text items are not tried as pictures; the search ends at
      // the first binary item that yields a cover.
      for (int i = 0; i < tag.Count(); ++i)
        if (tag.Frames[i]->Format == ffBinary && tag.GetCoverArtFromFrame(i, picture, format, description)) break;
      bytes += title.size() + artist.size() + album.size() + picture.Size();
    }
    if (bytes < int64_t(kFiles) * kCoverSize) state.SkipWithError("pictures missing");
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_APEv2_TagLib(benchmark::State& state) {
  TFiles& files = Files();
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const std::string& file : files.APEv2Native) {
      // False leaves out the audio properties, so TagLib reads only the tags.
      TagLib::MPEG::File f(file.c_str(), false);
      TagLib::APE::Tag* tag = f.APETag();
      if (!tag) continue;
      bytes += tag->title().size() + tag->artist().size() + tag->album().size();
      const auto& items = tag->itemListMap();
      // TagLib keys its APE item map in upper case, so the name as written in the file would not
      // be found.
      auto it = items.find("COVER ART (FRONT)");
      if (it == items.end()) continue;
      const TagLib::ByteVector value = it->second.binaryData();
      const int zero = value.find('\0');
      // Skips the file name and its zero: "cover.jpg" puts the zero at 9, and the picture is the
      // 102,400 bytes from 10 on. Without a zero nothing is counted.
      bytes += zero < 0 ? 0 : value.mid(zero + 1).size();
    }
    if (bytes < int64_t(kFiles) * kCoverSize) state.SkipWithError("pictures missing");
    benchmark::DoNotOptimize(bytes);
  }
}

}  // namespace

// A fixed iteration count spares the trial runs the library would otherwise make to choose one;
// each row is five passes over its 10,000 files.
BENCHMARK(BM_ID3v2_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ID3v2_TagLib)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ID3v2_TagReader)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_APEv2_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_APEv2_TagLib)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
