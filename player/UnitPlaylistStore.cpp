#include "player/UnitPlaylistStore.h"

#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/SystemFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <unistd.h>

namespace {
const QString kIndexFileName = QStringLiteral("playlists.dat");
// Thousands of playlists take a few hundred kilobytes.
constexpr qint64 kMaxPlaylistIndexSize = 4 << 20;  // bytes

// Where a playlist file may be read and replaced: a regular file (or a
// file not made yet) directly inside the profile, named ".dat" like the
// files we make, and not the index.  Empty for any other path, so that a
// damaged index can never make us read or overwrite another file.
QString ProfilePlaylistPath(const QString& profile, const QString& path) {
  const QString real = RegularFileInFolder(profile, path);
  const QString name = QFileInfo(real).fileName();
  if (real.isEmpty() || !name.endsWith(QLatin1String(".dat")) || name == kIndexFileName) return {};
  return real;
}

// Creates the file when it is missing, through no link.
bool CreateEmptyFile(const QString& path) {
  const int fd = CreateExclusive(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

QString UnsavedPlaylistText(const QString& name, const QString& path) {
  return QStringLiteral("Unable to save playlist ") + name + QStringLiteral(" to ") + path;
}
}  // namespace

TPlaylistStore::TPlaylistStore(THooks hooks, int delayMs)
    : FHooks(std::move(hooks)),
      FPlaylistSaver([this](const std::set<const TPlayItemList*>& lists) { return ChangedPlaylistSnapshots(lists); },
                     [this](const TPlaylistSnapshot& s) { LogError(UnsavedPlaylistText(s.Name, s.ListedPath)); },
                     nullptr, delayMs) {}

void TPlaylistStore::LogError(const QString& text) const {
  if (FHooks.LogError) FHooks.LogError(text);
}

void TPlaylistStore::ReportUnreadable(const QString& path) const {
  if (FHooks.ReportUnreadable) FHooks.ReportUnreadable(path);
}

bool TPlaylistStore::IsUnreadable(const QString& path) const { return FHooks.IsUnreadable && FHooks.IsUnreadable(path); }

QString TPlaylistStore::ProfileFilePath(const QString& name) const { return FProfileFolder + QLatin1Char('/') + name; }

QString TPlaylistStore::IndexPath() const { return FProfileFolder + kIndexFileName; }

QString TPlaylistStore::NewPlaylistFileName() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

QString TPlaylistStore::StoredPlaylistName(const QString& answer) { return Trim(answer); }

TPlayItemList* TPlaylistStore::Selected() const {
  if (FSelectedPlaylistIndex < 0 || FSelectedPlaylistIndex >= int32_t(FPlaylists.size())) return nullptr;
  return FPlaylists[FSelectedPlaylistIndex].get();
}

TQueueList* TPlaylistStore::SelectedQueue() const {
  if (FSelectedPlaylistIndex < 0 || FSelectedPlaylistIndex >= int32_t(FQueueLists.size())) return nullptr;
  return FQueueLists[FSelectedPlaylistIndex].get();
}

TPlaylistFile* TPlaylistStore::SelectedFile() const {
  if (FSelectedPlaylistIndex < 0 || FSelectedPlaylistIndex >= int32_t(FPlayListFiles.size())) return nullptr;
  return FPlayListFiles[FSelectedPlaylistIndex].get();
}

int32_t TPlaylistStore::SelectedCount() const {
  const TPlayItemList* list = Selected();
  return list ? int32_t(list->size()) : 0;
}

int32_t TPlaylistStore::CurrentRow() const {
  const TPlaylistFile* file = SelectedFile();
  return file ? file->CurrentItemIndex : -1;
}

TPlayItem* TPlaylistStore::EntryAt(int32_t row) const {
  const TPlayItemList* list = Selected();
  if (!list || row < 0 || row >= int32_t(list->size())) return nullptr;
  return (*list)[size_t(row)].get();
}

void TPlaylistStore::LoadPlaylists(const QString& profileFolder) {
  FPlaylistSaver.Cancel();
  FClosed = false;
  FProfileFolder = profileFolder;
  const QString indexPath = IndexPath();
  FPlayListFiles.clear();
  FPlaylists.clear();
  FQueueLists.clear();
  QByteArray bytes;
  bool cut = false;
  const TProfileRead read = ReadProfileFile(indexPath, kMaxPlaylistIndexSize, &bytes, &cut);
  if (read == TProfileRead::Refused || cut)
    ReportUnreadable(indexPath);
  else if (read == TProfileRead::Read)
    FPlayListFiles = ParsePlaylistIndex(bytes);
  if (FPlayListFiles.empty()) {
    // Also for an index without a single usable line: every operation
    // needs one playlist.
    const bool existed = read != TProfileRead::Missing;
    auto file = std::make_unique<TPlaylistFile>();
    file->Name = QStringLiteral("Default");
    file->PlaylistFile = ProfileFilePath(QStringLiteral("playlist.dat"));
    FPlayListFiles.push_back(std::move(file));
    if (existed) {
      SavePlaylistIndex();
    } else if (!ReplaceFileContentFresh(indexPath,
                                        QStringLiteral("Default|%1\r\n").arg(FPlayListFiles[0]->PlaylistFile).toUtf8())) {
      LogError(QStringLiteral("Unable to save ") + indexPath);
    }
  }
  FSelectedPlaylistIndex = Count() - 1;
  if (LoadPlaylistFiles()) SavePlaylistIndex();
}

bool TPlaylistStore::LoadPlaylistFiles() {
  bool moved = false;
  std::set<QString> used;  // two playlists must not share a file
  for (const auto& file : FPlayListFiles) {
    auto items = std::make_unique<TPlayItemList>();
    auto queue = std::make_unique<TQueueList>();
    const QString real = ProfilePlaylistPath(FProfileFolder, file->PlaylistFile);
    const bool shared = used.count(real) > 0;
    if (real.isEmpty() || shared) {
      const QString fresh = ProfileFilePath(NewPlaylistFileName() + QStringLiteral(".dat"));
      LogError(QStringLiteral("Playlist ") + file->Name + QStringLiteral(" names ") + file->PlaylistFile +
               (real.isEmpty() ? QStringLiteral(", which is not a playlist file in the profile folder")
                               : QStringLiteral(", the file of another playlist")) +
               QStringLiteral("; it is kept in ") + fresh);
      file->PlaylistFile = fresh;
      moved = true;
    }
    // A playlist that shared another's file starts as a copy of it.
    if (!real.isEmpty() && QFileInfo::exists(real)) {
      if (!ReadPlaylistFile(real, *items, *queue)) ReportUnreadable(real);
    }
    const QString target = ProfilePlaylistPath(FProfileFolder, file->PlaylistFile);
    used.insert(target);
    if (target.isEmpty() || (!QFileInfo::exists(target) && !CreateEmptyFile(target)))
      LogError(QStringLiteral("Unable to create ") + file->PlaylistFile);
    FPlaylists.push_back(std::move(items));
    FQueueLists.push_back(std::move(queue));
  }
  return moved;
}

void TPlaylistStore::SavePlaylists() {
  FPlaylistSaver.Cancel();
  for (size_t i = 0; i < FPlayListFiles.size(); ++i) SavePlaylistAt(i);
}

bool TPlaylistStore::SavePlaylistAt(size_t i) {
  if (i >= FPlayListFiles.size() || i >= FPlaylists.size() || i >= FQueueLists.size()) return false;
  const QString& path = FPlayListFiles[i]->PlaylistFile;
  // Checked again: the profile may have changed since the start.  Written
  // beside the old file and renamed over it: a failure keeps the old file
  // whole.
  const QString real = ProfilePlaylistPath(FProfileFolder, path);
  // A file that was there but could not be read is never written over.
  if (IsUnreadable(real)) return false;
  if (real.isEmpty() || !ReplaceFileContentFresh(real, FormatPlaylistFile(*FPlaylists[i], *FQueueLists[i]))) {
    LogError(UnsavedPlaylistText(FPlayListFiles[i]->Name, path));
    return false;
  }
  return true;
}

void TPlaylistStore::PlaylistChanged(const TPlayItemList* playlist) {
  if (!FClosed) FPlaylistSaver.Changed(playlist);
}

void TPlaylistStore::Close() {
  FClosed = true;
  FPlaylistSaver.Cancel();
  FPlaylists.clear();
  FPlayListFiles.clear();
  FQueueLists.clear();
}

// The saver's thread writes them: the window only copies the rows (their
// texts are shared) and checks where each goes, as SavePlaylistAt does.
TPlaylistSnapshots TPlaylistStore::ChangedPlaylistSnapshots(const std::set<const TPlayItemList*>& lists) {
  TPlaylistSnapshots snapshots;
  if (FClosed) return snapshots;
  const size_t n = std::min({FPlayListFiles.size(), FPlaylists.size(), FQueueLists.size()});
  for (size_t i = 0; i < n; ++i) {
    if (!lists.count(FPlaylists[i].get())) continue;
    const TPlaylistFile& file = *FPlayListFiles[i];
    const QString real = ProfilePlaylistPath(FProfileFolder, file.PlaylistFile);
    if (IsUnreadable(real)) continue;
    if (real.isEmpty()) {
      LogError(UnsavedPlaylistText(file.Name, file.PlaylistFile));
      continue;
    }
    snapshots.push_back({real, file.PlaylistFile, file.Name, SnapshotRows(*FPlaylists[i]), *FQueueLists[i]});
  }
  return snapshots;
}

void TPlaylistStore::SavePlaylistIndex() {
  const QString indexPath = IndexPath();
  if (IsUnreadable(indexPath)) return;
  const QString real = ProfileWriteTarget(indexPath);
  if (real.isEmpty() || !ReplaceFileContentFresh(real, FormatPlaylistIndex(FPlayListFiles)))
    LogError(QStringLiteral("Unable to save ") + indexPath);
}

bool TPlaylistStore::PlaylistNameTaken(const QString& name, int exceptRow) const {
  for (size_t i = 0; i < FPlayListFiles.size(); ++i)
    if (int(i) != exceptRow && FPlayListFiles[i]->Name == name) return true;
  return false;
}

QString TPlaylistStore::OfferedPlaylistName() const {
  // After a removal the count may name a playlist that is still there.
  QString offered;
  for (size_t n = FPlayListFiles.size(); offered.isEmpty() || PlaylistNameTaken(offered, -1); ++n)
    offered = QStringLiteral("Playlist") + QString::number(n);
  return offered;
}

void TPlaylistStore::AddPlaylist(const QString& name) {
  auto file = std::make_unique<TPlaylistFile>();
  file->Name = name;
  file->PlaylistFile = ProfileFilePath(NewPlaylistFileName() + QStringLiteral(".dat"));
  FPlayListFiles.push_back(std::move(file));
  ++FPlaylistGeneration;
  SavePlaylistIndex();
  FPlaylists.push_back(std::make_unique<TPlayItemList>());
  FQueueLists.push_back(std::make_unique<TQueueList>());
  FSelectedPlaylistIndex = Count() - 1;
}

void TPlaylistStore::RemovePlaylist(int row) {
  if (row < 0 || row >= Count()) return;
  // A save still running could bring the file back.
  FPlaylistSaver.Cancel();
  const QString path = ProfilePlaylistPath(FProfileFolder, FPlayListFiles[row]->PlaylistFile);
  if (!path.isEmpty() && QFileInfo::exists(path)) QFile::remove(path);
  FPlayListFiles.erase(FPlayListFiles.begin() + row);
  ++FPlaylistGeneration;
  SavePlaylistIndex();
  FPlaylists.erase(FPlaylists.begin() + row);
  FQueueLists.erase(FQueueLists.begin() + row);
  FSelectedPlaylistIndex = Count() - 1;
}

void TPlaylistStore::RenamePlaylist(int row, const QString& name) {
  if (row < 0 || row >= Count()) return;
  FPlayListFiles[row]->Name = name;
  SavePlaylistIndex();
}
