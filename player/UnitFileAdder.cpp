#include "player/UnitFileAdder.h"

#include "metadata/UnitCueParser.h"
#include "metadata/UnitTagReader.h"
#include "player/UnitHeaderValues.h"
#include "player/UnitPlaylistFiles.h"
#include "platform/core/MediaInfoDll.h"
#include "platform/core/SafeFile.h"
#include "platform/ui/SystemFolders.h"
#include "platform/core/TextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <sched.h>

namespace {

constexpr int kMaxReadAhead = 256;  // results waiting for the main thread
// A reader that found the results full waits until the main thread has
// taken this many more: one wake-up a batch, not one a result.
constexpr int kRefillBatch = 64;
// Lanes at the start of an add.  Files read from their headers keep more
// lanes spending CPU on each other's locks: 4,000 MP3s on 6 cores took 8 %
// less CPU on two lanes than on three, in a fifth more time.
constexpr int kReadingLanes = 2;
constexpr int kFilesPerWorker = 16;

QString LowerExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot).toLower();
}

struct TTechnical {
  QString Bitrate, Channels, Codec, SampleRate;
};

// The bit rate and channel texts are taken as they come; codec and rate are
// trimmed.
TTechnical Technical(const TMediaInfoValues& v, bool losslessRule) {
  TTechnical t;
  t.Bitrate = v.Bitrate;
  t.Channels = v.Channels;
  t.Codec = losslessRule && v.Codec == QLatin1String("Lossless") ? v.Format : v.Codec;
  t.Codec = Trim(t.Codec);
  t.SampleRate = Trim(v.SampleRate);
  return t;
}

// Milliseconds, possibly with a fraction; anything else counts as 0.
int32_t DurationMs(const TMediaInfoValues& v) {
  QString duration = v.VideoDuration;
  if (duration.isEmpty()) duration = v.GeneralDuration;
  if (duration.isEmpty()) duration = QStringLiteral("0");
  bool ok = false;
  const double ms = Trim(duration).toDouble(&ok);
  return ok && ms > 0 && ms < 2147483647.0 ? int32_t(ms) : 0;
}

// The placeholders of missing values, as the playlists store them.
void FillEntry(TPlayItem& item, const QString& audioPath, const QString& title, const QString& artist,
               const QString& album, const TTechnical& t) {
  const QString unknown = QStringLiteral("unkown");
  const QString na = QStringLiteral("N/A");
  item.SetFullFileName(audioPath);
  item.SetTitle(StorableText(title.isEmpty() ? QFileInfo(audioPath).completeBaseName() : title));
  item.SetArtist(StorableText(artist.isEmpty() ? unknown : artist));
  item.SetAlbum(StorableText(album.isEmpty() ? unknown : album));
  item.SetBitrate(StorableText(t.Bitrate.isEmpty() ? na : t.Bitrate));
  item.SetChannels(StorableText(t.Channels.isEmpty() ? na : t.Channels));
  item.SetCodec(StorableText(t.Codec.isEmpty() ? na : t.Codec));
  item.SetSampleRate(StorableText(t.SampleRate.isEmpty() ? na : t.SampleRate));
}

QString LostLine(const QString& fileName) {
  return QStringLiteral("Couldn't read ") + fileName +
         QStringLiteral(" with mediainfo: its reader ended or stopped on it twice. It is added without its technical "
                        "values.");
}

QString UnstorableLine(const QString& fileName) {
  return QStringLiteral("Couldn't add ") + fileName +
         QStringLiteral(" because its name holds a character a playlist cannot store (|, CR or LF).");
}

// Without a reader the tracks get no values: as for an audio file
// MediaInfo cannot read, but without reading it.
void ReadCueSheet(const QString& cueSheetPath, TMediaInfoReader* reader, TAddResult& result) {
  TCueSplitter splitter(cueSheetPath);
  const QString audioPath = splitter.SongFileName();
  // One MediaInfo pass gives the sheet's length and every track's values.
  TMediaInfoValues values;
  bool readable = !reader;
  if (reader && QFileInfo(audioPath).isFile()) {
    reader->Start(audioPath, TMediaInfoRead::Whole);
    readable = reader->Finish(values);
    // As a file MediaInfo cannot open.
    if (!readable && reader->Lost()) {
      result.LogLines << LostLine(audioPath);
      values = TMediaInfoValues();
      readable = true;
    }
  }
  splitter.SetFileDuration(readable ? DurationMs(values) : 0);
  splitter.ParseCueSheet();
  if (splitter.ErrorMsg() != 0) {
    result.LogLines << QStringLiteral("Error with cue ") + cueSheetPath + QStringLiteral(". Error code: ") +
                           QString::number(splitter.ErrorMsg());
    return;
  }
  const QString couldnt = QStringLiteral("Couldn't add ") + audioPath;
  if (!QFileInfo(audioPath).isFile()) {
    result.LogLines << couldnt + QStringLiteral(" because file indicated in cue sheet doesn't exist: ") + audioPath;
    return;
  }
  if (!IsStorableText(audioPath)) {
    result.LogLines << couldnt +
                           QStringLiteral(" because its name holds a character a playlist cannot store (|, CR or LF).");
    return;
  }
  if (!readable) {
    result.LogLines << couldnt + QStringLiteral(" because mediainfo can't be loaded.");
    return;
  }
  if (reader && !values.Opened) {
    result.LogLines << couldnt + QStringLiteral(" because mediainfo can't open it.");
    return;
  }
  if (splitter.TracksCut())
    result.LogLines << QStringLiteral("Only the first ") + QString::number(kMaxCueTracks) +
                           QStringLiteral(" tracks of ") + cueSheetPath + QStringLiteral(" are added.");
  // Every track has the audio file's values.
  const TTechnical technical = reader ? Technical(values, true) : TTechnical();
  const std::vector<TCueTrackInfo> tracks = splitter.CueTracksInfos();
  result.Items.reserve(tracks.size());
  for (const TCueTrackInfo& track : tracks) {
    auto item = std::make_unique<TPlayItem>();
    FillEntry(*item, audioPath, Trim(track.CueTrackTagInfo.Title), Trim(track.CueTrackTagInfo.Artist),
              Trim(track.CueTrackTagInfo.Album), technical);
    item->SetDurationStr(QStringLiteral("00:00:00.000"));
    item->StartPos = track.CueTrackDurationInfo.StartPos;
    item->EndPos = track.CueTrackDurationInfo.EndPos;
    item->Duration = track.CueTrackDurationInfo.Duration;
    result.Items.push_back(std::move(item));
  }
}

}  // namespace

bool ReadFileEntry(const QString& fileName, bool losslessRule, TTagReader& tags, TMediaInfoReader& reader,
                   TPlayItem& item, QStringList* logLines) {
  // A plain Ogg, MP3, FLAC or WAV file's few values are read from its headers
  // here; otherwise the worker reads MediaInfo while this thread reads the tags.
  // One open serves both, writers locked out; a file locked by one is
  // read as before, each reader opening it on its own.
  TMediaInfoValues values;
  const std::unique_ptr<TStream> file = OpenShared(fileName, QIODevice::ReadOnly, TShareMode::DenyWrite);
  const bool known = file ? ReadHeaderAudioValues(*file, values) : ReadHeaderAudioValues(fileName, values);
  if (!known) reader.Start(fileName, TMediaInfoRead::Entry);
  const std::unique_ptr<TPlayItem> tagged = file ? tags.ReadTags(fileName, *file) : tags.ReadTags(fileName);
  if (!known && !reader.Finish(values)) {
    if (!reader.Lost()) return false;
    // As a file MediaInfo cannot read.
    if (logLines) *logLines << LostLine(fileName);
    values = TMediaInfoValues();
  }
  const QString duration = Trim(values.Duration3);
  FillEntry(item, fileName, Trim(tagged->Title()), Trim(tagged->Artist()), Trim(tagged->Album()),
            Technical(values, losslessRule));
  item.SetDurationStr(StorableText(duration.isEmpty() ? QStringLiteral("00:00:00.000") : duration));
  return true;
}

bool ReadFileEntry(const QString& fileName, bool losslessRule, TTagReader& tags, TPlayItem& item) {
  TMediaInfoReader here(nullptr);
  return ReadFileEntry(fileName, losslessRule, tags, here, item);
}

TAddResult ReadAddResult(const QString& fileName, TTagReader& tags, TMediaInfoReader& reader) {
  TAddResult result;
  if (!QFileInfo(fileName).isFile()) return result;
  if (!IsStorableText(fileName)) {
    result.LogLines << UnstorableLine(fileName);
    return result;
  }
  if (LowerExtension(fileName) == QLatin1String(".cue")) {
    ReadCueSheet(fileName, &reader, result);
    return result;
  }
  auto item = std::make_unique<TPlayItem>();
  if (ReadFileEntry(fileName, true, tags, reader, *item, &result.LogLines)) result.Items.push_back(std::move(item));
  return result;
}

TAddResult UnreadAddResult(const QString& fileName, int waitedMs) {
  // Nothing here touches the file: its open or read did not return.
  TAddResult result;
  const QString waited = QString::number(waitedMs / 1000);
  if (!IsStorableText(fileName)) {
    result.LogLines << UnstorableLine(fileName);
  } else if (LowerExtension(fileName) == QLatin1String(".cue")) {
    result.LogLines << QStringLiteral("Couldn't add ") + fileName + QStringLiteral(" because reading it did not end within ") +
                           waited + QStringLiteral(" seconds.");
  } else {
    result.LogLines << QStringLiteral("Couldn't read ") + fileName + QStringLiteral(": reading it did not end within ") +
                           waited + QStringLiteral(" seconds. It is added without its tags and technical values.");
    auto item = std::make_unique<TPlayItem>();
    FillEntry(*item, fileName, QString(), QString(), QString(), TTechnical());
    item->SetDurationStr(QStringLiteral("00:00:00.000"));
    result.Items.push_back(std::move(item));
  }
  return result;
}

TAddResult UnreadAddResult(const QString& fileName) {
  TAddResult result;
  if (!IsStorableText(fileName)) {
    result.LogLines << QStringLiteral("Couldn't add ") + fileName +
                           QStringLiteral(" because its name holds a character a playlist cannot store (|, CR or LF).");
    return result;
  }
  auto item = std::make_unique<TPlayItem>();
  FillEntry(*item, fileName, QString(), QString(), QString(), TTechnical());
  item->SetDurationStr(QStringLiteral("00:00:00.000"));
  result.Items.push_back(std::move(item));
  return result;
}

TAddResult UnreadCueSheetResult(const QString& cueSheetPath) {
  TAddResult result;
  if (!IsStorableText(cueSheetPath)) {
    result.LogLines << UnstorableLine(cueSheetPath);
    return result;
  }
  ReadCueSheet(cueSheetPath, nullptr, result);
  return result;
}

TAddResult ReadAddResult(const QString& fileName, TTagReader& tags) {
  TMediaInfoReader here(nullptr);
  return ReadAddResult(fileName, tags, here);
}

int32_t ReadMediaDuration(const QString& fileName) {
  if (!QFileInfo(fileName).isFile()) return 0;
  TMediaInfoReader here(nullptr);
  here.Start(fileName, TMediaInfoRead::Whole);
  TMediaInfoValues values;
  return here.Finish(values) ? DurationMs(values) : 0;
}

bool IsCueTrack(const TPlayItem& entry, const TPlayItem& fresh) {
  const QString none = QStringLiteral("00:00:00.000");
  return entry.StartPos > 0 || entry.EndPos > 0 || entry.Duration > 0 ||
         (entry.DurationStr() == none && fresh.DurationStr() != none);
}

void ApplyRescan(TPlayItem& entry, const TPlayItem& fresh) {
  if (!IsCueTrack(entry, fresh)) {
    entry.SetDurationStr(fresh.DurationStr());
    entry.SetTitle(fresh.Title());
    entry.SetArtist(fresh.Artist());
    entry.SetAlbum(fresh.Album());
  }
  entry.SetBitrate(fresh.Bitrate());
  entry.SetChannels(fresh.Channels());
  entry.SetCodec(fresh.Codec());
  entry.SetSampleRate(fresh.SampleRate());
}

// --- the worker pool ---------------------------------------------------------

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  return ::clock_gettime(clock, &ts) == 0 ? int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec : -1;
}

// How long the destructor waits for the threads to finish their files.
constexpr int kEndWaitMs = 500;
constexpr int kStallLookMs = 250;  // a waiting Take looks at the reading thread this often

}  // namespace

// One reading thread.  Fields without a note are guarded by TShared::Lock.
struct TFileAdder::TLane {
  std::thread Thread;  // the owner's thread only
  // Declared first, so that the reader goes before the processes it uses.
  std::shared_ptr<TMediaInfoWorkers> Processes;
  std::shared_ptr<TMediaInfoReader> Reader;
  std::atomic<int64_t> Heartbeat{0};  // set by the reader while it waits on a worker
  clockid_t Clock{};                  // the thread's CPU clock, once Started
  bool Started = false;
  bool Exited = false;
  bool Abandoned = false;  // given up on its file: it ends when that read returns
  int Index = -1;          // the file it reads
  int64_t LastCpu = -1;    // its CPU time when last looked at (ns), and when that was
  int64_t LastLook = 0;
  int64_t LastProgress = 0;  // when it was last seen working
};

struct TFileAdder::TShared {
  TShared(QStringList paths, TAdderMode mode) : Paths(std::move(paths)), Mode(mode), Results(size_t(Paths.size())) {}
  const QStringList Paths;
  const TAdderMode Mode;
  std::shared_ptr<TMediaInfoWorkers> Processes;
  std::mutex Lock;                 // guards everything below
  std::condition_variable Ready;   // the result Awaited came, or a thread ended
  std::condition_variable Room;    // readers: room for results, or the end
  std::vector<std::unique_ptr<TAddResult>> Results;
  std::vector<std::shared_ptr<TLane>> Lanes;
  int Next = 0;   // the next path a worker takes
  int Taken = 0;  // results the main thread has taken
  int Awaited = -1;  // the result a Take waits for, -1 when none does
  int Full = 0;      // readers waiting for room
  bool Stopped = false;

  bool HasRoom() const { return Next - Taken < kMaxReadAhead; }

  TAddResult Read(const QString& path, TTagReader& tags, TMediaInfoReader& reader) const {
    if (Mode == TAdderMode::Add) return ReadAddResult(path, tags, reader);
    TAddResult result;
    auto item = std::make_unique<TPlayItem>();
    // A file its MediaInfo workers were lost on (a line tells it) keeps the
    // values it has.
    if (QFileInfo(path).isFile() && ReadFileEntry(path, false, tags, reader, *item, &result.LogLines) &&
        result.LogLines.isEmpty())
      result.Items.push_back(std::move(item));
    return result;
  }

  void Work(TLane& lane) {
    TTagReader tags;
    // A row shows no picture: a cover's bytes stay in the file.
    tags.SetReadPictures(false);
    {
      const std::lock_guard<std::mutex> lock(Lock);
      lane.Started = ::pthread_getcpuclockid(::pthread_self(), &lane.Clock) == 0;
    }
    for (;;) {
      int index = 0;
      QString path;
      {
        std::unique_lock<std::mutex> lock(Lock);
        const auto done = [&] { return Stopped || lane.Abandoned || Next >= int(Paths.size()); };
        if (!done() && !HasRoom()) {
          ++Full;
          Room.wait(lock, [&] { return done() || Next - Taken <= kMaxReadAhead - kRefillBatch; });
          --Full;
        }
        if (done()) break;
        index = Next++;
        path = Paths[index];
        lane.Index = index;
        lane.LastCpu = -1;
        lane.LastLook = 0;
        lane.LastProgress = NowNs();
      }
      auto result = std::make_unique<TAddResult>();
      try {
        *result = Read(path, tags, *lane.Reader);
      } catch (const std::exception&) {
        // A file the readers choke on adds nothing; the others go on.
        result = std::make_unique<TAddResult>();
      }
      bool awaited = false;
      {
        const std::lock_guard<std::mutex> lock(Lock);
        // A file given up on already has its result.
        if (!Results[size_t(index)]) Results[size_t(index)] = std::move(result);
        lane.Index = -1;
        awaited = index == Awaited;
      }
      // Only the main thread waits on Ready, and only for one result.
      if (awaited) Ready.notify_all();
    }
    {
      const std::lock_guard<std::mutex> lock(Lock);
      lane.Exited = true;
    }
    Ready.notify_all();
    Room.notify_all();
  }
};

namespace {
// Reading threads that have not ended, the ones given up on included.
std::atomic<int> gReadThreads{0};
struct TReadThreadCount {
  ~TReadThreadCount() { gReadThreads.fetch_sub(1); }
};
}  // namespace

bool ReadThreadsRunning() { return gReadThreads.load() > 0; }

int TFileAdder::DefaultThreads() {
  // A worker's MediaInfo runs in a process of its own and its tags on its
  // thread: one worker a core this process may use.
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
  return std::clamp(cores, 2, 16);
}

QString TFileAdder::DefaultWorkerProgram() {
  // VELVANNE_MEDIAINFO_WORKER names it for programs that do not stand in the
  // program folder (the benchmarks).
  QString program = qEnvironmentVariable("VELVANNE_MEDIAINFO_WORKER");
  if (program.isEmpty()) program = GetProgramFolder() + QStringLiteral("/velvanne-mediainfo");
  return QFileInfo(program).isExecutable() ? program : QString();
}

TFileAdder::TFileAdder(QStringList paths, int threads, TAdderMode mode, const QString& workerProgram)
    : FShared(std::make_shared<TShared>(std::move(paths), mode)) {
  // A thread costs little; the MediaInfo worker copies are made only as
  // files that need them come, one for each read running at once.
  const int count = int(FShared->Paths.size());
  const int wanted = (count + kFilesPerWorker - 1) / kFilesPerWorker;
  const int lanes = std::min({std::max(threads, 1), count, std::max(wanted, 1)});
  if (lanes > 0) FShared->Processes = std::make_shared<TMediaInfoWorkers>(workerProgram);
  // Files read here from their headers keep a few threads busy, and more
  // only spend CPU on each other (the heap's lock, the pool's): the others
  // start once files need workers, whose reads wait on other processes.
  const int reading = std::min(lanes, kReadingLanes);
  FLanesLeft = lanes - reading;
  for (int i = 0; i < reading; ++i) StartLane();
}

void TFileAdder::StartLane() {
  auto lane = std::make_shared<TLane>();
  lane->Processes = FShared->Processes;
  lane->Reader = std::make_shared<TMediaInfoReader>(FShared->Processes.get());
  lane->Reader->SetHeartbeat(&lane->Heartbeat);
  {
    const std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->Lanes.push_back(lane);
  }
  // The thread keeps what it uses: a stuck one may outlive the adder.
  gReadThreads.fetch_add(1);
  lane->Thread = std::thread([shared = FShared, lane]() mutable {
    // Counted until all it holds is let go, its reader and tags included.
    const TReadThreadCount counted;
    const std::shared_ptr<TShared> s = std::move(shared);
    const std::shared_ptr<TLane> l = std::move(lane);
    s->Work(*l);
  });
}

TFileAdder::~TFileAdder() {
  Stop();
  std::vector<std::shared_ptr<TLane>> lanes;
  {
    const std::lock_guard<std::mutex> lock(FShared->Lock);
    lanes = FShared->Lanes;
  }
  // A worker process still reading a file is ended, so that no file, however
  // long MediaInfo takes over it, holds up the close.
  for (auto& lane : lanes) lane->Reader->Kill();
  // A thread whose open or read does not return is left to end on its own.
  {
    std::unique_lock<std::mutex> lock(FShared->Lock);
    FShared->Ready.wait_for(lock, std::chrono::milliseconds(kEndWaitMs), [&] {
      return std::all_of(lanes.begin(), lanes.end(), [](const auto& l) { return l->Exited || l->Abandoned; });
    });
    for (auto& lane : lanes) {
      if (!lane->Thread.joinable() || lane->Exited) continue;
      lane->Abandoned = true;
      lane->Thread.detach();
    }
  }
  for (auto& lane : lanes)
    if (lane->Thread.joinable()) lane->Thread.join();
  if (FShared->Processes) FShared->Processes->End();
}

int TFileAdder::Count() const { return int(FShared->Paths.size()); }

int TFileAdder::WorkerCopies() const { return FShared->Processes ? FShared->Processes->CopiesMade() : 0; }

void TFileAdder::Stop() {
  {
    const std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->Stopped = true;
  }
  FShared->Ready.notify_all();
  FShared->Room.notify_all();
}

bool TFileAdder::GiveUpIfStalled(int index) {
  // Under the lock.  Progress is the reading thread working (IsWorking), or
  // the reader's word that its worker is.
  std::shared_ptr<TLane> reading;
  for (const auto& lane : FShared->Lanes)
    if (!lane->Abandoned && lane->Started && lane->Index == index) reading = lane;
  if (!reading) return false;
  const int64_t now = NowNs();
  if (now - reading->LastLook < int64_t(kStallLookMs) * 1000000) return false;
  const int64_t cpu = ClockNs(reading->Clock);
  if (reading->LastCpu >= 0 && IsWorking(cpu - reading->LastCpu, now - reading->LastLook))
    reading->LastProgress = now;
  reading->LastCpu = cpu;
  reading->LastLook = now;
  const int64_t progress = std::max(reading->LastProgress, reading->Heartbeat.load());
  if (now - progress <= int64_t(kFileStallMs) * 1000000) return false;
  FShared->Results[size_t(index)] = std::make_unique<TAddResult>(UnreadAddResult(FShared->Paths[index], kFileStallMs));
  // Its thread ends when the read returns, without MediaInfo; another
  // takes its place.
  reading->Abandoned = true;
  reading->Reader->Kill();
  reading->Thread.detach();
  return true;
}

std::unique_ptr<TAddResult> TFileAdder::Take(int index, int timeoutMs) {
  if (index < 0 || index >= Count()) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(FShared->Lock);
  bool replace = false;
  while (!FShared->Results[size_t(index)]) {
    if (GiveUpIfStalled(index)) {
      replace = !FShared->Stopped;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      FShared->Awaited = -1;
      return nullptr;
    }
    FShared->Awaited = index;
    FShared->Ready.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(kStallLookMs)));
  }
  FShared->Awaited = -1;
  std::unique_ptr<TAddResult> result = std::move(FShared->Results[size_t(index)]);
  FShared->Taken = std::max(FShared->Taken, index + 1);
  // Readers that found no room go on once a batch has been taken.
  const bool wake = FShared->Full > 0 && FShared->Next - FShared->Taken <= kMaxReadAhead - kRefillBatch;
  lock.unlock();
  if (replace) StartLane();
  if (FLanesLeft > 0 && WorkerCopies() > 0)
    for (; FLanesLeft > 0; --FLanesLeft) StartLane();
  if (wake) FShared->Room.notify_all();
  return result;
}
