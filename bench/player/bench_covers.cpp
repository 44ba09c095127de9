// Memory while tracks with covers play one after another: the real main
// window on the silent device starts each track and waits until its cover
// is shown, and the resident size is sampled as it goes.  The baseline runs
// first in the same process: the same tracks without covers; then the
// covers in the tags, then the covers as picture files beside the music.
// Each phase's growth counts from the resident size just before its first
// track, so what the first cover costs is in it.
//
// Usage: bench_covers [TRACKS] [COVER_KB]   (500 tracks, 600 KB covers)
#include "WindowBench.h"
#include "metadata/UnitArtworkReader.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>

namespace {
long ResidentKb() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

QByteArray SyncSafe(quint32 n) {
  QByteArray b(4, 0);
  for (int i = 3; i >= 0; --i, n >>= 7) b[i] = char(n & 0x7F);
  return b;
}

QByteArray BigEndian(quint32 n) {
  QByteArray b(4, 0);
  for (int i = 3; i >= 0; --i, n >>= 8) b[i] = char(n & 0xFF);
  return b;
}

// An ID3v2.3 tag holding one front cover.
QByteArray CoverTag(const QByteArray& jpeg) {
  QByteArray body = QByteArray(1, '\0') + "image/jpeg" + QByteArray(1, '\0') + char(3) + QByteArray(1, '\0') + jpeg;
  QByteArray frame = "APIC" + BigEndian(quint32(body.size())) + QByteArray(2, '\0') + body;
  return "ID3" + QByteArray("\x03\x00\x00", 3) + SyncSafe(quint32(frame.size())) + frame;
}

// A noise picture of about kb kilobytes as JPEG.
QByteArray NoiseJpeg(int kb) {
  const int side = int(std::sqrt(kb * 1024.0 / 0.88));  // noise takes about 0.88 bytes a pixel
  QImage image(side, side, QImage::Format_RGB32);
  auto* rng = QRandomGenerator::global();
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) image.setPixel(x, y, rng->generate() | 0xFF000000u);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return bytes;
}

// The same picture made distinct per track by a comment segment after SOI.
QByteArray DistinctJpeg(const QByteArray& jpeg, int i) {
  const QByteArray text = "cover " + QByteArray::number(i);
  QByteArray com = QByteArray("\xFF\xFE", 2) + char((text.size() + 2) >> 8) + char((text.size() + 2) & 0xFF) + text;
  return jpeg.left(2) + com + jpeg.mid(2);
}

struct TSample {
  int Track;
  long Kb;
};

// Plays every row once; true when each cover was shown in time.
bool PlayAll(TMainForm& form, int first, int count, std::vector<TSample>& samples) {
  samples.push_back({0, ResidentKb()});
  for (int i = 0; i < count; ++i) {
    form.CoverArtInfoLabel->setText("waiting");
    form.StartRow(first + i);
    if (!WaitFor([&] { return form.CoverArtInfoLabel->text() != "waiting" && !form.Cover().ArtworkReader()->IsBusy(); },
                 30000)) {
      std::fprintf(stderr, "track %d: no cover shown\n", first + i);
      return false;
    }
    if ((i + 1) % 25 == 0 || i + 1 == count) samples.push_back({i + 1, ResidentKb()});
  }
  return true;
}

void Report(const char* name, const std::vector<TSample>& samples, int coverKb) {
  std::printf("%s\n", name);
  for (const TSample& s : samples) std::printf("  after %4d tracks: %7ld KB resident\n", s.Track, s.Kb);
  if (samples.size() < 2) return;
  const TSample& start = samples.front();
  const TSample& last = samples.back();
  long peak = 0;
  for (const TSample& s : samples) peak = std::max(peak, s.Kb - start.Kb);
  std::printf("  from the first track: growth %+ld KB to the end, at most %+ld KB, %+.1f KB per track%s\n",
              last.Kb - start.Kb, peak, double(last.Kb - start.Kb) / last.Track, coverKb ? "" : " (no covers)");
}
}  // namespace

int main(int argc, char** argv) {
  const int tracks = argc > 1 ? std::atoi(argv[1]) : 500;
  const int coverKb = argc > 2 ? std::atoi(argv[2]) : 600;
  PrepareWindowBench();
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString folder = f.Install().Root() + "/music/";
  QDir().mkpath(folder);
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a",
                          "libmp3lame", "-b:a", "64k", folder + "base.mp3"});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return 1;
  QFile base(folder + "base.mp3");
  base.open(QIODevice::ReadOnly);
  const QByteArray audio = base.readAll();
  const QByteArray jpeg = NoiseJpeg(coverKb);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%d tracks, covers of %lld KB (%d tracks without covers first)\n", tracks,
              (long long)jpeg.size() / 1024, tracks / 5);
  auto add = [&](const QString& path, const QByteArray& bytes) {
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
    auto e = std::make_unique<TPlayItem>();
    e->SetFullFileName(path);
    e->SetTitle(QFileInfo(path).baseName());
    form.Playlists().Selected()->push_back(std::move(e));
  };
  const int plain = tracks / 5;
  for (int i = 0; i < plain; ++i) add(folder + QString("plain%1.mp3").arg(i, 4, 10, QChar('0')), audio);
  for (int i = 0; i < tracks; ++i)
    add(folder + QString("cover%1.mp3").arg(i, 4, 10, QChar('0')), CoverTag(DistinctJpeg(jpeg, i)) + audio);
  // Then the same covers as picture files, each track in a folder of its own.
  for (int i = 0; i < tracks; ++i) {
    const QString own = folder + QString("album%1/").arg(i, 4, 10, QChar('0'));
    QDir().mkpath(own);
    QFile picture(own + "folder.jpg");
    picture.open(QIODevice::WriteOnly);
    picture.write(DistinctJpeg(jpeg, tracks + i));
    add(own + "track.mp3", audio);
  }
  form.TrackList().RefreshTrackViews();
  std::vector<TSample> without, embedded, external;
  if (!PlayAll(form, 0, plain, without) || !PlayAll(form, plain, tracks, embedded) ||
      !PlayAll(form, plain + tracks, tracks, external))
    return 1;
  Report("without covers (baseline)", without, 0);
  Report("covers in the tags", embedded, coverKb);
  Report("covers beside the music, continuing", external, coverKb);
  return 0;
}
