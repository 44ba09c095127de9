// Turning audio files into playlist entries: the file dialog, folder
// search, drops from the desktop and the re-reading of one entry.
// The files of a command are read on worker threads (UnitFileAdder); the
// main thread appends the rows in order and handles the window's messages
// at least every few milliseconds, so the window stays responsive and
// Abort works.
#include "metadata/UnitCueParser.h"
#include "metadata/UnitTagReader.h"
#include "player/UnitDialogs.h"
#include "player/UnitFileAdder.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "platform/audio/LateLoad.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <dirent.h>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>

namespace {
const QString kOpenFilter = QStringLiteral(
    "All supported|*.mp3;*.aac;*.m4a;*.m4b;*.ogg;*.opus;*.flac;*.alac;*.ape;*.mpc;*.tta;*.wv;*.wma;*.ac3;*.spx;*.tak;"
    "*.ofr;*.wav;*.cue");

// What the folder search, the dialog, a drop and the command line take:
// the player plays and tags ".m4a" and ".m4b" like the rest.
const QStringList kSearchExtensions = {".mp3", ".aac", ".m4a", ".m4b", ".ogg", ".opus", ".flac",
                                       ".alac", ".ape", ".mpc", ".tta", ".wv",  ".wma", ".ac3",
                                       ".spx", ".ofr", ".tak", ".wav", ".cue"};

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

// How long the main thread may go without handling the window's messages
// while it appends rows.
constexpr int kMessageIntervalMs = 20;
constexpr int kProgressIntervalMs = 100;
constexpr qsizetype kLoadBesideAddFiles = 4000;

// Names of a folder that are not valid UTF-8: Qt cannot name them, so they
// are only told in the log.  Folders, and files with a searched extension.
QStringList UndecodableNames(const QString& dir) {
  QStringList out;
  DIR* d = ::opendir(QFile::encodeName(dir).constData());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const QByteArrayView name(e->d_name);
    if (name.isValidUtf8()) continue;
    const QString shown = QString::fromUtf8(name);
    const QString path = dir + QLatin1Char('/') + shown;
    struct stat st {};
    const QByteArray full = QFile::encodeName(dir) + '/' + name.toByteArray();
    if (::stat(full.constData(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && kSearchExtensions.contains(LowerExtension(shown)))) out << path;
  }
  ::closedir(d);
  out.sort();
  return out;
}
}  // namespace

void TMainForm::CreateTagReader() { FTagReader = std::make_unique<TTagReader>(); }

void TMainForm::DestroyTagReader() { FTagReader.reset(); }

bool TMainForm::ReadEntry(const QString& fileName, bool losslessRule, TPlayItem& item) {
  return FTagReader && ReadFileEntry(fileName, losslessRule, *FTagReader, item);
}

int32_t TMainForm::AppendAddResult(TAddResult& result) {
  for (const QString& line : result.LogLines) Log(line);
  TPlayItemList* list = SelectedPlaylist();
  if (!list) return 0;
  for (auto& item : result.Items) list->push_back(std::move(item));
  return int32_t(result.Items.size());
}

bool TMainForm::AddFile(const QString& fileName) {
  if (!FTagReader || !QFileInfo(fileName).isFile()) return false;
  TAddResult result = ReadAddResult(fileName, *FTagReader);
  const bool added = AppendAddResult(result) > 0 || LowerExtension(fileName) == QLatin1String(".cue");
  PlayListItems->SetItemCount(PlayListRowCount());
  return added;
}

void TMainForm::AddCueSheet(const QString& CueSheetPath) {
  if (!FTagReader) return;
  TAddResult result = ReadAddResult(CueSheetPath, *FTagReader);
  AppendAddResult(result);
  PlayListItems->SetItemCount(PlayListRowCount());
}

int32_t TMainForm::GetMediaDuration(const QString& FileName) { return ReadMediaDuration(FileName); }

void TMainForm::ShowProgressCount(int64_t Done, int64_t Total) {
  // At most every kProgressIntervalMs, but the first and the last always.
  if (Done != 0 && Done != Total && FProgressShown.isValid() && FProgressShown.elapsed() < kProgressIntervalMs) return;
  FProgressShown.start();
  ProgressCountLabel->setText(QString::number(Done) + QStringLiteral(" of ") + QString::number(Total));
  ProgressCountLabel->show();
}

int32_t TMainForm::AddPathsInOrder(const QStringList& paths, const std::function<bool()>& stopped,
                                   const std::function<void(int)>& progressed) {
  TFileAdder adder(paths);
  // An add of thousands of files runs for seconds: the sound libraries load
  // beside it (the adder has made its threads), so that a track started
  // meanwhile does not wait for them.  A shorter add is not slowed by them
  // on few cores; they load once it is done.
  if (paths.size() >= kLoadBesideAddFiles) StartLateLoadsNow();
  int32_t added = 0;
  QElapsedTimer sinceMessages;
  bool handleMessages = true;  // before the first file, as before every later one
  ShowProgressCount(0, paths.size());
  // The track list, the folder shown and the count change for the first
  // row after the window's messages and before the next ones, not for every
  // row: a view told of rows one by one costs more than reading their files.
  int shown = -1;  // the path whose folder the label shows
  bool firstSinceMessages = true;
  const auto showProgress = [&](int done) {
    PlayListItems->SetItemCount(PlayListRowCount());
    if (done > 0 && done - 1 != shown) {
      shown = done - 1;
      ProgressLabel->setText(FolderOf(paths[shown]));
    }
    ShowProgressCount(done, paths.size());
  };
  int i = 0;
  while (i < adder.Count()) {
    if (handleMessages) {
      showProgress(i);
      ProcessMessages();
      sinceMessages.start();
      handleMessages = false;
      firstSinceMessages = true;
    }
    if (stopped()) break;
    std::unique_ptr<TAddResult> result = adder.Take(i, kMessageIntervalMs / 4);
    if (result) {
      added += AppendAddResult(*result);
      ++i;
      if (progressed) progressed(i);
      if (std::exchange(firstSinceMessages, false)) showProgress(i);
    }
    handleMessages = !result || sinceMessages.elapsed() >= kMessageIntervalMs;
  }
  adder.Stop();
  showProgress(i);
  ProgressCountLabel->hide();
  return added;
}

QStringList TMainForm::FindMusicFiles(const QString& folder) {
  bool cut = false;
  return FindMusicFiles(
      folder,
      [this] {
        MusicSearchProgress();
        return FMusicSearchAborted || FMessageGuard.Closed();
      },
      cut, ProgressLabel);
}

QStringList TMainForm::FindMusicFiles(const QString& folder, const std::function<bool()>& stopped, bool& cut,
                                      QLabel* progress) {
  // Depth first, names in order; a folder reached twice through links is
  // searched once.
  QStringList found;
  std::vector<QString> pending{folder};
  std::unordered_set<QString> visited;
  cut = false;
  while (!pending.empty()) {
    const QString dir = pending.back();
    pending.pop_back();
    if (stopped()) {
      cut = true;
      break;
    }
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    if (canonical.isEmpty() || !visited.insert(canonical).second) continue;
    if (progress) progress->setText(dir);
    for (const QString& path : UndecodableNames(dir))
      Log(QStringLiteral("Couldn't add ") + path + QStringLiteral(" because its name is not valid UTF-8."));
    const QDir d(dir);
    for (const QFileInfo& file : d.entryInfoList(QDir::Files, QDir::Name))
      if (kSearchExtensions.contains(LowerExtension(file.fileName()))) found << file.absoluteFilePath();
    const QFileInfoList subfolders = d.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(it->absoluteFilePath());
  }
  return found;
}

void TMainForm::EnterAddingState() {
  // The track list keeps drawing: rows appear as they are added.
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
  FPlayback.SetShuffleIndex(-1);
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
  EnterAddingState();
  {
    TMessageLoopScope loop = MessageLoop([this] { return FStopAddFiles; });
    TFinally finish([&] {
      FLastDir = FolderOf(files.first());
      LeaveAddingState(QStringLiteral(" files/"));
      FStopAddFiles = true;
    });
    AddPathsInOrder(files, [&] { return loop.Stopped(); });
  }
  RunPendingHandOvers();
}

void TMainForm::A4Click() {
  if (ProgressPanel->isVisible()) return;
  const QString start = QFileInfo(FLastDir).isDir() ? FLastDir : QString();
  const QString folder = SelectFolderDialog(this, start);
  if (folder.isEmpty()) return;
  EnterAddingState();
  {
    TMessageLoopScope loop = MessageLoop();
    TFinally finish([&] {
      FLastDir = folder;
      LeaveAddingState(QStringLiteral(" files/"));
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
  // The search and the adding of what it found are one folder search for
  // Abort and for the commands that refuse while one runs.
  FMusicSearchRunning = true;
  FMusicSearchAborted = false;
  TFinally done([this] { FMusicSearchRunning = false; });
  const QStringList files = FindMusicFiles(folder);
  AddPathsInOrder(files, [this] { return FMusicSearchAborted || FMessageGuard.Closed(); });
}

void TMainForm::DragDropDrop(const QStringList& paths) {
  if (ProgressPanel->isVisible()) return;
  FStopAddFiles = false;
  EnterAddingState();
  {
    TMessageLoopScope loop = MessageLoop([this] { return FStopAddFiles; });
    TFinally finish([&] {
      LeaveAddingState(QStringLiteral(" files / "));
      FStopAddFiles = true;
    });
    QStringList files;
    QStringList folders;
    for (const QString& path : paths) {
      if (QFileInfo(path).isDir())
        folders << path;
      else if (kSearchExtensions.contains(LowerExtension(path)))
        files << path;
    }
    const auto stopped = [&] { return loop.Stopped(); };
    AddPathsInOrder(files, stopped);
    for (const QString& folder : folders) {
      ProcessMessages();
      if (stopped()) break;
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
  if (!QFileInfo(entry.FullFileName()).isFile()) return;
  TPlayItem fresh;
  if (!ReadEntry(entry.FullFileName(), false, fresh)) return;
  ApplyRescan(entry, fresh);
}

bool TMainForm::AcceptsArgument(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  if (info.isDir()) return true;
  if (!info.exists()) {
    Log(QStringLiteral("Couldn't add ") + path + QStringLiteral(" because it doesn't exist."));
    return false;
  }
  // Anything else would be read as a track and played (a picture, a text).
  if (!info.isFile() || !kSearchExtensions.contains(LowerExtension(path))) {
    Log(QStringLiteral("Couldn't add ") + path + QStringLiteral(" because it is not a supported audio file."));
    return false;
  }
  return true;
}

bool TMainForm::StillWorkingOn(int32_t playlistIndex, const TPlayItemList* list, uint64_t generation) const {
  return !FMessageGuard.Closed() && FPlaylistStore.SelectedIndex() == playlistIndex && SelectedPlaylist() == list &&
         FPlaylistStore.Generation() == generation;
}

TMessageLoopScope TMainForm::MessageLoop(std::function<bool()> commandStopped) {
  return TMessageLoopScope(FAddLoopDepth, FMessageGuard, std::move(commandStopped));
}

TLoopPlaylist TMainForm::LoopPlaylist() const {
  return {FPlaylistStore.SelectedIndex(), SelectedPlaylist(), FPlaylistStore.Generation()};
}

void TMainForm::WatchSelectedPlaylist(TMessageLoopScope& loop) {
  loop.WatchPlaylist(LoopPlaylist(), [this] { return LoopPlaylist(); });
}
