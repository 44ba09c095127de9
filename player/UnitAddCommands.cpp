// The add commands.  The files of a command are read on worker threads
// (UnitFileAdder); the main thread appends the rows in order and handles
// the window's messages at least every few milliseconds, so the window
// stays responsive and Abort works.  Re-scan and "Remove files that don't
// exist" are row loops over the selected playlist on the main thread
// (re-scan reads its files on the add's workers): they hand messages on a
// few times a second, show "n of N" in the progress panel and keep the
// track list painting.
#include "player/UnitAddCommands.h"

#include "metadata/UnitTagReader.h"
#include "player/UnitDialogs.h"
#include "player/UnitFileAdder.h"
#include "player/UnitMainViews.h"
#include "player/UnitPlaybackControl.h"
#include "player/UnitPlaylistExchange.h"
#include "player/UnitTrackListView.h"
#include "player/UtilFuncs.h"
#include "platform/audio/LateLoad.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QWidget>
#include <dirent.h>
#include <sys/stat.h>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace {
const QString kOpenFilter = QStringLiteral(
    "All supported|*.mp3;*.aac;*.m4a;*.m4b;*.ogg;*.opus;*.flac;*.alac;*.ape;*.mpc;*.tta;*.wv;*.wma;*.ac3;*.spx;*.tak;"
    "*.ofr;*.wav;*.cue");
const QString kSaveFilter = QStringLiteral("Player Playlist|*.ppf|M3U|*.m3u|M3U8|*.m3u8");
const QString kLoadFilter = QStringLiteral("Supported|*.m3u;*.m3u8;*.ppf");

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

QByteArray FileContent(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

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

TAddCommands::TAddCommands(TPlaylistStore& playlists, TPlaybackControl& playback, TTrackListView& trackList,
                           const TWindowMessageGuard& window, THooks hooks)
    : FPlaylistStore(playlists), FPlayback(playback), FTrackList(trackList), FMessageGuard(window),
      FHooks(std::move(hooks)) {}

TAddCommands::~TAddCommands() = default;

void TAddCommands::Log(const QString& text) const {
  if (FHooks.Log) FHooks.Log(text);
}

void TAddCommands::ProcessMessages() const {
  if (FHooks.ProcessMessages) FHooks.ProcessMessages();
}

void TAddCommands::ShowRowCount() const {
  if (FHooks.ShowRowCount) FHooks.ShowRowCount();
}

void TAddCommands::PlaylistChanged() {
  if (!FMessageGuard.Destroyed()) FPlaylistStore.PlaylistChanged(FPlaylistStore.Selected());
}

void TAddCommands::NewShuffleOrder() {
  // No playlist selected: an empty order.
  const TPlayItemList* list = FPlaylistStore.Selected();
  FPlayback.GenerateShuffleList(list ? int32_t(list->size()) : 0);
  FPlayback.SetShuffleIndex(-1);
}

void TAddCommands::CreateTagReader() { FTagReader = std::make_unique<TTagReader>(); }

void TAddCommands::DestroyTagReader() { FTagReader.reset(); }

// --- one file -----------------------------------------------------------------

bool TAddCommands::ReadEntry(const QString& fileName, bool losslessRule, TPlayItem& item) {
  return FTagReader && ReadFileEntry(fileName, losslessRule, *FTagReader, item);
}

int32_t TAddCommands::AppendAddResult(TAddResult& result) {
  for (const QString& line : result.LogLines) Log(line);
  TPlayItemList* list = FPlaylistStore.Selected();
  if (!list) return 0;
  for (auto& item : result.Items) list->push_back(std::move(item));
  return int32_t(result.Items.size());
}

bool TAddCommands::AddFile(const QString& fileName) {
  if (!FTagReader || !QFileInfo(fileName).isFile()) return false;
  TAddResult result = ReadAddResult(fileName, *FTagReader);
  const bool added = AppendAddResult(result) > 0 || LowerExtension(fileName) == QLatin1String(".cue");
  ShowRowCount();
  return added;
}

void TAddCommands::AddCueSheet(const QString& CueSheetPath) {
  if (!FTagReader) return;
  TAddResult result = ReadAddResult(CueSheetPath, *FTagReader);
  AppendAddResult(result);
  ShowRowCount();
}

void TAddCommands::AddFoundFile(const QString& FileName) {
  FControls.ProgressLabel->setText(FolderOf(FileName));
  AddFile(FileName);
}

void TAddCommands::RescanItem(int32_t Index) {
  TPlayItemList* list = FPlaylistStore.Selected();
  if (!list || Index < 0 || Index >= int32_t(list->size())) return;
  TPlayItem& entry = *(*list)[Index];
  if (!QFileInfo(entry.FullFileName()).isFile()) return;
  TPlayItem fresh;
  if (!ReadEntry(entry.FullFileName(), false, fresh)) return;
  ApplyRescan(entry, fresh);
}

// --- adding's steps -------------------------------------------------------------

void TAddCommands::ShowProgressCount(int64_t Done, int64_t Total) {
  // At most every kProgressIntervalMs, but the first and the last always.
  if (Done != 0 && Done != Total && FProgressShown.isValid() && FProgressShown.elapsed() < kProgressIntervalMs) return;
  FProgressShown.start();
  FControls.ProgressCountLabel->setText(QString::number(Done) + QStringLiteral(" of ") + QString::number(Total));
  FControls.ProgressCountLabel->show();
}

int32_t TAddCommands::AddPathsInOrder(const QStringList& paths, const std::function<bool()>& stopped,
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
    ShowRowCount();
    if (done > 0 && done - 1 != shown) {
      shown = done - 1;
      FControls.ProgressLabel->setText(FolderOf(paths[shown]));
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
  FControls.ProgressCountLabel->hide();
  return added;
}

QStringList TAddCommands::FindMusicFiles(const QString& folder) {
  bool cut = false;
  return FindMusicFiles(
      folder,
      [this] {
        ProcessMessages();
        return FMusicSearchAborted || FMessageGuard.Closed();
      },
      cut, FControls.ProgressLabel);
}

QStringList TAddCommands::FindMusicFiles(const QString& folder, const std::function<bool()>& stopped, bool& cut,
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

bool TAddCommands::AcceptsArgument(const QString& path) {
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

QStringList TAddCommands::MakeAbsolute(const QStringList& paths) {
  QStringList out;
  for (const QString& p : paths) out << (p.isEmpty() ? p : QFileInfo(p).absoluteFilePath());
  return out;
}

void TAddCommands::EnterAddingState() {
  // The track list keeps drawing: rows appear as they are added.
  FControls.PlaylistListPanel->setEnabled(false);
  FControls.ShortcutPanel->setEnabled(false);
  FControls.ProgressPanel->show();
}

void TAddCommands::LeaveAddingState(const QString& statusSeparator) {
  FControls.ProgressPanel->hide();
  FControls.PlayList->setUpdatesEnabled(true);
  FControls.PlaylistListPanel->setEnabled(true);
  FControls.ShortcutPanel->setEnabled(true);
  FPlaylistStore.SavePlaylists();
  if (FHooks.ReLayOut) FHooks.ReLayOut();
  NewShuffleOrder();
  const TPlaylistFile* file = FPlaylistStore.SelectedFile();
  const TPlayItemList* list = FPlaylistStore.Selected();
  FControls.StatusPanel0->setText(QString::number(list ? int32_t(list->size()) : 0) + statusSeparator +
                                  (file ? file->Name : QString()));
}

void TAddCommands::SearchMusicFolder(const QString& folder) {
  // The search and the adding of what it found are one folder search for
  // Abort and for the commands that refuse while one runs.
  FMusicSearchRunning = true;
  FMusicSearchAborted = false;
  TFinally done([this] { FMusicSearchRunning = false; });
  const QStringList files = FindMusicFiles(folder);
  AddPathsInOrder(files, [this] { return FMusicSearchAborted || FMessageGuard.Closed(); });
}

// --- the add commands --------------------------------------------------------------

void TAddCommands::AddFiles() {
  // One add command at a time: a second one would end the first.
  if (FControls.ProgressPanel->isVisible()) return;
  const QString start = QFileInfo(FLastDir).isDir() ? FLastDir : QString();
  const QStringList files = OpenFilesDialog(FHooks.Window(), start, QtFilter(kOpenFilter));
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

void TAddCommands::AddFolder() {
  if (FControls.ProgressPanel->isVisible()) return;
  const QString start = QFileInfo(FLastDir).isDir() ? FLastDir : QString();
  const QString folder = SelectFolderDialog(FHooks.Window(), start);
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

void TAddCommands::Abort() {
  if (FMusicSearchRunning) FMusicSearchAborted = true;
  FStopAddFiles = true;
}

void TAddCommands::AddDropped(const QStringList& paths) {
  if (FControls.ProgressPanel->isVisible()) return;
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

// --- the command line and later starts -------------------------------------------------

void TAddCommands::HandOver(const QStringList& arguments) {
  if (arguments.isEmpty()) return;
  // A hand-over arriving while a loop adds files waits for that loop.
  if (FAddLoopDepth > 0) {
    FHandOvers.Wait(arguments);
    return;
  }
  RunAddLoop(MakeAbsolute(arguments), true);
}

void TAddCommands::WaitForFirstPaint(const QStringList& arguments) {
  FCommandLinePaths = MakeAbsolute(arguments);
  FCommandLineWait.emplace(FAddLoopDepth, FMessageGuard);  // hand-overs that come first wait for these files
}

void TAddCommands::StartCommandLineAdd() {
  // The first paint or, for a window that does not paint (minimised), a
  // timer; whichever comes first.
  if (!FCommandLineWait) return;
  FCommandLineWait.reset();
  if (FMessageGuard.Closed()) return;
  // Test and benchmark seam, beside the "window shown" mark.
  const bool mark = qEnvironmentVariableIsSet("VELVANNE_STARTUP_MARK");
  if (mark) std::fprintf(stderr, "adding command-line files\n"), std::fflush(stderr);
  const QStringList paths = std::exchange(FCommandLinePaths, QStringList());
  RunAddLoop(paths, false);
  if (mark) std::fprintf(stderr, "command-line files added and saved\n"), std::fflush(stderr);
}

void TAddCommands::RunAddLoop(const QStringList& paths, bool handOver) {
  TMessageLoopScope loop = MessageLoop([this] { return FStopAddFiles || FMusicSearchAborted; });
  if (handOver) FHandOvers.BeginAdding(paths);
  FStopAddFiles = false;
  FControls.ProgressPanel->show();
  // A folder is searched as "Add Folder" searches it.
  QStringList files;
  FMusicSearchRunning = true;
  FMusicSearchAborted = false;
  for (const QString& path : paths) {
    if (!QFileInfo(path).isDir()) {
      if (AcceptsArgument(path)) files << path;
      continue;
    }
    files << FindMusicFiles(path);
    if (loop.Stopped()) break;
  }
  FMusicSearchRunning = false;
  if (handOver) FHandOvers.SetFiles(files);
  const int32_t added = AddPathsInOrder(
      files, [&] { return loop.Stopped(); },
      [this, handOver](int done) {
        if (handOver) FHandOvers.Added(done);
      });
  if (handOver) FHandOvers.EndAdding();
  FControls.ProgressPanel->hide();
  FControls.PlayList->setUpdatesEnabled(true);
  FPlaylistStore.SavePlaylists();
  // Benchmark seam: the rows are on disk; the first play starts below.
  if (!handOver && qEnvironmentVariableIsSet("VELVANNE_STARTUP_MARK"))
    std::fprintf(stderr, "command-line files saved\n"), std::fflush(stderr);
  // Saving a large list and starting a row each take a while: the window
  // answers between them.
  ProcessMessages();
  if (handOver && FHooks.ReLayOut) FHooks.ReLayOut();
  NewShuffleOrder();
  FTrackList.UpdateFilesStatus();
  FStopAddFiles = true;
  loop.Release();
  // A hand-over that adds nothing leaves the playing song alone.
  const TPlayItemList* list = FPlaylistStore.Selected();
  if (!FMessageGuard.Closed() && list && !list->empty() && (added > 0 || !handOver) && FHooks.PlayLastRow)
    FHooks.PlayLastRow();
  RunPendingHandOvers();
}

void TAddCommands::RunPendingHandOvers() {
  // Hand-overs that came in meanwhile, one after another.
  while (FAddLoopDepth == 0 && FHandOvers.AnyWaiting() && !FMessageGuard.Closed())
    RunAddLoop(MakeAbsolute(FHandOvers.TakeNext()), true);
}

namespace {
// The close lists handed-over folders and parses handed-over cue sheets
// for this long at most.
constexpr int kHandOverCloseMs = 500;
}  // namespace

void TAddCommands::KeepUnaddedHandOvers() {
  // Their starts were told "OK" and have ended: what was not read yet is
  // kept as rows without values, for a re-scan to fill in.  Folders are
  // listed and cue sheets parsed as the add would, while the close's share
  // of time lasts; what it cannot keep then is named in the log.
  const QStringList unadded = MakeAbsolute(FHandOvers.TakeUnadded());
  if (unadded.isEmpty()) return;
  QElapsedTimer spent;
  spent.start();
  const auto overTime = [&] { return spent.elapsed() >= kHandOverCloseMs; };
  const auto notKept = [this](const QString& path) {
    Log(QStringLiteral("Couldn't add ") + path + QStringLiteral(" because the program closed before it was read."));
  };
  QStringList files;
  for (const QString& path : unadded) {
    if (!AcceptsArgument(path)) continue;
    if (!QFileInfo(path).isDir()) {
      files << path;
      continue;
    }
    bool cut = false;
    files << FindMusicFiles(path, overTime, cut, nullptr);
    if (cut) notKept(path);
  }
  for (const QString& path : files) {
    const bool cue = path.endsWith(QLatin1String(".cue"), Qt::CaseInsensitive);
    if (cue && overTime()) {
      notKept(path);
      continue;
    }
    TAddResult result = cue ? UnreadCueSheetResult(path) : UnreadAddResult(path);
    AppendAddResult(result);
  }
  ShowRowCount();
}

// --- re-scan and "Remove files that don't exist" --------------------------------------------

namespace {
// As the add loop: messages at least this often, and a short wait for the
// next row's values.
constexpr int kRescanMessageIntervalMs = 20;
constexpr int kRescanWaitMs = 5;
constexpr int kRescanPaintIntervalMs = 100;
}  // namespace

void TAddCommands::ShowRowProgress(const QString& what, int done, int total) {
  FControls.ProgressLabel->setText(what + QLatin1Char(' ') + QString::number(done) + QStringLiteral(" of ") +
                                   QString::number(total));
}

void TAddCommands::Rescan() {
  const TPlayItemList* list = FPlaylistStore.Selected();
  if (!list) return;
  // While an add runs the progress panel is the add's.
  const bool ownPanel = !FControls.ProgressPanel->isVisible();
  const int total = int(list->size());
  QStringList paths;
  paths.reserve(total);
  for (const auto& entry : *list) paths << entry->FullFileName();
  TMessageLoopScope loop = MessageLoop([this] { return FStopAddFiles; });
  WatchSelectedPlaylist(loop);
  FStopAddFiles = false;
  if (ownPanel) {
    ShowRowProgress(QStringLiteral("Re-scanning"), 0, total);
    FControls.ProgressPanel->show();
  }
  {
    // The files are read on the add's workers; this thread puts the values
    // into the rows in order and handles messages at least every few ms.
    TFileAdder reader(paths, TFileAdder::DefaultThreads(), TAdderMode::Rescan);
    // Drawn as often as the add shows its progress: a repaint of the whole
    // list costs more than a row.
    TEventPacer pacer(kRescanPaintIntervalMs);
    QElapsedTimer sinceMessages;
    bool handleMessages = true;
    // Rows may go and the playlist may change while messages are handled:
    // every step checks again.
    for (int32_t row = 0;;) {
      if (pacer.Due()) {
        if (ownPanel) ShowRowProgress(QStringLiteral("Re-scanning"), row, total);
        if (FHooks.RepaintRows) FHooks.RepaintRows();
      }
      if (handleMessages) {
        ProcessMessages();
        sinceMessages.start();
      }
      if (loop.Stopped() || row >= int32_t(list->size()) || row >= reader.Count()) break;
      std::unique_ptr<TAddResult> result = reader.Take(row, kRescanWaitMs);
      if (result) {
        TPlayItem& entry = *(*list)[row];
        // A row whose file changed meanwhile is left as it is.
        if (!result->Items.empty() && entry.FullFileName() == paths[row]) ApplyRescan(entry, *result->Items.front());
        ++row;
      }
      handleMessages = !result || sinceMessages.elapsed() >= kRescanMessageIntervalMs;
    }
  }
  if (ownPanel) {
    FControls.ProgressPanel->hide();
    FStopAddFiles = true;
  }
  // What was read reaches the disk now, not at the next save.
  if (!FMessageGuard.Closed()) FPlaylistStore.SavePlaylists();
  if (FHooks.RepaintRows) FHooks.RepaintRows();
  FTrackList.UpdateFilesStatus();
  if (!FMessageGuard.Closed() && !loop.PlaylistGone()) PlaylistChanged();
  loop.Release();
  RunPendingHandOvers();
}

void TAddCommands::RemoveMissing() {
  if (FControls.ProgressPanel->isVisible()) return;
  if (MessageBox(FHooks.Window(),
                 QStringLiteral("This will remove items that no longer exist on your disk from active playlist. Do "
                                "you wish to continue?"),
                 QStringLiteral("Question"), TMsgIcon::Question, TMsgButtons::YesNo) != TMsgResult::Yes)
    return;
  TPlayItemList* list = FPlaylistStore.Selected();
  const TPlaylistFile* file = FPlaylistStore.SelectedFile();
  if (!list || !file) return;
  TMessageLoopScope loop = MessageLoop();
  WatchSelectedPlaylist(loop);
  if (FHooks.EnableMainWindow) FHooks.EnableMainWindow(false);
  if (FHooks.StopPlayback) FHooks.StopPlayback();
  if (FHooks.HoldLog) FHooks.HoldLog(true);
  Log(QStringLiteral("Starting to remove files that no longer exist from ") + file->Name);
  const int total = int(list->size());
  ShowRowProgress(QStringLiteral("Checking"), 0, total);
  FControls.ProgressPanel->show();
  TEventPacer pacer;
  int removed = 0;
  for (int32_t row = int32_t(list->size()) - 1; row >= 0; --row) {
    // A row costs one look at the disk: messages go on a few times a second,
    // not after every row, or the log window would be drawn for each line.
    if (pacer.Due()) {
      ShowRowProgress(QStringLiteral("Checking"), total - 1 - row, total);
      FTrackList.RefreshTrackViews();
      ProcessMessages();
      if (loop.Stopped()) break;
    }
    if (row >= int32_t(list->size())) continue;
    const QString path = (*list)[row]->FullFileName();
    if (QFileInfo(path).isFile()) continue;
    Log(QStringLiteral("Deleted ") + path);
    list->erase(list->begin() + row);
    FTrackList.RowRemoved(row);
    ++removed;
  }
  FControls.ProgressPanel->hide();
  FPlaylistStore.SavePlaylists();
  FTrackList.RefreshTrackViews();
  FTrackList.UpdateFilesStatus();
  Log(QStringLiteral("Deleted ") + QString::number(removed) + QStringLiteral(" items."));
  if (FHooks.HoldLog) FHooks.HoldLog(false);
  if (FHooks.EnableMainWindow) FHooks.EnableMainWindow(true);
  if (FHooks.BringToFront) FHooks.BringToFront();
  loop.Release();
  RunPendingHandOvers();
}

// --- exchange files -----------------------------------------------------------------------

void TAddCommands::SaveSelectedPlaylist() {
  const TPlayItemList* selected = FPlaylistStore.Selected();
  if (!selected || selected->empty()) return;
  int filterIndex = 0;
  const QString chosen = SaveFileDialog(FHooks.Window(), kSaveFilter, &filterIndex);
  if (chosen.isEmpty()) return;
  const QString fileName = ExchangeFileName(chosen, filterIndex);
  switch (ExchangeFormatOf(fileName)) {
    case efPpf: SavePpfPlaylist(fileName); break;
    case efM3U: SaveM3UPlaylist(fileName, false); break;
    case efM3U8: SaveM3UPlaylist(fileName, true); break;
    default: break;
  }
}

// Both writers take all lines in one go and handle no messages meanwhile,
// so no removal can shrink the list under them.
void TAddCommands::SavePpfPlaylist(const QString& FileName) {
  const TPlayItemList* list = FPlaylistStore.Selected();
  if (!list) return;
  QStringList lines;
  lines.reserve(qsizetype(list->size()));
  for (const auto& e : *list) lines.append(PpfLine(*e));
  if (!WriteExchangeFile(FileName, FormatPpfLines(lines))) Log(QStringLiteral("Couldn't save playlist ") + FileName);
}

void TAddCommands::SaveM3UPlaylist(const QString& FileName, bool UTF8) {
  const TPlayItemList* list = FPlaylistStore.Selected();
  if (!list) return;
  QStringList paths;
  paths.reserve(qsizetype(list->size()));
  for (const auto& e : *list) paths.append(e->FullFileName());
  if (!WriteExchangeFile(FileName, FormatM3ULines(paths, UTF8))) Log(QStringLiteral("Couldn't save playlist ") + FileName);
}

void TAddCommands::LoadPlaylistFile() {
  FControls.PlayList->setUpdatesEnabled(false);
  FControls.PlaylistListPanel->setEnabled(false);
  FControls.ShortcutPanel->setEnabled(false);
  {
    const TMessageLoopScope loop = MessageLoop();
    const QString fileName = OpenFileDialog(FHooks.Window(), kLoadFilter);
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (!fileName.isEmpty() && (extension == QLatin1String("m3u") || extension == QLatin1String("m3u8")))
      LoadM3UPlaylist(fileName);
    else if (!fileName.isEmpty() && extension == QLatin1String("ppf"))
      LoadPpfPlaylist(fileName);
  }
  PlaylistChanged();
  ShowRowCount();
  FTrackList.UpdateFilesStatus();
  if (FHooks.ReLayOut) FHooks.ReLayOut();
  FControls.PlayList->setUpdatesEnabled(true);
  FControls.PlaylistListPanel->setEnabled(true);
  FControls.ShortcutPanel->setEnabled(true);
  RunPendingHandOvers();
}

void TAddCommands::LoadM3UPlaylist(const QString& FileName) {
  if (!QFileInfo(FileName).isFile()) return;
  const int32_t playlist = FPlaylistStore.SelectedIndex();
  const TPlayItemList* list = FPlaylistStore.Selected();
  const uint64_t generation = FPlaylistStore.Generation();
  const QString folder = QFileInfo(FileName).absolutePath();
  QStringList paths;
  for (const QString& line : ParseM3UPlaylist(FileContent(FileName))) {
    if (line.isEmpty()) continue;
    const QString path = ResolveM3UPath(folder, line);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable())
      Log(QStringLiteral("Couldn't add ") + line + QStringLiteral(" from ") + FileName +
          QStringLiteral(" because it names no readable file."));
    else
      paths << path;
  }
  // The files go to the playlist the command started on, or nowhere.
  AddPathsInOrder(paths, [&] { return !StillWorkingOn(playlist, list, generation); });
}

void TAddCommands::LoadPpfPlaylist(const QString& FileName) {
  if (!QFileInfo(FileName).isFile()) return;
  TPlayItemList* list = FPlaylistStore.Selected();
  if (!list) return;
  for (auto& e : ParsePpfPlaylist(FileContent(FileName))) list->push_back(std::move(e));
  ShowRowCount();
}

// --- the loop scope --------------------------------------------------------------------------

bool TAddCommands::StillWorkingOn(int32_t playlistIndex, const TPlayItemList* list, uint64_t generation) const {
  return !FMessageGuard.Closed() && FPlaylistStore.SelectedIndex() == playlistIndex &&
         FPlaylistStore.Selected() == list && FPlaylistStore.Generation() == generation;
}

TMessageLoopScope TAddCommands::MessageLoop(std::function<bool()> commandStopped) {
  return TMessageLoopScope(FAddLoopDepth, FMessageGuard, std::move(commandStopped));
}

TLoopPlaylist TAddCommands::LoopPlaylist() const {
  return {FPlaylistStore.SelectedIndex(), FPlaylistStore.Selected(), FPlaylistStore.Generation()};
}

void TAddCommands::WatchSelectedPlaylist(TMessageLoopScope& loop) {
  loop.WatchPlaylist(LoopPlaylist(), [this] { return LoopPlaylist(); });
}
