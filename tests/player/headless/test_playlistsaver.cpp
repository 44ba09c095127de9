// The playlist saver's thread: the window hands it a snapshot of the rows
// and goes on; the file is made and written beside the window, in order,
// one save at a time, from nothing but the snapshot.
#include "player/UnitPlaylistFiles.h"
#include "player/UnitPlaylistSaver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_playlistsaver";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop until cond holds; false after ms (only ever a
// failure's bound).
bool WaitFor(const std::function<bool()>& cond, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

std::unique_ptr<TPlayItem> Row(const QString& file, const QString& title, int32_t plays = 0, int32_t stars = 0) {
  auto e = std::make_unique<TPlayItem>();
  e->SetFullFileName(file);
  e->SetArtist(QStringLiteral("Artist"));
  e->SetAlbum(QStringLiteral("Album"));
  e->SetTitle(title);
  e->SetDurationStr(QStringLiteral("00:03:00.000"));
  e->SetBitrate(QStringLiteral("320 kb/s"));
  e->SetChannels(QStringLiteral("2 channels"));
  e->SetCodec(QStringLiteral("MPEG-1 Layer 3"));
  e->SetSampleRate(QStringLiteral("44100"));
  e->PlayCount = plays;
  e->Stars = stars;
  return e;
}

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A gate the writer waits at until the test opens it.
class TGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(FLock);
    FOpen = true;
    FWake.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait(lock, [this] { return FOpen; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FOpen = false;
};

// What the saver's writer was given, in order, and on which thread.
struct TWrites {
  std::mutex Lock;
  std::vector<QByteArray> Bytes;
  std::vector<std::thread::id> Threads;
  size_t Count() {
    std::lock_guard<std::mutex> lock(Lock);
    return Bytes.size();
  }
};
}  // namespace

// The snapshot is the rows as they were: later edits of the window's rows
// do not reach it, and it holds no copy of their texts.
TEST(PlaylistSaver, SnapshotKeepsTheRowsAsTheyWereAndSharesTheirTexts) {
  TPlayItemList list;
  for (int i = 0; i < 5; ++i) list.push_back(Row(QString("/m/%1.mp3").arg(i), QString("Song %1").arg(i), i));
  const TQueueList queue{3, 1};
  const QByteArray before = FormatPlaylistFile(list, queue);
  const TPlayItemRows snapshot = SnapshotRows(list);
  ASSERT_EQ(snapshot.size(), list.size());
  EXPECT_EQ(snapshot[4].Utf8(TPlayItem::TText::FullFileName).data(),
            list[4]->Utf8(TPlayItem::TText::FullFileName).data());
  list[0]->SetTitle("Changed");
  list[1]->PlayCount = 99;
  list[2]->SetFullFileName("");
  list.erase(list.begin() + 3);
  list.push_back(Row("/m/new.mp3", "New"));
  EXPECT_EQ(FormatPlaylistRows(snapshot, queue), before);
  EXPECT_EQ(snapshot[0].Title(), QString("Song 0"));
  EXPECT_EQ(list[0]->Title(), QString("Changed"));
}

// The saver's file is, byte for byte, what the window's own writer makes
// of the same rows and queue.
TEST(PlaylistSaver, SavedBytesAreTheWindowWritersForTheSameRows) {
  App();
  TPlayItemList list;
  list.push_back(Row("/m/plain.mp3", "Plain", 3, 5));
  list.push_back(Row(QString::fromUtf8("/m/Ärzte – 東京.flac"), QString::fromUtf8("Ünïcödé 🎵"), -1, -2147483647 - 1));
  list.push_back(Row(QString::fromUtf8("\xEF\xBB\xBF/m/mark.mp3"), "\"quoted", 2147483647));
  list.push_back(std::make_unique<TPlayItem>());  // every text empty
  auto sparse = std::make_unique<TPlayItem>();
  sparse->SetFullFileName("/m/only-file.ogg");
  list.push_back(std::move(sparse));
  list.push_back(Row("/m/long.mp3", QString(70000, QChar('x'))));  // texts past 64 KB
  for (int i = 0; i < 2000; ++i) list.push_back(Row(QString("/m/many/%1.mp3").arg(i), QString("Many %1").arg(i), i % 9));
  const TQueueList queue{5, 0, 1999, 7};
  const QByteArray expected = FormatPlaylistFile(list, queue);
  ASSERT_EQ(FormatPlaylistRows(SnapshotRows(list), queue), expected);

  QTemporaryDir dir;
  const QString path = dir.filePath("list.dat");
  QFile(path).open(QIODevice::WriteOnly);
  std::vector<QString> failed;
  TPlaylistSaver saver(
      [&](const std::set<const TPlayItemList*>& lists) {
        TPlaylistSnapshots out;
        if (lists.count(&list)) out.push_back({path, path, "A", SnapshotRows(list), queue});
        return out;
      },
      [&](const TPlaylistSnapshot& s) { failed.push_back(s.Name); }, nullptr, 0);
  saver.Changed(&list);
  ASSERT_TRUE(WaitFor([&] { return FileBytes(path) == expected; }));
  saver.WaitForWrites();
  EXPECT_TRUE(failed.empty());
  // Only the file itself is left: the temporary file was renamed over it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"list.dat"});
}

// While the thread writes, the window's thread goes on and changes the
// rows; the next save follows the running one, from the rows as they are
// then; a cancel (before the window saves everything itself) waits for the
// running save, so that an older file can never replace a newer one.
TEST(PlaylistSaver, WritesOffTheWindowsThreadOneSaveAtATimeInOrder) {
  App();
  TPlayItemList list;
  for (int i = 0; i < 3; ++i) list.push_back(Row(QString("/m/%1.mp3").arg(i), QString("Song %1").arg(i)));
  TQueueList queue;
  TWrites writes;
  TGate first, third;
  std::atomic<int> takes{0};
  std::atomic<bool> thirdDone{false};
  const auto write = [&](const TPlaylistSnapshot& s) {
    size_t n;
    {
      std::lock_guard<std::mutex> lock(writes.Lock);
      writes.Bytes.push_back(FormatPlaylistRows(s.Items, s.Queue));
      writes.Threads.push_back(std::this_thread::get_id());
      n = writes.Bytes.size();
    }
    if (n == 1) first.Pass();
    if (n == 3) {
      third.Pass();
      thirdDone = true;
    }
    return true;
  };
  auto saver = std::make_unique<TPlaylistSaver>(
      [&](const std::set<const TPlayItemList*>& lists) {
        ++takes;
        TPlaylistSnapshots out;
        if (lists.count(&list)) out.push_back({"unused", "unused", "A", SnapshotRows(list), queue});
        return out;
      },
      [](const TPlaylistSnapshot&) {}, nullptr, 10, write);

  const QByteArray state1 = FormatPlaylistFile(list, queue);
  saver->Changed(&list);
  ASSERT_TRUE(WaitFor([&] { return writes.Count() == 1; }));
  // The first save waits at its gate: this thread is free, and changes the
  // rows twice; the saver takes nothing while its save runs.
  list[0]->SetTitle("Renamed");
  queue.push_back(2);
  saver->Changed(&list);
  list.push_back(Row("/m/3.mp3", "Song 3"));
  saver->Changed(&list);
  const QByteArray state2 = FormatPlaylistFile(list, queue);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(takes.load(), 1);
  EXPECT_EQ(writes.Count(), 1u);
  first.Open();
  ASSERT_TRUE(WaitFor([&] { return writes.Count() == 2; }));
  saver->WaitForWrites();

  // A third save held at its gate: Cancel returns only after it.
  list[1]->PlayCount = 7;
  saver->Changed(&list);
  ASSERT_TRUE(WaitFor([&] { return writes.Count() == 3; }));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    third.Open();
  });
  saver->Cancel();
  EXPECT_TRUE(thirdDone.load());
  opener.join();
  EXPECT_FALSE(saver->Pending());

  // What was handed over is written before the saver goes.
  list[2]->SetTitle("Last");
  const QByteArray state4 = FormatPlaylistFile(list, queue);
  saver->Changed(&list);
  saver->Flush();
  saver.reset();

  std::lock_guard<std::mutex> lock(writes.Lock);
  ASSERT_EQ(writes.Bytes.size(), 4u);
  EXPECT_EQ(writes.Bytes[0], state1);
  EXPECT_EQ(writes.Bytes[1], state2);
  EXPECT_EQ(writes.Bytes[3], state4);
  for (const std::thread::id& id : writes.Threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A save that fails is reported on the window's thread, with the
// playlist's name and its path as the index lists it.
TEST(PlaylistSaver, AFailedSaveIsReportedOnTheWindowsThread) {
  App();
  TPlayItemList list;
  list.push_back(Row("/m/a.mp3", "A"));
  QTemporaryDir dir;
  const QString missing = dir.filePath("no folder/list.dat");
  std::vector<std::pair<QString, std::thread::id>> failed;
  TPlaylistSaver saver(
      [&](const std::set<const TPlayItemList*>&) {
        return TPlaylistSnapshots{{missing, "listed.dat", "Rock", SnapshotRows(list), {}}};
      },
      [&](const TPlaylistSnapshot& s) { failed.emplace_back(s.Name + "|" + s.ListedPath, std::this_thread::get_id()); },
      nullptr, 0);
  saver.Changed(&list);
  ASSERT_TRUE(WaitFor([&] { return !failed.empty(); }));
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first, QString("Rock|listed.dat"));
  EXPECT_EQ(failed[0].second, std::this_thread::get_id());
}

// A lone change is saved as soon as the command that made it has returned,
// not a delay later; the changes of a burst wait for the running delay and
// go in one save, from the rows as they are then; a burst that lasts is
// saved while it lasts, at most once a delay.
TEST(PlaylistSaver, ALoneChangeGoesAtOnceABurstAtMostOnceADelay) {
  App();
  TPlayItemList list;
  list.push_back(Row("/m/0.mp3", "Song 0"));
  TWrites writes;
  std::vector<qint64> takenAt;  // ms of clock
  QElapsedTimer clock;
  clock.start();
  const auto take = [&](const std::set<const TPlayItemList*>& lists) {
    takenAt.push_back(clock.elapsed());
    TPlaylistSnapshots out;
    if (lists.count(&list)) out.push_back({"unused", "unused", "A", SnapshotRows(list), {}});
    return out;
  };
  const auto write = [&](const TPlaylistSnapshot& s) {
    std::lock_guard<std::mutex> lock(writes.Lock);
    writes.Bytes.push_back(FormatPlaylistRows(s.Items, s.Queue));
    return true;
  };
  {
    // A delay far beyond the wait's bound: only a save without it passes.
    TPlaylistSaver saver(take, [](const TPlaylistSnapshot&) {}, nullptr, 600000, write);
    saver.Changed(&list);
    EXPECT_TRUE(takenAt.empty());  // never in the middle of the command
    ASSERT_TRUE(WaitFor([&] { return writes.Count() == 1; }));
    for (int i = 1; i <= 3; ++i) {
      list.push_back(Row(QString("/m/%1.mp3").arg(i), QString("Song %1").arg(i)));
      saver.Changed(&list);
      QCoreApplication::processEvents();
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(takenAt.size(), 1u);
    EXPECT_TRUE(saver.Pending());
    const QByteArray last = FormatPlaylistFile(list, {});
    saver.Flush();
    saver.WaitForWrites();
    ASSERT_EQ(writes.Count(), 2u);
    std::lock_guard<std::mutex> lock(writes.Lock);
    EXPECT_EQ(writes.Bytes[1], last);
  }
  takenAt.clear();
  constexpr int kDelay = 100;
  TPlaylistSaver saver(take, [](const TPlaylistSnapshot&) {}, nullptr, kDelay, write);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 15 * kDelay) {
    list[0]->PlayCount++;
    saver.Changed(&list);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  ASSERT_GE(takenAt.size(), 2u);
  // A timer may fire a little early (Qt's coarse timers: up to 5 %).
  for (size_t i = 1; i < takenAt.size(); ++i) EXPECT_GE(takenAt[i] - takenAt[i - 1], kDelay * 9 / 10) << i;
}
