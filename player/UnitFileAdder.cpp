#include "player/UnitFileAdder.h"

#include "metadata/UnitCueParser.h"
#include "metadata/UnitTagReader.h"
#include "player/UnitPlaylistFiles.h"
#include "platform/core/MediaInfoDll.h"
#include "platform/core/TextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <exception>

namespace {

constexpr int kMaxReadAhead = 256;          // results waiting for the main thread
constexpr qint64 kFeedChunk = 64 * 1024;    // bytes handed to MediaInfo at a time
constexpr size_t kMediaInfoFinalized = 0x08;  // a status bit of the buffer interface

QString LowerExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot).toLower();
}

// One MediaInfo handle, closed and released on every way out.
class TMediaInfo {
 public:
  TMediaInfo() : FHandle(MediaInfo_New()) {}
  ~TMediaInfo() {
    if (!FHandle) return;
    MediaInfo_Close(FHandle);
    MediaInfo_Delete(FHandle);
  }
  TMediaInfo(const TMediaInfo&) = delete;
  TMediaInfo& operator=(const TMediaInfo&) = delete;
  explicit operator bool() const { return FHandle != nullptr; }
  size_t Open(const QString& fileName, bool skipID3v2 = false) {
    // "Codec" and "Codec/String" stay empty unless set before the open.
    MediaInfo_Option(FHandle, QStringLiteral("Legacy"), QStringLiteral("1"));
    const size_t opened = skipID3v2 ? OpenMediaInfoSkippingID3v2(FHandle, fileName) : MediaInfo_Open(FHandle, fileName);
    MediaInfo_Option(FHandle, QStringLiteral("Complete"), QStringLiteral("1"));
    return opened;
  }
  QString Get(MediaInfo_stream_C kind, const QString& parameter) { return MediaInfo_Get(FHandle, kind, 0, parameter); }

 private:
  MediaInfoHandle FHandle;
};

struct TTechnical {
  QString Bitrate, Channels, Codec, SampleRate;
};

// The bit rate and channel texts are taken as they come; codec and rate are
// trimmed.
TTechnical ReadTechnical(TMediaInfo& info, bool losslessRule) {
  TTechnical t;
  t.Bitrate = info.Get(MediaInfo_Stream_Audio, QStringLiteral("BitRate/String"));
  t.Channels = info.Get(MediaInfo_Stream_Audio, QStringLiteral("Channel(s)/String"));
  t.Codec = info.Get(MediaInfo_Stream_Audio, QStringLiteral("Codec/String"));
  if (losslessRule && t.Codec == QLatin1String("Lossless"))
    t.Codec = info.Get(MediaInfo_Stream_Audio, QStringLiteral("Format"));
  t.Codec = Trim(t.Codec);
  t.SampleRate = Trim(info.Get(MediaInfo_Stream_Audio, QStringLiteral("SamplingRate")));
  return t;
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

void ReadCueSheet(const QString& cueSheetPath, TAddResult& result) {
  TCueSplitter splitter(cueSheetPath);
  const QString audioPath = splitter.SongFileName();
  splitter.SetFileDuration(ReadMediaDuration(audioPath));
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
  TMediaInfo info;
  if (!info) {
    result.LogLines << couldnt + QStringLiteral(" because mediainfo can't be loaded.");
    return;
  }
  if (info.Open(audioPath) == 0) {
    result.LogLines << couldnt + QStringLiteral(" because mediainfo can't open it.");
    return;
  }
  if (splitter.TracksCut())
    result.LogLines << QStringLiteral("Only the first ") + QString::number(kMaxCueTracks) +
                           QStringLiteral(" tracks of ") + cueSheetPath + QStringLiteral(" are added.");
  // Every track has the audio file's values.
  const TTechnical technical = ReadTechnical(info, true);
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

int64_t LeadingID3v2Size(const QString& fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray h = f.read(10);
  if (h.size() != 10 || !h.startsWith("ID3")) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(h.constData());
  // A version or size byte out of range: not a tag MediaInfo would skip.
  if (u[3] == 0xFF || u[4] == 0xFF || ((u[6] | u[7] | u[8] | u[9]) & 0x80)) return 0;
  int64_t size = 10 + (int64_t(u[6]) << 21 | int64_t(u[7]) << 14 | int64_t(u[8]) << 7 | u[9]);
  if (u[3] >= 4 && (u[5] & 0x10)) size += 10;  // a footer
  return size < f.size() ? size : 0;
}

size_t OpenMediaInfoSkippingID3v2(void* handle, const QString& fileName) {
  const int64_t skip = MediaInfo_HasBufferInterface() ? LeadingID3v2Size(fileName) : 0;
  QFile f(fileName);
  if (skip <= 0 || !f.open(QIODevice::ReadOnly) || !f.seek(skip)) return MediaInfo_Open(handle, fileName);
  // The tag (covers included) is read by our tag reader; MediaInfo sees the
  // audio as if it were the whole file.
  const uint64_t size = uint64_t(f.size() - skip);
  MediaInfo_Open_Buffer_Init(handle, size, 0);
  QByteArray buffer(kFeedChunk, Qt::Uninitialized);
  // Each step feeds a chunk or seeks; a library that keeps seeking back is cut off.
  for (uint64_t steps = 0, maxSteps = 64 + 4 * (size / kFeedChunk); steps < maxSteps; ++steps) {
    const qint64 n = f.read(buffer.data(), kFeedChunk);
    if (n <= 0) break;
    const size_t status =
        MediaInfo_Open_Buffer_Continue(handle, reinterpret_cast<const uint8_t*>(buffer.constData()), size_t(n));
    if (status & kMediaInfoFinalized) break;
    const uint64_t goTo = MediaInfo_Open_Buffer_Continue_GoTo_Get(handle);
    if (goTo == UINT64_MAX) continue;
    if (goTo >= size || !f.seek(skip + int64_t(goTo))) break;
    MediaInfo_Open_Buffer_Init(handle, size, goTo);
  }
  MediaInfo_Open_Buffer_Finalize(handle);
  if (!MediaInfo_Get(handle, MediaInfo_Stream_Audio, 0, QStringLiteral("Format")).isEmpty()) return 1;
  // Nothing recognised without the tag: the whole file, as MediaInfo would.
  MediaInfo_Close(handle);
  return MediaInfo_Open(handle, fileName);
}

bool ReadFileEntry(const QString& fileName, bool losslessRule, TTagReader& tags, TPlayItem& item) {
  TMediaInfo info;
  if (!info) return false;
  info.Open(fileName, true);
  const QString duration = Trim(info.Get(MediaInfo_Stream_Audio, QStringLiteral("Duration/String3")));
  const TTechnical technical = ReadTechnical(info, losslessRule);
  const std::unique_ptr<TPlayItem> tagged = tags.ReadTags(fileName);
  FillEntry(item, fileName, Trim(tagged->Title()), Trim(tagged->Artist()), Trim(tagged->Album()), technical);
  item.SetDurationStr(StorableText(duration.isEmpty() ? QStringLiteral("00:00:00.000") : duration));
  return true;
}

TAddResult ReadAddResult(const QString& fileName, TTagReader& tags) {
  TAddResult result;
  if (!QFileInfo(fileName).isFile()) return result;
  if (!IsStorableText(fileName)) {
    result.LogLines << QStringLiteral("Couldn't add ") + fileName +
                           QStringLiteral(" because its name holds a character a playlist cannot store (|, CR or LF).");
    return result;
  }
  if (LowerExtension(fileName) == QLatin1String(".cue")) {
    ReadCueSheet(fileName, result);
    return result;
  }
  auto item = std::make_unique<TPlayItem>();
  if (ReadFileEntry(fileName, true, tags, *item)) result.Items.push_back(std::move(item));
  return result;
}

int32_t ReadMediaDuration(const QString& fileName) {
  if (!QFileInfo(fileName).isFile()) return 0;
  TMediaInfo info;
  if (!info) return 0;
  info.Open(fileName);
  QString duration = info.Get(MediaInfo_Stream_Video, QStringLiteral("Duration"));
  if (duration.isEmpty()) duration = info.Get(MediaInfo_Stream_General, QStringLiteral("Duration"));
  if (duration.isEmpty()) duration = QStringLiteral("0");
  // Milliseconds, possibly with a fraction; anything else counts as 0.
  bool ok = false;
  const double ms = Trim(duration).toDouble(&ok);
  return ok && ms > 0 && ms < 2147483647.0 ? int32_t(ms) : 0;
}

// --- the worker pool ---------------------------------------------------------

int TFileAdder::DefaultThreads() {
  // MediaInfo waits little on the disk: about one thread a core, leaving
  // room for the main thread and the sound.
  const int cores = int(std::thread::hardware_concurrency());
  return std::clamp(cores - 2, 2, 6);
}

TFileAdder::TFileAdder(QStringList paths, int threads) : FPaths(std::move(paths)), FResults(size_t(FPaths.size())) {
  const int count = std::min<int>(std::max(threads, 1), int(FPaths.size()));
  for (int i = 0; i < count; ++i) FWorkers.emplace_back([this] { Work(); });
}

TFileAdder::~TFileAdder() {
  Stop();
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

void TFileAdder::Work() {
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
      *result = ReadAddResult(FPaths[index], tags);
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
