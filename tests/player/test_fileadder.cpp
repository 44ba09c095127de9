// What adding reads from a file, on worker threads: MediaInfo fed only the
// audio after a leading ID3v2 tag gives the values of the whole file, the
// pool gives every path's result in order, with MediaInfo in worker
// processes or in its threads, and a file MediaInfo takes minutes over
// holds up neither Abort nor SIGTERM.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "ProgramFolder.h"
#include "platform/core/FileFixtures.h"
#include "RunningProgram.h"
#include "Slowdown.h"
#include "metadata/UnitTagReader.h"
#include "player/UnitFileAdder.h"
#include "platform/core/MediaInfoDll.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sched.h>
#include <thread>

namespace {

// VV_BIN_DIR must be set by whoever runs the tests; without it the path points at the root folder
// and the pool test stops at its check for an executable.
QString WorkerProgram() { return qEnvironmentVariable("VV_BIN_DIR") + "/velvanne-mediainfo"; }

// A FLAC file whose 100,000 Vorbis comments keep MediaInfo busy for a long
// time (half a minute here).
QString MakeSlowFile(const QString& dir) {
  const QString path = dir + "/slow.flac";
  CopyFile(MediaFolder() + "/Song.flac", path);
  QProcess py;
  // The path is passed as an argument, so it needs no escaping in the script. The wait has no
  // limit because writing this many comments can take a while.
  py.start("/usr/bin/python3", {"-c",
                                "import sys\nfrom mutagen.flac import FLAC\nf = FLAC(sys.argv[1])\n"
                                "f.tags.extend([('X%d' % i, 'v') for i in range(100000)])\nf.save()",
                                path});
  EXPECT_TRUE(py.waitForFinished(-1));
  EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  // An ID3v1 tag after the audio keeps the file MediaInfo's: adding reads
  // a plainer FLAC's values from its headers.
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::Append));
  // "TAG" and 125 zero bytes make 128, the fixed size of an ID3v1 tag, which belongs at the very
  // end of the file.
  f.write(QByteArray("TAG") + QByteArray(125, '\0'));
  return path;
}

// Files with a leading ID3v2 tag of many kinds: CBR and VBR, mono and
// stereo, several rates, covers, ID3v2.3 and 2.4, an ID3v1 trailer, FLAC.
class TTaggedFiles {
 public:
  // Builds the files once with ffmpeg, cover first because the MP3s embed it. Files ends up with
  // the six MP3s followed by the tagged FLAC.
  TTaggedFiles() {
    const QString d = Dir() + "/";
    // Random noise hardly compresses, so the picture stays big and pushes the tags well past the
    // 10,000 bytes that a test asks for.
    RunFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=256x256,geq=random(1)*255:128:128", "-frames:v", "1", "-q:v", "2",
            d + "cover.jpg"});
    struct Kind {
      const char* name;
      QStringList args;
    };
    const Kind kinds[] = {
        {"cbr128.mp3", {"-b:a", "128k", "-id3v2_version", "3"}},
        {"cbr32mono.mp3", {"-b:a", "32k", "-ac", "1", "-id3v2_version", "4"}},
        {"vbr.mp3", {"-q:a", "4", "-id3v2_version", "3"}},
        {"vbr22k.mp3", {"-q:a", "7", "-ar", "22050", "-id3v2_version", "4"}},
        {"vbr48k-v1.mp3", {"-q:a", "2", "-ar", "48000", "-write_id3v1", "1"}},
        {"noxing.mp3", {"-b:a", "96k", "-write_xing", "0"}},
    };
    for (const Kind& k : kinds) {
      // Both inputs are mapped, the tone as audio and the cover as a copied picture. The options
      // of the kind come after the shared ones and before the output name, where ffmpeg applies
      // them to that output.
      RunFfmpeg(QStringList{"-f", "lavfi", "-i", "sine=frequency=330:duration=3.7", "-i", d + "cover.jpg", "-map", "0",
                         "-map", "1", "-c:a", "libmp3lame", "-c:v", "copy", "-metadata", "title=T", "-metadata",
                         "artist=A"} +
             k.args + QStringList{d + k.name});
      Files << d + k.name;
    }
    // FLAC after an ID3v2 tag taken from one of the MP3s.
    RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=2.2", d + "plain.flac"});
    const QByteArray mp3 = ReadAll(d + "cbr128.mp3");
    // The size counts the ten-byte header too, so the leading bytes cut off here are the complete
    // tag and the FLAC data can follow directly.
    const qsizetype tag = qsizetype(LeadingID3v2Size(d + "cbr128.mp3"));
    WriteAll(d + "tagged.flac", mp3.left(tag) + ReadAll(d + "plain.flac"));
    Files << d + "tagged.flac";
  }
  QString Dir() const { return FDir.path(); }
  QStringList Files;

 private:
  // The folder is deleted with this object, so the paths in Files are good only as long as it
  // lives.
  QTemporaryDir FDir;
};

// Made on first use and kept until the program ends, so ffmpeg runs once for the tests sharing
// these files. Tests must only read them, or they would disturb one another.
TTaggedFiles& Tagged() {
  static TTaggedFiles files;
  return files;
}

}  // namespace

TEST(FileAdder, MediaInfoAfterTheTagGivesTheWholeFilesValues) {
  ASSERT_TRUE(MediaInfoDLL_Load());
  // Feeding MediaInfo only part of a file needs its buffer interface; without it the comparison
  // below would not test the skip.
  ASSERT_TRUE(MediaInfo_HasBufferInterface());
  for (const QString& file : Tagged().Files) {
    // The cover makes the tag large: the skip is what is under test.
    EXPECT_GT(LeadingID3v2Size(file), 10000) << file.toStdString();
    const QStringList whole = MediaInfoEntryFields(file);
    // Guards against two failed readings, which would be equal because both are empty.
    EXPECT_FALSE(whole[0].isEmpty()) << file.toStdString();
    EXPECT_EQ(MediaInfoEntryFields(file, true), whole) << file.toStdString();
  }
}

TEST(FileAdder, EntriesHoldWhatTheMediaInfoCommandGives) {
  ASSERT_TRUE(MediaInfoDLL_Load());
  TTagReader tags;
  for (const QString& file : Tagged().Files) {
    TPlayItem e;
    ASSERT_TRUE(ReadFileEntry(file, true, tags, e));
    // The fields in this template stand in the same order as the getters joined below, with "|"
    // between them in both.
    const QString expected = MediaInfoCommand(file, "%Duration/String3%|%BitRate/String%|%Channel(s)/String%|%Codec/String%|%SamplingRate%");
    EXPECT_EQ(QStringList({e.DurationStr(), e.Bitrate(), e.Channels(), e.Codec(), e.SampleRate()}).join('|'), expected)
        << file.toStdString();
  }
}

TEST(FileAdder, LeadingTagSizes) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QByteArray bytes;
    int64_t size;
  };
  const QByteArray body(300, 'x');
  // Each size byte carries seven bits, so 01 00 means 128 and 00 40 means 64, plus ten for the
  // header. The footer flag adds ten more in version 4 only. A byte of 80 is invalid, and 03 00
  // means 394 bytes in a file of 310; both count as no tag. The explicit length 10 keeps the zero
  // bytes in the literals.
  const Case cases[] = {
      {"v3", QByteArray("ID3\x03\x00\x00\x00\x00\x01\x00", 10) + body, 10 + 128},
      {"v4 footer", QByteArray("ID3\x04\x00\x10\x00\x00\x00\x40", 10) + body, 10 + 64 + 10},
      {"v3 footer flag ignored", QByteArray("ID3\x03\x00\x10\x00\x00\x00\x40", 10) + body, 10 + 64},
      {"size byte with the high bit", QByteArray("ID3\x03\x00\x00\x00\x00\x80\x00", 10) + body, 0},
      {"tag longer than the file", QByteArray("ID3\x03\x00\x00\x00\x00\x03\x00", 10) + body, 0},
      {"no tag", body, 0},
      {"short", QByteArray("ID3\x03"), 0},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.name);
    WriteAll(path, c.bytes);
    EXPECT_EQ(LeadingID3v2Size(path), c.size) << c.name;
  }
  EXPECT_EQ(LeadingID3v2Size(dir.filePath("missing")), 0);
}

TEST(FileAdder, PoolGivesEveryResultInOrder) {
  ASSERT_TRUE(MediaInfoDLL_Load());
  const QString media = MediaFolder();
  QTemporaryDir dir;
  const QString cue = dir.filePath("album.cue");
  CopyFile(media + "/long.mp3", dir.filePath("Live.mp3"));
  // The sheet names its audio by bare file name, so the copy must lie beside it. The second track
  // begins at 00:10:00, ten seconds in.
  WriteAll(cue, "FILE \"Live.mp3\" MP3\r\nTRACK 01 AUDIO\r\nTITLE \"One\"\r\nINDEX 01 00:00:00\r\n"
                              "TRACK 02 AUDIO\r\nTITLE \"Two\"\r\nINDEX 01 00:10:00\r\n");
  QStringList paths;
  const QStringList kinds{media + "/tagged.mp3", media + "/Song.flac", media + "/missing.mp3", cue,
                          media + "/alac.m4a"};
  // Twelve rounds of the five kinds mix quick, missing and multi-track paths, so results finish
  // out of order and ordering is put to the test. Index 2 is the missing file and index 3 the cue
  // sheet.
  for (int i = 0; i < 60; ++i) paths << kinds[i % kinds.size()];
  paths += Tagged().Files;

  TTagReader tags;
  std::vector<TAddResult> serial;
  // The reference is read one path after another on this thread, through the same function whose
  // results the pool has to match.
  for (const QString& p : paths) serial.push_back(ReadAddResult(p, tags));
  ASSERT_TRUE(QFileInfo(WorkerProgram()).isExecutable());
  // An empty program name keeps MediaInfo on the pool's threads; the other run hands the reading
  // to worker processes.
  for (const QString& program : {QString(), WorkerProgram()}) {
  SCOPED_TRACE(program.isEmpty() ? "MediaInfo on the threads" : "MediaInfo in worker processes");
  TFileAdder adder(paths, 4, TAdderMode::Add, program);
  for (int i = 0; i < adder.Count(); ++i) {
    std::unique_ptr<TAddResult> r;
    QElapsedTimer t;
    t.start();
    while (!r && t.elapsed() < 60000) r = adder.Take(i, 50);
    // Take can return null while a result is still being made, so the loop above keeps asking for
    // up to a minute per path.
    ASSERT_TRUE(r) << i;
    // Fatal, because the loop below uses the same index in both lists.
    ASSERT_EQ(r->Items.size(), serial[size_t(i)].Items.size()) << i;
    EXPECT_EQ(r->LogLines, serial[size_t(i)].LogLines);
    for (size_t k = 0; k < r->Items.size(); ++k) {
      const TPlayItem& a = *r->Items[k];
      const TPlayItem& b = *serial[size_t(i)].Items[k];
      EXPECT_EQ(QStringList({a.FullFileName(), a.Title(), a.Artist(), a.Album(), a.DurationStr(), a.Bitrate(),
                             a.Channels(), a.Codec(), a.SampleRate()}),
                QStringList({b.FullFileName(), b.Title(), b.Artist(), b.Album(), b.DurationStr(), b.Bitrate(),
                             b.Channels(), b.Codec(), b.SampleRate()}))
          << i;
      // Tracks of one cue sheet share a file, and the start position is what tells them apart
      // there.
      EXPECT_EQ(a.StartPos, b.StartPos);
    }
  }
  }
  // Cue sheets give one entry a track; missing files nothing.
  EXPECT_EQ(serial[3].Items.size(), 2u);
  EXPECT_TRUE(serial[2].Items.empty());
}

TEST(FileAdder, WorkerCountFollowsTheCpuAffinity) {
  cpu_set_t all;
  // Kept to be put back later, and also the set from which the three processors are picked.
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "fewer than 3 cores";
  cpu_set_t three;
  CPU_ZERO(&three);
  // Takes the first three allowed processors instead of numbers 0 to 2, since a container may
  // permit others, such as 4, 5 and 9.
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 3; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &three);
      ++n;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof three, &three), 0);
  const int threads = TFileAdder::DefaultThreads();
  // Restored before the check, so that a failure can't leave the thread, and the tests after it,
  // confined to three processors.
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(threads, 3);
}

TEST(FileAdder, AWorkerProcessGivesWhatMediaInfoGivesHereAndCanBeEndedMidFile) {
  ASSERT_TRUE(MediaInfoDLL_Load());
  QTemporaryDir dir;
  const QString slow = MakeSlowFile(dir.path());
  // Declared before the reader that points to it, so it is destroyed after that reader.
  TMediaInfoWorkers processes(WorkerProgram());
  ASSERT_TRUE(processes.Running());
  TMediaInfoReader worker(&processes);
  // A null pointer makes this reader use MediaInfo in the test's own process, which gives the
  // values to compare with.
  TMediaInfoReader here(nullptr);
  for (const QString& file : Tagged().Files + QStringList{MediaFolder() + "/Song.flac"})
    for (TMediaInfoRead how : {TMediaInfoRead::Entry, TMediaInfoRead::Whole}) {
      TMediaInfoValues a, b;
      worker.Start(file, how);
      // Without this check the reader could have fallen back to reading here, and the test would
      // compare the library with itself.
      EXPECT_TRUE(worker.InWorker());
      here.Start(file, how);
      ASSERT_TRUE(worker.Finish(a));
      ASSERT_TRUE(here.Finish(b));
      EXPECT_EQ(QStringList({a.Duration3, a.Bitrate, a.Channels, a.Codec, a.Format, a.SampleRate, a.VideoDuration,
                             a.GeneralDuration}),
                QStringList({b.Duration3, b.Bitrate, b.Channels, b.Codec, b.Format, b.SampleRate, b.VideoDuration,
                             b.GeneralDuration}))
          << file.toStdString();
      EXPECT_TRUE(a.Opened);
    }
  // Kill ends a read that would take MediaInfo half a minute.
  worker.Start(slow, TMediaInfoRead::Entry);
  // Finish blocks the calling thread, so the kill has to come from another one. The pause of 300
  // ms lets the worker get into the file first.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    worker.Kill();
  });
  QElapsedTimer t;
  t.start();
  TMediaInfoValues v;
  // An ended read reports failure instead of handing over partial values.
  EXPECT_FALSE(worker.Finish(v));
  // The thread uses the reader by reference and must be finished before the test's locals go away.
  killer.join();
  // The limit covers the 300 ms pause and the ending of the process, yet lies far below the half
  // minute the read would need.
  EXPECT_LT(t.elapsed(), 3000);
}

TEST(FileAdder, SigtermWhileMediaInfoIsStuckOnAFileSavesTheRowsBeforeItAndEnds) {
  TTestInstall install;
  const QString music = install.Root() + "/music";
  QDir().mkpath(music);
  QStringList args;
  for (int i = 0; i < 3; ++i) {
    CopyFile(MediaFolder() + "/tagged.mp3", music + QString("/%1.mp3").arg(i));
    args << music + QString("/%1.mp3").arg(i);
  }
  // The slow file is fourth of five, so there are rows to save before it and one quick file behind
  // it.
  args << MakeSlowFile(music);
  CopyFile(MediaFolder() + "/tagged.mp3", music + "/after.mp3");
  args << music + "/after.mp3";
  TRunningProgram p(install.Program(), install.Environment(), args, {}, 10000);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitForLine("window shown", 30000)) << p.Err().toStdString();
  // The three files before it are read at once; the slow one takes minutes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Shows that the program is still up and had not ended by itself before the signal is sent.
  ASSERT_TRUE(p.Running()) << p.Err().toStdString();
  const qint64 ms = p.Terminate(60000);
  // A negative time means the program did not end as asked; it would otherwise slip under the
  // upper limit below.
  ASSERT_GE(ms, 0);
  // The stuck read would hold the close for minutes; a busy machine only
  // stretches the close's own work.
  EXPECT_LT(ms, 5000 * kSanitizerSlowdown);
  // A normal exit means the program closed down by itself, and was not simply killed by the
  // signal.
  EXPECT_EQ(p.ExitStatus(), QProcess::NormalExit);
  int rows = 0;
  // A saved track has at least ten separators, which tells it apart from other lines in the file.
  for (const QByteArray& line : FileBytes(install.Config() + "/Velvanne/playlist.dat").split('\n'))
    if (line.count('|') >= 10) ++rows;
  // Only the files ahead of the stuck one are saved. "after.mp3" is quick to read, but its row
  // can't be added before the fourth one's, as rows keep the order of the arguments.
  EXPECT_EQ(rows, 3);
}
