// Changes of a 100,000-entry playlist on the real main window: 300 queue
// clicks, one every CLICK_MS, as a user adds rows to the queue one after
// another.  Reports the longest time the main thread went without
// handling its messages (a 1 ms timer's longest gap), the longest click,
// how often the file was written and the bytes the process wrote, the
// main thread's own CPU time in the longest gaps (on a busy machine a gap
// is mostly a wait for a core), then checks that the saved file is the
// window's last state.  Last, the parts of one save: the snapshot the
// window takes, and making and writing the file, which the saver's thread
// does.
//
// Usage: bench_playlistchange [ENTRIES] [CLICKS] [CLICK_MS]
#include "WindowBench.h"
#include "player/UnitPlaylistFiles.h"
#include "platform/core/SafeFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <ctime>
#include <sys/stat.h>

namespace {
TPlayItemList MakeEntries(int count) {
  TPlayItemList items;
  items.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    auto e = std::make_unique<TPlayItem>();
    e->SetFullFileName(QStringLiteral("/home/user/Music/Some Artist/Some Album (2019)/%1 - A Song Title.flac").arg(i));
    e->SetArtist(QStringLiteral("Some Artist"));
    e->SetAlbum(QStringLiteral("Some Album"));
    e->SetTitle(QStringLiteral("A Song Title %1").arg(i));
    e->SetDurationStr(QStringLiteral("00:04:12.345"));
    e->SetBitrate(QStringLiteral("912 kb/s"));
    e->SetChannels(QStringLiteral("2 channels"));
    e->SetCodec(QStringLiteral("FLAC"));
    e->SetSampleRate(QStringLiteral("44100"));
    e->PlayCount = i % 7;
    items.push_back(std::move(e));
  }
  return items;
}

// Bytes this process has written so far (/proc/self/io "wchar").
long long BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

ino_t Inode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}
}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int clicks = argc > 2 ? std::atoi(argv[2]) : 300;
  const int clickMs = argc > 3 ? std::atoi(argv[3]) : 20;
  PrepareWindowBench();
  QString path;
  TMainFormFixture f([&](const QString& profile) {
    path = profile + "playlist.dat";
    WriteBytes(path, FormatPlaylistFile(MakeEntries(entries), {}));
  });
  TMainForm& form = f.Form();
  form.MusicViewClick();
  if (form.Playlists().SelectedCount() != entries) {
    std::fprintf(stderr, "%d rows loaded, %d written\n", form.Playlists().SelectedCount(), entries);
    return 1;
  }
  // The window's own work after its start (laying out the rows) is done
  // before the clicks begin.
  QElapsedTimer settle0;
  settle0.start();
  while (settle0.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  const qint64 fileSize = QFileInfo(path).size();
  std::printf("%d queue clicks on a %d-entry playlist (%.1f MB file), one every %d ms\n", clicks, entries,
              double(fileSize) / 1e6, clickMs);

  qint64 longestGap = 0, longestClick = 0;
  QElapsedTimer sinceBeat;
  QElapsedTimer total;
  QTimer beat;
  // The gaps over 20 ms: how long, and the main thread's own CPU time in
  // them (a gap far longer than its CPU time was a wait: for the disk, or
  // for a core on a busy machine).
  struct TGap {
    double Ms, CpuMs, AtMs;
  };
  std::vector<TGap> longGaps;
  double cpuAtBeat = ThreadCpuMs();
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const qint64 gap = sinceBeat.nsecsElapsed();
    const double cpu = ThreadCpuMs();
    longestGap = std::max(longestGap, gap);
    if (gap > 20000000) longGaps.push_back({double(gap) / 1e6, cpu - cpuAtBeat, double(total.nsecsElapsed()) / 1e6});
    cpuAtBeat = cpu;
    sinceBeat.restart();
  });
  int saves = 0;
  ino_t inode = Inode(path);
  QTimer watch;  // a save replaces the file: a new inode
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const ino_t now = Inode(path);
    if (now != inode) ++saves, inode = now;
  });
  const long long writtenBefore = BytesWritten();
  beat.start(1);
  watch.start(5);
  sinceBeat.start();
  total.start();
  QItemSelectionModel* selection = form.PlayList->selectionModel();
  for (int i = 0; i < clicks; ++i) {
    const int row = int((long long)i * 331 % entries);
    selection->select(form.PlayListItems->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QElapsedTimer click;
    click.start();
    form.A2Click();
    longestClick = std::max(longestClick, click.nsecsElapsed());
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < clickMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
  }
  const qint64 clicking = total.elapsed();
  // The last change reaches the file within a moment (the beat goes on).
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  beat.stop();
  watch.stop();
  const QByteArray expected = FormatPlaylistFile(*form.Playlists().Selected(), *form.Playlists().SelectedQueue());
  while (settle.elapsed() < 10000 && FileBytes(path) != expected)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const long long written = BytesWritten() - writtenBefore;
  const bool same = FileBytes(path) == expected;
  std::printf("  %d clicks in %lld ms: longest main-thread gap %.1f ms, longest click %.2f ms\n", clicks,
              static_cast<long long>(clicking), double(longestGap) / 1e6, double(longestClick) / 1e6);
  std::printf("  %d saves seen, %.0f MB written; saved file %s the window's last state\n", saves, double(written) / 1e6,
              same ? "is" : "is NOT");
  std::sort(longGaps.begin(), longGaps.end(), [](const TGap& a, const TGap& b) { return a.Ms > b.Ms; });
  double longestCpu = 0;
  for (const TGap& g : longGaps) longestCpu = std::max(longestCpu, g.CpuMs);
  std::printf("  %zu gaps over 20 ms, the main thread's CPU time in any of them at most %.1f ms; longest:",
              longGaps.size(), longestCpu);
  for (size_t i = 0; i < longGaps.size() && i < 5; ++i) std::printf(" %.0f (CPU %.1f, at %.0f)", longGaps[i].Ms, longGaps[i].CpuMs, longGaps[i].AtMs);
  std::printf("\n");
  // Beside it, what one save costs the thread that does it: the window's
  // snapshot (all the window's thread does now) and the file made and
  // written whole (which the window's thread did before, each change).
  const TPlayItemList& rows = *form.Playlists().Selected();
  std::vector<double> snapshot, format, write;
  for (int run = 0; run < 5; ++run) {
    QElapsedTimer t;
    t.start();
    const TPlayItemRows copy = SnapshotRows(rows);
    snapshot.push_back(double(t.nsecsElapsed()) / 1e6);
    t.restart();
    const QByteArray bytes = FormatPlaylistRows(copy, *form.Playlists().SelectedQueue());
    format.push_back(double(t.nsecsElapsed()) / 1e6);
    t.restart();
    ReplaceFileContentFresh(path + ".bench", bytes);
    write.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  QFile::remove(path + ".bench");
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("  one save (median of 5): snapshot %.2f ms on the window's thread; on the saver's: file made %.1f ms,"
              " written and synced %.1f ms\n",
              median(snapshot), median(format), median(write));
  return same ? 0 : 1;
}
