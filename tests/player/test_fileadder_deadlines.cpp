// The add goes on past what fails under it: a MediaInfo worker killed or
// stopped in the middle of a file, a file whose open does not return; and
// MediaInfo workers are started only for the files that need them.
#include "MainFormFixture.h"
#include "LeaseHolder.h"
#include "MediaFixtures.h"
#include "ProgramFolder.h"
#include "RunningProgram.h"
#include "Slowdown.h"
#include "metadata/UnitTagReader.h"
#include "platform/core/FileFixtures.h"
#include "platform/core/MediaInfoDll.h"
#include "player/UnitFileAdder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

QString WorkerProgram() { return qEnvironmentVariable("VV_BIN_DIR") + "/velvanne-mediainfo"; }

// A Matroska file (named as a Monkey's Audio file, which no reader of ours
// takes) whose 20,000 tags keep MediaInfo busy for seconds (its time grows
// with their square): long enough to be caught in the middle of it.
QString MakeSlowFile(const QString& path) {
  const QString meta = path + ".meta";
  QByteArray text = ";FFMETADATA1\n";
  for (int i = 0; i < 20000; ++i) text += "X" + QByteArray::number(i) + "=v\n";
  WriteAll(meta, text);
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-i", meta, "-map_metadata", "1", "-c:a", "flac", "-f",
             "matroska", path});
  QFile::remove(meta);
  return path;
}

// Our MediaInfo worker processes: the first ones (children of this
// process) and, with copies, their copies (children of those).
std::vector<pid_t> OwnWorkers(bool copiesOnly = false) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    const QByteArray stat = FileBytes("/proc/" + pid + "/stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || !stat.contains("(velvanne-mediai")) continue;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() > 1) children[pid_t(fields[1].toInt())].push_back(pid_t(pid.toInt()));
  }
  std::vector<pid_t> out;
  for (pid_t first : children[::getpid()]) {
    if (!copiesOnly) out.push_back(first);
    for (pid_t copy : children[first]) out.push_back(copy);
  }
  return out;
}

// CPU time of a process in clock ticks, -1 when it is gone.
long CpuTicks(pid_t pid) {
  const QByteArray stat = FileBytes("/proc/" + QString::number(pid) + "/stat");
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return -1;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
}

// Waits for a worker copy other than those in done to be busy with a file:
// 30 ms of CPU in each of two 300 ms in a row, which the fixtures' other
// files (a few ms of MediaInfo each) never give and the slow one gives for
// seconds, also on a loaded machine.  0 when none was within ms.
pid_t AwaitBusyWorker(const std::set<pid_t>& done, int ms) {
  QElapsedTimer t;
  t.start();
  std::map<pid_t, int> busyWindows;
  while (t.elapsed() < ms) {
    std::map<pid_t, long> before;
    for (pid_t p : OwnWorkers(true))
      if (!done.count(p)) before[p] = CpuTicks(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::map<pid_t, int> still;
    for (const auto& [p, ticks] : before)
      if (ticks >= 0 && CpuTicks(p) - ticks >= 3) still[p] = busyWindows[p] + 1;
    for (const auto& [p, windows] : still)
      if (windows >= 2) return p;
    busyWindows = still;
  }
  return 0;
}

int OwnWorkerProcesses() { return int(OwnWorkers().size()); }

QStringList Fields(const TPlayItem& e) {
  return {e.FullFileName(), e.Title(), e.Artist(), e.Album(), e.DurationStr(),
          e.Bitrate(),      e.Channels(), e.Codec(), e.SampleRate()};
}

// Every result of the adder, waiting up to ms for each.
std::vector<std::unique_ptr<TAddResult>> TakeAll(TFileAdder& adder, int ms) {
  std::vector<std::unique_ptr<TAddResult>> out;
  for (int i = 0; i < adder.Count(); ++i) {
    std::unique_ptr<TAddResult> r;
    QElapsedTimer t;
    t.start();
    while (!r && t.elapsed() < ms) r = adder.Take(i, 50);
    if (!r) break;
    out.push_back(std::move(r));
  }
  return out;
}

// The entry of a file added without its values: its name as title.
QStringList Unread(const QString& path, const QString& title) {
  return {path, title, "unkown", "unkown", "00:00:00.000", "N/A", "N/A", "N/A", "N/A"};
}

bool OpensNow(const QString& file) {
  // In a thread of its own: the open itself is what may not return.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([done, file] {
    QFile f(file);
    (void)f.open(QIODevice::ReadOnly);
    *done = true;
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return *done;
}

}  // namespace

TEST(FileAdderDeadlines, AWorkerKilledMidFileCostsNoRowAndAFileItDiesOnTwiceIsAddedUnreadAndLogged) {
  ASSERT_TRUE(MediaInfoDLL_Load());
  QTemporaryDir dir;
  const QString media = MediaFolder();
  const QString slow = MakeSlowFile(dir.filePath("slow.ape"));
  const QStringList paths{media + "/tagged.mp3", slow, media + "/Song.flac", media + "/alac.m4a"};
  TTagReader tags;
  std::vector<TAddResult> serial;
  for (const QString& p : paths) serial.push_back(ReadAddResult(p, tags));
  ASSERT_NE(serial[1].Items.front()->Codec(), "N/A");
  // Killed while it reads the slow file: once (the fresh copy reads it),
  // then in both copies that try it.
  for (const int kills : {1, 2}) {
    SCOPED_TRACE(kills);
    TFileAdder adder(paths, 1, TAdderMode::Add, WorkerProgram());
    std::set<pid_t> killed;
    for (int k = 0; k < kills; ++k) {
      const pid_t pid = AwaitBusyWorker(killed, 60000);
      ASSERT_NE(pid, 0);
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      killed.insert(pid);
    }
    const auto results = TakeAll(adder, 120000);
    ASSERT_EQ(results.size(), size_t(paths.size()));
    for (int i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i].toStdString());
      const TAddResult& r = *results[size_t(i)];
      ASSERT_EQ(r.Items.size(), 1u);
      if (i == 1 && kills == 2) {
        EXPECT_EQ(Fields(*r.Items[0]), Unread(slow, "slow"));
        ASSERT_EQ(r.LogLines.size(), 1);
        EXPECT_TRUE(r.LogLines[0].contains(slow)) << r.LogLines[0].toStdString();
      } else {
        EXPECT_EQ(Fields(*r.Items[0]), Fields(*serial[size_t(i)].Items[0]));
        EXPECT_TRUE(r.LogLines.isEmpty());
      }
    }
  }
}

TEST(FileAdderDeadlines, AStoppedWorkerIsReplacedAndItsFileReadByAnother) {
  ASSERT_TRUE(MediaInfoDLL_Load());
  QTemporaryDir dir;
  const QString slow = MakeSlowFile(dir.filePath("slow.ape"));
  const QStringList paths{MediaFolder() + "/tagged.mp3", slow, MediaFolder() + "/alac.m4a"};
  TTagReader tags;
  const TAddResult expected = ReadAddResult(slow, tags);
  TFileAdder adder(paths, 2, TAdderMode::Add, WorkerProgram());
  const pid_t pid = AwaitBusyWorker({}, 60000);
  ASSERT_NE(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  QElapsedTimer t;
  t.start();
  const auto results = TakeAll(adder, 120000);
  ASSERT_EQ(results.size(), 3u);
  // Replaced once it had made no progress for the deadline, not before.
  EXPECT_GE(t.elapsed(), kMediaInfoStallMs - 1000);
  ASSERT_EQ(results[1]->Items.size(), 1u);
  EXPECT_EQ(Fields(*results[1]->Items[0]), Fields(*expected.Items[0]));
  EXPECT_TRUE(results[1]->LogLines.isEmpty());
  ::kill(pid, SIGCONT);
}

TEST(FileAdderDeadlines, AFileWhoseOpenDoesNotReturnIsAddedUnreadAndHoldsUpNeitherTheAddNorItsEnd) {
  ASSERT_TRUE(MediaInfoDLL_Load());
  QTemporaryDir dir;
  const QString blocked = dir.filePath("blocked.mp3");
  CopyFile(MediaFolder() + "/tagged.mp3", blocked);
  const QStringList paths{MediaFolder() + "/tagged.mp3", blocked, MediaFolder() + "/Song.flac"};
  TTagReader tags;
  const TAddResult after = ReadAddResult(paths[2], tags);
  ASSERT_EQ(after.Items.size(), 1u);
  const long threads = ProcStatus(::getpid(), "Threads");
  {
    TLeaseHolder lease(blocked);
    ASSERT_TRUE(lease.Held());
    ASSERT_FALSE(OpensNow(blocked));
    QElapsedTimer t;
    t.start();
    auto adder = std::make_unique<TFileAdder>(paths, 2, TAdderMode::Add, WorkerProgram());
    const auto results = TakeAll(*adder, 60000);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_GE(t.elapsed(), kFileStallMs - 1000);
    ASSERT_EQ(results[1]->Items.size(), 1u);
    EXPECT_EQ(Fields(*results[1]->Items[0]), Unread(blocked, "blocked"));
    ASSERT_EQ(results[1]->LogLines.size(), 1);
    EXPECT_TRUE(results[1]->LogLines[0].contains(blocked));
    ASSERT_EQ(results[2]->Items.size(), 1u);
    EXPECT_EQ(Fields(*results[2]->Items[0]), Fields(*after.Items[0]));
    // The thread still waits in the open; the adder's end does not.
    t.restart();
    adder.reset();
    EXPECT_LT(t.elapsed(), 5000);  // the open would hold it for good
  }
  // With the lease gone the stuck threads end on their own (before this
  // program does).
  QElapsedTimer t;
  t.start();
  while (ProcStatus(::getpid(), "Threads") > threads && t.elapsed() < 60000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(ProcStatus(::getpid(), "Threads"), threads);
}

TEST(FileAdderDeadlines, SigtermDuringAndAfterAnAddPastABlockedFileEndsWithinTwoSeconds) {
  for (const bool waitForTheAdd : {false, true}) {
    SCOPED_TRACE(waitForTheAdd ? "after the add" : "during the add");
    TTestInstall install;
    const QString music = install.Root() + "/music";
    QDir().mkpath(music);
    const QStringList args{music + "/a.mp3", music + "/blocked.mp3", music + "/b.mp3"};
    for (const QString& file : args) CopyFile(MediaFolder() + "/tagged.mp3", file);
    TLeaseHolder lease(args[1]);
    ASSERT_TRUE(lease.Held());
    TRunningProgram p(install.Program(), install.Environment(), args, {}, 10000);
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForLine("window shown", 30000)) << p.Err().toStdString();
    if (waitForTheAdd) {
      // The lease would hold the open for 45 s.
      ASSERT_TRUE(p.WaitForLine("command-line files added and saved", 35000)) << p.Err().toStdString();
      EXPECT_EQ(SavedPaths(install), args);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    ASSERT_TRUE(p.Running()) << p.Err().toStdString();
    const qint64 ms = p.Terminate(10000);
    ASSERT_GE(ms, 0);
    EXPECT_LT(ms, 2000 * kSanitizerSlowdown);
    EXPECT_EQ(p.ExitStatus(), QProcess::NormalExit);
    // The rows before it are kept.
    EXPECT_EQ(SavedPaths(install).value(0), args[0]);
  }
}

TEST(FileAdderDeadlines, WorkersStartOnlyForFilesThatNeedMediaInfo) {
  ASSERT_TRUE(MediaInfoDLL_Load());
  QTemporaryDir dir;
  const QString ogg = dir.filePath("a.ogg");
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libvorbis", ogg});
  QStringList oggs;
  for (int i = 0; i < 300; ++i) oggs << ogg;
  {
    TFileAdder adder(oggs, 4, TAdderMode::Add, WorkerProgram());
    const auto results = TakeAll(adder, 60000);
    ASSERT_EQ(results.size(), size_t(oggs.size()));
    EXPECT_EQ(adder.WorkerCopies(), 0);
    EXPECT_EQ(OwnWorkerProcesses(), 0);
  }
  // A few files among them that need MediaInfo, spread out (the threads
  // reach them at once): one copy.  ALAC in a QuickTime movie is read by
  // MediaInfo, not from its boxes.
  const QString alac = dir.filePath("alac.m4a");
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "alac", "-f", "mov", alac});
  QStringList mixed = oggs;
  for (int i = 0; i < 10; ++i) mixed[i * 30 + 15] = alac;
  TFileAdder adder(mixed, 4, TAdderMode::Add, WorkerProgram());
  const auto results = TakeAll(adder, 60000);
  ASSERT_EQ(results.size(), size_t(mixed.size()));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(results[size_t(i * 30 + 15)]->Items.at(0)->Codec(), "ALAC");
  // Under the sanitizers up to one copy a thread has been seen; without
  // them, one.
  if (kSanitized)
    EXPECT_LE(adder.WorkerCopies(), 4);
  else
    EXPECT_EQ(adder.WorkerCopies(), 1);
}
