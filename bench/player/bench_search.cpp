// The search window over 100,000 entries on the real main window: time to
// a filled result list for queries matching every entry, some of them and
// none, beside the anchor in the same run: the window's own match
// (TSearchMatcher) over the same entries without any window, so the ratio
// is what the window adds to the matching.  Also the longest time the main thread went
// without handling its messages during the search (a 1 ms timer's longest
// gap, up to 100 ms after the search, when the list lays out its rows),
// which is what the sound layer's end-of-track message waits for,
// and the time a close with every entry listed takes.
//
// Usage: bench_search [ENTRIES]
#include "WindowBench.h"
#include "player/UnitSearch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

size_t BareMatches(const TPlayItemList& list, const QString& query) {
  const TSearchMatcher matcher(query);
  size_t hits = 0;
  for (const auto& e : list)
    if (matcher.MatchesEntry(*e)) ++hits;
  return hits;
}
}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  PrepareWindowBench();
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TPlayItemList& list = *form.Playlists().Selected();
  for (int i = 0; i < entries; ++i) {
    auto e = std::make_unique<TPlayItem>();
    e->SetFullFileName(QString("/home/user/Music/Artist %1/Album %2/%3 - Song Title %4.mp3")
                           .arg(i / 120)
                           .arg(i / 12)
                           .arg(i % 12 + 1, 2, 10, QChar('0'))
                           .arg(i));
    e->SetArtist(QString("Artist %1").arg(i / 120));
    e->SetAlbum(QString("Album %1").arg(i / 12));
    e->SetTitle(QString("Song Title %1").arg(i));
    e->SetDurationStr("00:03:12.345");
    list.push_back(std::move(e));
  }
  form.TrackList().RefreshTrackViews();
  TSearchForm search(&form, &form.Hosts());
  SearchForm = &search;
  search.show();
  // A user's window has shown itself before the first query: its first
  // exposure (fonts, glyphs, the first paint of both windows) is not the
  // search's.
  {
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  std::printf("search over %d entries (median of 5 runs each)\n", entries);
  struct TQuery {
    const char* Name;
    QString Text;
  };
  for (const TQuery& q : {TQuery{"every entry", "music"}, TQuery{"about 11 %", "title 1"},
                          TQuery{"about 1 %", "title 12"}, TQuery{"none", "nothing like it"}}) {
    std::vector<qint64> window, bare, gaps;
    std::vector<double> cpu;  // the main thread's, in the search
    size_t hits = 0;
    for (int run = 0; run < 5; ++run) {
      QElapsedTimer t;
      t.start();
      hits = BareMatches(list, q.Text);
      bare.push_back(t.nsecsElapsed());
      // The longest gap between the timer's firings while the search runs.
      qint64 longest = 0;
      QElapsedTimer sinceBeat;
      QTimer beat;
      QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceBeat.nsecsElapsed());
        sinceBeat.restart();
      });
      beat.start(1);
      search.QueryEdit->setText(q.Text);
      sinceBeat.start();
      const double cpuBefore = ThreadCpuMs();
      t.restart();
      search.SearchBtnClick();
      window.push_back(t.nsecsElapsed());
      cpu.push_back(ThreadCpuMs() - cpuBefore);
      // The list lays its rows out and paints once the search has returned.
      QElapsedTimer after;
      after.start();
      while (after.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      longest = std::max(longest, sinceBeat.nsecsElapsed());
      gaps.push_back(longest);
      if (getenv("VV_EACH")) std::printf("    run %d gap %.1f ms window %.1f ms\n", run, double(longest) / 1e6, double(window.back()) / 1e6);
      if (size_t(search.ResultsList->model()->rowCount()) != hits) {
        std::fprintf(stderr, "%s: %d rows listed, %zu match\n", q.Name, search.ResultsList->model()->rowCount(), hits);
        return 1;
      }
    }
    auto median = [](std::vector<qint64> v) {
      std::sort(v.begin(), v.end());
      return double(v[v.size() / 2]) / 1e6;
    };
    std::printf("  %-24s %6zu hits: window %8.1f ms, bare match %7.1f ms, ratio %.2fx; longest main-thread gap %.1f ms"
                " (the longest of the runs %.1f ms), main-thread CPU in the search %.1f ms\n",
                q.Name, hits, median(window), median(bare), median(window) / std::max(median(bare), 1e-3),
                median(gaps), double(*std::max_element(gaps.begin(), gaps.end())) / 1e6,
                [](std::vector<double> v) {
                  std::sort(v.begin(), v.end());
                  return v[v.size() / 2];
                }(cpu));
  }
  // Closing the window with every entry listed empties the list.
  search.QueryEdit->setText("music");
  search.SearchBtnClick();
  QElapsedTimer t;
  t.start();
  search.close();
  std::printf("  closing with %zu results listed: %.1f ms\n", list.size(), double(t.nsecsElapsed()) / 1e6);
  SearchForm = nullptr;
  return 0;
}
