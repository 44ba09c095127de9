#include "player/UnitFileAdder.h"

#include "player/UnitHeaderValues.h"
#include "metadata/UnitCueParser.h"
#include "metadata/UnitTagReader.h"
#include "player/UnitHeaderAudioValues.h"
#include "player/UnitPlaylistFiles.h"
#include "platform/core/MediaInfoDll.h"
#include "platform/ui/SystemFolders.h"
#include "platform/core/TextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <exception>
#include <sched.h>

namespace {

constexpr int kMaxReadAhead = 256;  // results waiting for the main thread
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

void ReadCueSheet(const QString& cueSheetPath, TMediaInfoReader& reader, TAddResult& result) {
  TCueSplitter splitter(cueSheetPath);
  const QString audioPath = splitter.SongFileName();
  // One MediaInfo pass gives the sheet's length and every track's values.
  TMediaInfoValues values;
  bool readable = false;
  if (QFileInfo(audioPath).isFile()) {
    reader.Start(audioPath, TMediaInfoRead::Whole);
    readable = reader.Finish(values);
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
  if (!values.Opened) {
    result.LogLines << couldnt + QStringLiteral(" because mediainfo can't open it.");
    return;
  }
  if (splitter.TracksCut())
    result.LogLines << QStringLiteral("Only the first ") + QString::number(kMaxCueTracks) +
                           QStringLiteral(" tracks of ") + cueSheetPath + QStringLiteral(" are added.");
  // Every track has the audio file's values.
  const TTechnical technical = Technical(values, true);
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
                   TPlayItem& item) {
  // A plain Ogg, MP3, FLAC or WAV file's few values are read from its headers
  // here; otherwise the worker reads MediaInfo while this thread reads the tags.
  TMediaInfoValues values;
  const bool known = ReadHeaderAudioValues(fileName, values) || ReadHeaderValues(fileName, values);
  if (!known) reader.Start(fileName, TMediaInfoRead::Entry);
  const std::unique_ptr<TPlayItem> tagged = tags.ReadTags(fileName);
  if (!known && !reader.Finish(values)) return false;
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
    result.LogLines << QStringLiteral("Couldn't add ") + fileName +
                           QStringLiteral(" because its name holds a character a playlist cannot store (|, CR or LF).");
    return result;
  }
  if (LowerExtension(fileName) == QLatin1String(".cue")) {
    ReadCueSheet(fileName, reader, result);
    return result;
  }
  auto item = std::make_unique<TPlayItem>();
  if (ReadFileEntry(fileName, true, tags, reader, *item)) result.Items.push_back(std::move(item));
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
    : FPaths(std::move(paths)), FMode(mode), FResults(size_t(FPaths.size())) {
  // A worker costs a process copy and its first file's warming: a short
  // command gets fewer.
  const int wanted = (int(FPaths.size()) + kFilesPerWorker - 1) / kFilesPerWorker;
  const int count = std::min({std::max(threads, 1), int(FPaths.size()), std::max(wanted, 1)});
  if (count > 0) FProcesses = std::make_unique<TMediaInfoWorkers>(workerProgram);
  for (int i = 0; i < count; ++i) FReaders.push_back(std::make_unique<TMediaInfoReader>(FProcesses.get()));
  for (int i = 0; i < count; ++i) FWorkers.emplace_back([this, i] { Work(*FReaders[size_t(i)]); });
}

TFileAdder::~TFileAdder() {
  Stop();
  // A worker process still reading a file is ended, so that no file, however
  // long MediaInfo takes over it, holds up the close.
  for (auto& reader : FReaders) reader->Kill();
  for (std::thread& t : FWorkers) t.join();
}

void TFileAdder::Stop() {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FStopped = true;
  }
  FReady.notify_all();
}

std::unique_ptr<TAddResult> TFileAdder::Take(int index, int timeoutMs) {
  if (index < 0 || index >= Count()) return nullptr;
  std::unique_lock<std::mutex> lock(FLock);
  if (!FReady.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FResults[size_t(index)] != nullptr; }))
    return nullptr;
  std::unique_ptr<TAddResult> result = std::move(FResults[size_t(index)]);
  FTaken = std::max(FTaken, index + 1);
  lock.unlock();
  FReady.notify_all();
  return result;
}

TAddResult TFileAdder::Read(const QString& path, TTagReader& tags, TMediaInfoReader& reader) const {
  if (FMode == TAdderMode::Add) return ReadAddResult(path, tags, reader);
  TAddResult result;
  auto item = std::make_unique<TPlayItem>();
  if (QFileInfo(path).isFile() && ReadFileEntry(path, false, tags, reader, *item)) result.Items.push_back(std::move(item));
  return result;
}

void TFileAdder::Work(TMediaInfoReader& reader) {
  TTagReader tags;
  for (;;) {
    int index = 0;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FReady.wait(lock, [&] { return FStopped || FNext >= Count() || FNext - FTaken < kMaxReadAhead; });
      if (FStopped || FNext >= Count()) return;
      index = FNext++;
    }
    auto result = std::make_unique<TAddResult>();
    try {
      *result = Read(FPaths[index], tags, reader);
    } catch (const std::exception&) {
      // A file the readers choke on adds nothing; the others go on.
      result = std::make_unique<TAddResult>();
    }
    {
      const std::lock_guard<std::mutex> lock(FLock);
      FResults[size_t(index)] = std::move(result);
    }
    FReady.notify_all();
  }
}
