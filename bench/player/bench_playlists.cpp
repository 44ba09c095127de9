// Loading and saving a playlist of 100,000 entries, the memory an entry
// takes, and showing and scrolling such a playlist in the track list.
#include "player/UnitMainViews.h"
#include "player/UnitPlaylistFiles.h"
#include "platform/core/SafeFile.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <malloc.h>

namespace {
// The load check and the bytes per entry both rely on the playlist file holding exactly this many
// entries.
constexpr int kEntries = 100000;

TPlayItemList MakeEntries() {
  TPlayItemList items;
  items.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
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

// Created on the first call and removed with its files when the program exits, so the benchmarks
// can share it.
QTemporaryDir& Folder() {
  static QTemporaryDir dir;
  return dir;
}

QString PlaylistPath() {
  // The file is written once, on the first call, and later calls only return its path. Callers ask
  // for the path before their timed loop, which keeps the writing out of their results.
  static const QString path = [] {
    const QString p = Folder().filePath(QStringLiteral("playlist.dat"));
    ReplaceFileContentFresh(p, FormatPlaylistFile(MakeEntries(), {}));
    return p;
  }();
  return path;
}

// Bytes in blocks malloc has handed out. Unlike the resident size, this leaves out freed memory
// that glibc keeps for reuse.
size_t HeapInUse() { return mallinfo2().uordblks; }

// Each pass times opening, reading and parsing, and also freeing the entries, as they are local to
// the loop body.
void BM_LoadPlaylist100k(benchmark::State& state) {
  const QString path = PlaylistPath();
  for (auto _ : state) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    TPlayItemList items;
    TQueueList queue;
    ParsePlaylistFile(f.readAll(), items, queue);
    if (items.size() != size_t(kEntries)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(items.data());
  }
}

void BM_SavePlaylist100k(benchmark::State& state) {
  // Built outside the loop, so a pass times only formatting the list and replacing the file.
  const TPlayItemList items = MakeEntries();
  const QString path = Folder().filePath(QStringLiteral("saved.dat"));
  for (auto _ : state)
    if (!ReplaceFileContentFresh(path, FormatPlaylistFile(items, {}))) state.SkipWithError("save failed");
}

void BM_MemoryPerEntry(benchmark::State& state) {
  const QString path = PlaylistPath();
  for (auto _ : state) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    // Taken after the file is read: its bytes stay allocated until the second reading and cancel
    // out. Growth of 50,000,000 bytes would give 500 per entry.
    const size_t before = HeapInUse();
    TPlayItemList items;
    TQueueList queue;
    ParsePlaylistFile(bytes, items, queue);
    state.counters["bytes_per_entry"] = double(HeapInUse() - before) / kEntries;
  }
}

void BM_ShowAndScrollTrackList100k(benchmark::State& state) {
  const TPlayItemList items = MakeEntries();
  QTreeView view;
  TOwnerDataModel model({"Artist", "Album", "Title", "Duration", "Bitrate", "Sample Rate", "Channels", "Codec"},
                        [&](int row, int column, int role) -> QVariant {
                          // Painting also asks for fonts, colours and the like; an empty QVariant
                          // leaves those to the view's defaults.
                          if (role != Qt::DisplayRole) return {};
                          const TPlayItem& e = *items[size_t(row)];
                          switch (column) {
                            case 0: return QString::number(row + 1) + QStringLiteral(". ") + e.Artist();
                            case 1: return e.Album();
                            case 2: return e.Title();
                            case 3: return e.DurationStr();
                            default: return e.Codec();
                          }
                        });
  view.setModel(&model);
  // Lets the view use one row's height for all rows instead of asking for the size of each.
  view.setUniformRowHeights(true);
  view.setRootIsDecorated(false);
  view.resize(1000, 600);
  view.show();
  for (auto _ : state) {
    // The pass before left the full count set, so emptying the model first makes every pass fill
    // the list anew.
    model.SetItemCount(0);
    model.SetItemCount(kEntries);
    // Ten jumps through the list, each painted.
    for (int k = 0; k <= 10; ++k) {
      // With a maximum of 99,970, k = 3 scrolls to 29,991; k = 0 is the top and k = 10 the end.
      view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() * k / 10);
      // Renders the viewport at once, so the painting falls inside the timed pass without an event
      // loop.
      view.viewport()->grab();
    }
  }
}
}  // namespace

BENCHMARK(BM_LoadPlaylist100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePlaylist100k)->Unit(benchmark::kMillisecond);
// A single pass is enough, as the result is the counter and not the time.
BENCHMARK(BM_MemoryPerEntry)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShowAndScrollTrackList100k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin when constructed; offscreen
  // needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
