// Turning audio files into playlist entries: the file dialog, folder
// search, drops from the desktop and the re-reading of one entry.
// The loops run on the main thread and handle pending messages between
// files, so the window stays responsive and Abort works.
#include "metadata/UnitCueParser.h"
#include "metadata/UnitTagReader.h"
#include "player/UnitDialogs.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "platform/core/MediaInfoDll.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <unordered_set>

namespace {
const QString kOpenFilter = QStringLiteral(
    "All supported|*.mp3;*.aac;*.ogg;*.opus;*.flac;*.alac;*.ape;*.mpc;*.tta;*.wv;*.wma;*.ac3;*.spx;*.tak;*.ofr;*.wav;"
    "*.cue");

// The dialog and the drop take these; the folder search takes ".m4a" and
// ".m4b" too.
const QStringList kDropExtensions = {".mp3", ".aac", ".ogg", ".opus", ".flac", ".alac", ".ape", ".mpc", ".tta",
                                     ".wv",  ".wma", ".ac3", ".spx",  ".tak",  ".ofr",  ".wav", ".cue"};
const QStringList kSearchExtensions = kDropExtensions + QStringList{".m4a", ".m4b"};

// The Qt file dialog's form of a "Name|*.a;*.b" filter.
QString QtFilter(const QString& filter) {
  const QString name = filter.section(QLatin1Char('|'), 0, 0);
  QString masks = filter.section(QLatin1Char('|'), 1);
  masks.replace(QLatin1Char(';'), QLatin1Char(' '));
  return name + QStringLiteral(" (") + masks + QLatin1Char(')');
}

QString LowerExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot).toLower();
}

QString FolderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// Runs the finishing steps of a command on every way out.
template <typename Fn>
class TFinally {
 public:
  explicit TFinally(Fn fn) : FFn(std::move(fn)) {}
  ~TFinally() { FFn(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  Fn FFn;
};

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
  size_t Open(const QString& fileName) {
    // "Codec" and "Codec/String" stay empty unless set before the open.
    MediaInfo_Option(FHandle, QStringLiteral("Legacy"), QStringLiteral("1"));
    const size_t opened = MediaInfo_Open(FHandle, fileName);
    MediaInfo_Option(FHandle, QStringLiteral("Complete"), QStringLiteral("1"));
    return opened;
  }
  QString Get(MediaInfo_stream_C kind, const QString& parameter) {
    return MediaInfo_Get(FHandle, kind, 0, parameter);
  }

 private:
  MediaInfoHandle FHandle;
};
}  // namespace

void TMainForm::CreateTagReader() { FTagReader = std::make_unique<TTagReader>(); }

void TMainForm::DestroyTagReader() { FTagReader.reset(); }

void TMainForm::ReadFileTags(const QString& fileName, QString& title, QString& artist, QString& album) {
  if (!FTagReader) return;
  const std::unique_ptr<TPlayItem> tags = FTagReader->ReadTags(fileName);
  title = tags->Title;
  artist = tags->Artist;
  album = tags->Album;
}

bool TMainForm::ReadEntry(const QString& fileName, bool losslessRule, TPlayItem& item) {
  TMediaInfo info;
  if (!info) return false;
  info.Open(fileName);
  QString duration = info.Get(MediaInfo_Stream_Audio, QStringLiteral("Duration/String3"));
  const QString bitrate = info.Get(MediaInfo_Stream_Audio, QStringLiteral("BitRate/String"));
  const QString channels = info.Get(MediaInfo_Stream_Audio, QStringLiteral("Channel(s)/String"));
  QString codec = info.Get(MediaInfo_Stream_Audio, QStringLiteral("Codec/String"));
  if (losslessRule && codec == QLatin1String("Lossless")) codec = info.Get(MediaInfo_Stream_Audio, QStringLiteral("Format"));
  QString sampleRate = info.Get(MediaInfo_Stream_Audio, QStringLiteral("SamplingRate"));

  QString title, artist, album;
  ReadFileTags(fileName, title, artist, album);
  title = Trim(title);
  artist = Trim(artist);
  album = Trim(album);
  duration = Trim(duration);
  codec = Trim(codec);
  sampleRate = Trim(sampleRate);

  const QString unknown = QStringLiteral("unkown");
  const QString na = QStringLiteral("N/A");
  item.FullFileName = fileName;
  item.Title = StorableText(title.isEmpty() ? QFileInfo(fileName).completeBaseName() : title);
  item.Artist = StorableText(artist.isEmpty() ? unknown : artist);
  item.Album = StorableText(album.isEmpty() ? unknown : album);
  item.DurationStr = StorableText(duration.isEmpty() ? QStringLiteral("00:00:00.000") : duration);
  item.Bitrate = StorableText(bitrate.isEmpty() ? na : bitrate);
  item.Channels = StorableText(channels.isEmpty() ? na : channels);
  item.Codec = StorableText(codec.isEmpty() ? na : codec);
  item.SampleRate = StorableText(sampleRate.isEmpty() ? na : sampleRate);
  return true;
}

bool TMainForm::AddFile(const QString& fileName) {
  if (!QFileInfo(fileName).isFile()) return false;
  if (!IsStorableText(fileName)) {
    Log(QStringLiteral("Couldn't add ") + StorableText(fileName) +
        QStringLiteral(" because its name holds a character a playlist cannot store (|, CR or LF)."));
    return false;
  }
  if (LowerExtension(fileName) == QLatin1String(".cue")) {
    AddCueSheet(fileName);
    return true;
  }
  TPlayItemList* list = SelectedPlaylist();
  if (!list) return false;
  auto item = std::make_unique<TPlayItem>();
  if (!ReadEntry(fileName, true, *item)) return false;
  list->push_back(std::move(item));
  PlayListItems->SetItemCount(int(list->size()));
  return true;
}

void TMainForm::AddCueSheet(const QString& CueSheetPath) {
  TCueSplitter splitter(CueSheetPath);
  const QString audioPath = splitter.SongFileName();
  splitter.SetFileDuration(GetMediaDuration(audioPath));
  splitter.ParseCueSheet();
  if (splitter.ErrorMsg() != 0) {
    Log(QStringLiteral("Error with cue ") + CueSheetPath + QStringLiteral(". Error code: ") +
        QString::number(splitter.ErrorMsg()));
    return;
  }
  const QString couldnt = QStringLiteral("Couldn't add ") + audioPath;
  if (!QFileInfo(audioPath).isFile()) {
    Log(couldnt + QStringLiteral(" because file indicated in cue sheet doesn't exist: ") + audioPath);
    return;
  }
  if (!IsStorableText(audioPath)) {
    Log(couldnt + QStringLiteral(" because its name holds a character a playlist cannot store (|, CR or LF)."));
    return;
  }
  TMediaInfo info;
  if (!info) {
    Log(couldnt + QStringLiteral(" because mediainfo can't be loaded."));
    return;
  }
  if (info.Open(audioPath) == 0) {
    Log(couldnt + QStringLiteral(" because mediainfo can't open it."));
    return;
  }
  const uint64_t generation = FPlaylistGeneration;
  const int32_t playlistIndex = FSelectedPlaylistIndex;
  const QString na = QStringLiteral("N/A");
  const QString unknown = QStringLiteral("unkown");
  for (const TCueTrackInfo& track : splitter.CueTracksInfos()) {
    ProcessMessages();
    TPlayItemList* list = SelectedPlaylist();
    // The messages may have closed the window or changed the playlist.
    if (!list || !StillWorkingOn(playlistIndex, list, generation)) return;
    const QString bitrate = info.Get(MediaInfo_Stream_Audio, QStringLiteral("BitRate/String"));
    const QString channels = info.Get(MediaInfo_Stream_Audio, QStringLiteral("Channel(s)/String"));
    QString codec = info.Get(MediaInfo_Stream_Audio, QStringLiteral("Codec/String"));
    if (codec == QLatin1String("Lossless")) codec = info.Get(MediaInfo_Stream_Audio, QStringLiteral("Format"));
    codec = Trim(codec);
    const QString sampleRate = Trim(info.Get(MediaInfo_Stream_Audio, QStringLiteral("SamplingRate")));
    const QString title = Trim(track.CueTrackTagInfo.Title);
    const QString artist = Trim(track.CueTrackTagInfo.Artist);
    const QString album = Trim(track.CueTrackTagInfo.Album);

    auto item = std::make_unique<TPlayItem>();
    item->FullFileName = audioPath;
    item->Title = StorableText(title.isEmpty() ? QFileInfo(audioPath).completeBaseName() : title);
    item->Artist = StorableText(artist.isEmpty() ? unknown : artist);
    item->Album = StorableText(album.isEmpty() ? unknown : album);
    item->DurationStr = QStringLiteral("00:00:00.000");
    item->Bitrate = StorableText(bitrate.isEmpty() ? na : bitrate);
    item->Channels = StorableText(channels.isEmpty() ? na : channels);
    item->Codec = StorableText(codec.isEmpty() ? na : codec);
    item->SampleRate = StorableText(sampleRate.isEmpty() ? na : sampleRate);
    item->StartPos = track.CueTrackDurationInfo.StartPos;
    item->EndPos = track.CueTrackDurationInfo.EndPos;
    item->Duration = track.CueTrackDurationInfo.Duration;
    list->push_back(std::move(item));
    PlayListItems->SetItemCount(int(list->size()));
  }
}

int32_t TMainForm::GetMediaDuration(const QString& FileName) {
  if (!QFileInfo(FileName).isFile()) return 0;
  TMediaInfo info;
  if (!info) return 0;
  info.Open(FileName);
  QString duration = info.Get(MediaInfo_Stream_Video, QStringLiteral("Duration"));
  if (duration.isEmpty()) duration = info.Get(MediaInfo_Stream_General, QStringLiteral("Duration"));
  if (duration.isEmpty()) duration = QStringLiteral("0");
  // Milliseconds, possibly with a fraction; anything else counts as 0.
  bool ok = false;
  const double ms = Trim(duration).toDouble(&ok);
  return ok && ms > 0 && ms < 2147483647.0 ? int32_t(ms) : 0;
}

void TMainForm::EnterAddingState() {
  PlayList->setUpdatesEnabled(false);
  PlaylistListPanel->setEnabled(false);
  ShortcutPanel->setEnabled(false);
  ProgressPanel->show();
}

void TMainForm::LeaveAddingState(const QString& statusSeparator) {
  ProgressPanel->hide();
  PlayList->setUpdatesEnabled(true);
  PlaylistListPanel->setEnabled(true);
  ShortcutPanel->setEnabled(true);
  SavePlaylists();
  ReLayOut();
  GenerateShuffleList();
  FShuffleIndex = -1;
  const TPlaylistFile* file = SelectedPlaylistFile();
  StatusPanel0->setText(QString::number(PlayListRowCount()) + statusSeparator + (file ? file->Name : QString()));
}

void TMainForm::A3Click() {
  // One add command at a time: a second one would end the first.
  if (ProgressPanel->isVisible()) return;
  const QString start = QFileInfo(FLastDir).isDir() ? FLastDir : QString();
  const QStringList files = OpenFilesDialog(this, start, QtFilter(kOpenFilter));
  if (files.isEmpty()) return;
  FStopAddFiles = false;
  ++FAddLoopDepth;
  EnterAddingState();
  {
    TFinally finish([&] {
      FLastDir = FolderOf(files.first());
      LeaveAddingState(QStringLiteral(" files/"));
      FStopAddFiles = true;
      --FAddLoopDepth;
    });
    for (const QString& file : files) {
      ProcessMessages();
      ProgressLabel->setText(FolderOf(file));
      if (FStopAddFiles || FClosed) break;
      AddFile(file);
    }
  }
  RunPendingHandOvers();
}

void TMainForm::A4Click() {
  if (ProgressPanel->isVisible()) return;
  const QString start = QFileInfo(FLastDir).isDir() ? FLastDir : QString();
  const QString folder = SelectFolderDialog(this, start);
  if (folder.isEmpty()) return;
  ++FAddLoopDepth;
  EnterAddingState();
  {
    TFinally finish([&] {
      FLastDir = folder;
      LeaveAddingState(QStringLiteral(" files/"));
      --FAddLoopDepth;
    });
    SearchMusicFolder(folder);
  }
  RunPendingHandOvers();
}

void TMainForm::AbortBtnClick() {
  if (FMusicSearchRunning) FMusicSearchAborted = true;
  FStopAddFiles = true;
}

void TMainForm::AbortCommand() { AbortBtnClick(); }

void TMainForm::MusicSearchFindFile(const QString& FileName) {
  ProgressLabel->setText(FolderOf(FileName));
  AddFile(FileName);
}

void TMainForm::MusicSearchProgress() { ProcessMessages(); }

void TMainForm::SearchMusicFolder(const QString& folder) {
  FMusicSearchRunning = true;
  FMusicSearchAborted = false;
  TFinally done([this] { FMusicSearchRunning = false; });
  // Depth first, names in order; a folder reached twice through links is
  // searched once.
  std::vector<QString> pending{folder};
  std::unordered_set<QString> visited;
  while (!pending.empty()) {
    const QString dir = pending.back();
    pending.pop_back();
    MusicSearchProgress();
    if (FMusicSearchAborted || FClosed) return;
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    if (canonical.isEmpty() || !visited.insert(canonical).second) continue;
    const QDir d(dir);
    for (const QFileInfo& file : d.entryInfoList(QDir::Files, QDir::Name)) {
      if (!kSearchExtensions.contains(LowerExtension(file.fileName()))) continue;
      MusicSearchFindFile(file.absoluteFilePath());
      MusicSearchProgress();
      if (FMusicSearchAborted || FClosed) return;
    }
    const QFileInfoList subfolders = d.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(it->absoluteFilePath());
  }
}

void TMainForm::DragDropDrop(const QStringList& paths) {
  if (ProgressPanel->isVisible()) return;
  FStopAddFiles = false;
  ++FAddLoopDepth;
  EnterAddingState();
  {
    TFinally finish([&] {
      LeaveAddingState(QStringLiteral(" files / "));
      FStopAddFiles = true;
      --FAddLoopDepth;
    });
    QStringList folders;
    bool stopped = false;
    for (const QString& path : paths) {
      ProcessMessages();
      if (FStopAddFiles || FClosed) {
        stopped = true;
        break;
      }
      if (QFileInfo(path).isDir())
        folders << path;
      else if (kDropExtensions.contains(LowerExtension(path)))
        AddFile(path);
    }
    for (const QString& folder : folders) {
      if (stopped) break;
      ProcessMessages();
      if (FStopAddFiles || FClosed) break;
      SearchMusicFolder(folder);
    }
  }
  RunPendingHandOvers();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Only files from the desktop; the track list's own drags carry no URLs.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  // The drop source waits for the drop to finish; the files are added
  // afterwards.
  QMetaObject::invokeMethod(this, [this, paths] { DragDropDrop(paths); }, Qt::QueuedConnection);
}

void TMainForm::RescanItem(int32_t Index) {
  TPlayItemList* list = SelectedPlaylist();
  if (!list || Index < 0 || Index >= int32_t(list->size())) return;
  TPlayItem& entry = *(*list)[Index];
  if (!QFileInfo(entry.FullFileName).isFile()) return;
  TPlayItem fresh;
  if (!ReadEntry(entry.FullFileName, false, fresh)) return;
  entry.DurationStr = fresh.DurationStr;
  entry.Title = fresh.Title;
  entry.Artist = fresh.Artist;
  entry.Album = fresh.Album;
  entry.Bitrate = fresh.Bitrate;
  entry.Channels = fresh.Channels;
  entry.Codec = fresh.Codec;
  entry.SampleRate = fresh.SampleRate;
}

bool TMainForm::StillWorkingOn(int32_t playlistIndex, const TPlayItemList* list, uint64_t generation) const {
  return !FClosed && FSelectedPlaylistIndex == playlistIndex && SelectedPlaylist() == list &&
         FPlaylistGeneration == generation;
}
