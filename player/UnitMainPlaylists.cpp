// The named playlists: "playlists.dat", one file per playlist, creating,
// removing, renaming and selecting them in the playlist view.
#include "player/UnitDialogs.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitPlaylistSaver.h"
#include "player/UnitSettings.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SystemFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <QUuid>
#include <algorithm>
#include <set>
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

// The index holds one playlist a line with "|" between its fields, without
// quoting: a name with either would split its playlist's line.
bool RefuseUnstorablePlaylistName(QWidget* parent, const QString& answer) {
  if (IsStorableText(answer)) return false;
  MessageBox(parent, QStringLiteral("Playlist name can't contain \"|\" or a line break."), QStringLiteral("Error"),
             TMsgIcon::Error);
  return true;
}

QList<QStandardItem*> PlaylistViewRow(int position, const QString& name) {
  auto* caption = new QStandardItem(QString::number(position) + QLatin1Char('.'));
  auto* sub = new QStandardItem(name);
  return {caption, sub};
}
}  // namespace

QString TMainForm::ProfileFilePath(const QString& name) const {
  return FOptions.FAppDataFolder + QLatin1Char('/') + name;
}

QString TMainForm::NewPlaylistFileName() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

TPlaylistFile* TMainForm::SelectedPlaylistFile() const {
  if (FSelectedPlaylistIndex < 0 || FSelectedPlaylistIndex >= int32_t(FPlayListFiles.size())) return nullptr;
  return FPlayListFiles[FSelectedPlaylistIndex].get();
}

TQueueList* TMainForm::SelectedQueue() const {
  if (FSelectedPlaylistIndex < 0 || FSelectedPlaylistIndex >= int32_t(FQueueLists.size())) return nullptr;
  return FQueueLists[FSelectedPlaylistIndex].get();
}

void TMainForm::LoadPlaylists() {
  const QString indexPath = FOptions.FAppDataFolder + kIndexFileName;
  if (!FPlaylistSaver)
    FPlaylistSaver = new TPlaylistSaver(
        [this](const std::set<const TPlayItemList*>& lists) { return ChangedPlaylistSnapshots(lists); },
        [](const TPlaylistSnapshot& s) { LogError(UnsavedPlaylistText(s.Name, s.ListedPath)); }, this);
  FPlaylistSaver->Cancel();
  FPlayListFiles.clear();
  FPlaylists.clear();
  FQueueLists.clear();
  QByteArray bytes;
  bool cut = false;
  const TProfileRead read = ReadProfileFile(indexPath, kMaxPlaylistIndexSize, &bytes, &cut);
  if (read == TProfileRead::Refused || cut)
    ReportUnreadableProfileFile(indexPath);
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

  PlaylistViewItems->removeRows(0, PlaylistViewItems->rowCount());
  for (size_t i = 0; i < FPlayListFiles.size(); ++i)
    PlaylistViewItems->appendRow(PlaylistViewRow(int(i) + 1, FPlayListFiles[i]->Name));
  FSelectedPlaylistIndex = int32_t(FPlayListFiles.size()) - 1;
  if (LoadPlaylistFiles()) SavePlaylistIndex();
  RefreshTrackViews();
}

bool TMainForm::LoadPlaylistFiles() {
  bool moved = false;
  std::set<QString> used;  // two playlists must not share a file
  for (const auto& file : FPlayListFiles) {
    auto items = std::make_unique<TPlayItemList>();
    auto queue = std::make_unique<TQueueList>();
    const QString real = ProfilePlaylistPath(FOptions.FAppDataFolder, file->PlaylistFile);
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
      if (!ReadPlaylistFile(real, *items, *queue)) ReportUnreadableProfileFile(real);
    }
    const QString target = ProfilePlaylistPath(FOptions.FAppDataFolder, file->PlaylistFile);
    used.insert(target);
    if (target.isEmpty() || (!QFileInfo::exists(target) && !CreateEmptyFile(target)))
      LogError(QStringLiteral("Unable to create ") + file->PlaylistFile);
    FPlaylists.push_back(std::move(items));
    FQueueLists.push_back(std::move(queue));
  }
  return moved;
}

void TMainForm::SavePlaylists() {
  if (FPlaylistSaver) FPlaylistSaver->Cancel();
  for (size_t i = 0; i < FPlayListFiles.size(); ++i) SavePlaylistAt(i);
}

bool TMainForm::SavePlaylistAt(size_t i) {
  if (i >= FPlayListFiles.size() || i >= FPlaylists.size() || i >= FQueueLists.size()) return false;
  const QString& path = FPlayListFiles[i]->PlaylistFile;
  // Checked again: the profile may have changed since the start.  Written
  // beside the old file and renamed over it: a failure keeps the old file
  // whole.
  const QString real = ProfilePlaylistPath(FOptions.FAppDataFolder, path);
  // A file that was there but could not be read is never written over.
  if (IsUnreadableProfileFile(real)) return false;
  if (real.isEmpty() || !ReplaceFileContentFresh(real, FormatPlaylistFile(*FPlaylists[i], *FQueueLists[i]))) {
    LogError(UnsavedPlaylistText(FPlayListFiles[i]->Name, path));
    return false;
  }
  return true;
}

void TMainForm::PlaylistChanged() {
  if (FPlaylistSaver && !FMessageGuard.Destroyed()) FPlaylistSaver->Changed(SelectedPlaylist());
}

// The saver's thread writes them: the window only copies the rows (their
// texts are shared) and checks where each goes, as SavePlaylistAt does.
TPlaylistSnapshots TMainForm::ChangedPlaylistSnapshots(const std::set<const TPlayItemList*>& lists) {
  TPlaylistSnapshots snapshots;
  // A window being taken down has no playlists left to save.
  if (FMessageGuard.Destroyed()) return snapshots;
  const size_t n = std::min({FPlayListFiles.size(), FPlaylists.size(), FQueueLists.size()});
  for (size_t i = 0; i < n; ++i) {
    if (!lists.count(FPlaylists[i].get())) continue;
    const TPlaylistFile& file = *FPlayListFiles[i];
    const QString real = ProfilePlaylistPath(FOptions.FAppDataFolder, file.PlaylistFile);
    if (IsUnreadableProfileFile(real)) continue;
    if (real.isEmpty()) {
      LogError(UnsavedPlaylistText(file.Name, file.PlaylistFile));
      continue;
    }
    snapshots.push_back({real, file.PlaylistFile, file.Name, SnapshotRows(*FPlaylists[i]), *FQueueLists[i]});
  }
  return snapshots;
}

void TMainForm::SavePlaylistIndex() {
  const QString indexPath = FOptions.FAppDataFolder + kIndexFileName;
  if (IsUnreadableProfileFile(indexPath)) return;
  const QString real = ProfileWriteTarget(indexPath);
  if (real.isEmpty() || !ReplaceFileContentFresh(real, FormatPlaylistIndex(FPlayListFiles)))
    LogError(QStringLiteral("Unable to save ") + indexPath);
}

int TMainForm::PlaylistViewSelectedRow() const {
  const QModelIndexList rows = PlaylistView->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TMainForm::SelectPlaylistViewRow(int row) {
  if (row < 0 || row >= PlaylistViewItems->rowCount()) return;
  const QModelIndex index = PlaylistViewItems->index(row, 0);
  PlaylistView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  PlaylistView->scrollTo(index);
}

// A name as the index gives it back: no blanks around it (the reader trims
// the line's start).
QString TMainForm::StoredPlaylistName(const QString& answer) { return Trim(answer); }

bool TMainForm::PlaylistNameTaken(const QString& name, int exceptRow) const {
  for (size_t i = 0; i < FPlayListFiles.size(); ++i)
    if (int(i) != exceptRow && FPlayListFiles[i]->Name == name) return true;
  return false;
}

void TMainForm::RefuseTakenPlaylistName(const QString& name) {
  MessageBox(this, QStringLiteral("There is already a playlist named \"") + name + QStringLiteral("\"."),
             QStringLiteral("Error"), TMsgIcon::Error);
}

void TMainForm::AddPlaylistBtnClick() {
  // The count, or the next number whose name is free (after a removal the
  // count may name a playlist that is still there).
  QString offered;
  for (size_t n = FPlayListFiles.size(); offered.isEmpty() || PlaylistNameTaken(offered, -1); ++n)
    offered = QStringLiteral("Playlist") + QString::number(n);
  const QString answer = InputBox(this, QStringLiteral("New playlist name"), QStringLiteral("Name"), offered);
  if (RefuseUnstorablePlaylistName(this, answer)) return;
  const QString name = StoredPlaylistName(answer);
  if (name.isEmpty()) return;
  if (PlaylistNameTaken(name, -1)) {
    RefuseTakenPlaylistName(name);
    return;
  }
  auto file = std::make_unique<TPlaylistFile>();
  file->Name = name;
  file->PlaylistFile = ProfileFilePath(NewPlaylistFileName() + QStringLiteral(".dat"));
  FPlayListFiles.push_back(std::move(file));
  ++FPlaylistGeneration;
  SavePlaylistIndex();
  PlaylistViewItems->appendRow(PlaylistViewRow(int(FPlayListFiles.size()), FPlayListFiles.back()->Name));
  FPlaylists.push_back(std::make_unique<TPlayItemList>());
  FQueueLists.push_back(std::make_unique<TQueueList>());
  FSelectedPlaylistIndex = int32_t(FPlayListFiles.size()) - 1;
  SavePlaylists();
  SelectPlaylistViewRow(FSelectedPlaylistIndex);
  PlaylistViewClick();
}

void TMainForm::RemovePlaylistBtnClick() {
  const int row = PlaylistViewSelectedRow();
  if (row < 0 || row >= int(FPlayListFiles.size())) return;
  if (FPlayListFiles.size() == 1) {
    MessageBox(this, QStringLiteral("The last playlist cannot be removed."), QStringLiteral("Error"), TMsgIcon::Error);
    return;
  }
  if (MessageBox(this, QStringLiteral("Delete selected playlist? This cannot be undone."),
                 QStringLiteral("Playlist Selection"), TMsgIcon::Question, TMsgButtons::YesNo) != TMsgResult::Yes)
    return;
  // A save still running could bring the file back.
  if (FPlaylistSaver) FPlaylistSaver->Cancel();
  const QString path = ProfilePlaylistPath(FOptions.FAppDataFolder, FPlayListFiles[row]->PlaylistFile);
  if (!path.isEmpty() && QFileInfo::exists(path)) QFile::remove(path);
  FPlayListFiles.erase(FPlayListFiles.begin() + row);
  ++FPlaylistGeneration;
  SavePlaylistIndex();
  FPlaylists.erase(FPlaylists.begin() + row);
  FQueueLists.erase(FQueueLists.begin() + row);
  PlaylistViewItems->removeRow(row);
  // The bold row keeps naming the playlist that plays.
  FPlayback.NowPlaying().PlaylistRemoved(row);
  FSelectedPlaylistIndex = int32_t(FPlayListFiles.size()) - 1;
  SelectPlaylistViewRow(FSelectedPlaylistIndex);
  PlaylistViewClick();
  SavePlaylists();
}

void TMainForm::RenamePlaylistBtnClick() {
  const int row = PlaylistViewSelectedRow();
  if (row < 0 || row >= int(FPlayListFiles.size())) return;
  TPlaylistFile& file = *FPlayListFiles[row];
  const QString answer = InputBox(this, QStringLiteral("Playlist name"), QStringLiteral("Name"), file.Name);
  if (RefuseUnstorablePlaylistName(this, answer)) return;
  const QString name = StoredPlaylistName(answer);
  if (name.isEmpty()) return;
  if (PlaylistNameTaken(name, row)) {
    RefuseTakenPlaylistName(name);
    return;
  }
  file.Name = name;
  SavePlaylistIndex();
  PlaylistViewItems->item(row, 0)->setText(QString::number(row + 1) + QLatin1Char('.'));
  PlaylistViewItems->item(row, 1)->setText(file.Name);
  SelectPlaylistViewRow(row);
  PlaylistViewClick();
  SavePlaylists();
}

void TMainForm::PlaylistViewClick() {
  const int row = PlaylistViewSelectedRow();
  if (row < 0 || row >= int(FPlayListFiles.size())) return;
  FuncPages->setCurrentIndex(0);
  PlayListItems->SetItemCount(0);
  QueueListItems->SetItemCount(0);
  FPlayback.NowPlaying().CurrentItemInfo().FullFileName.clear();
  FPlayback.ClearShuffle();
  FSelectedPlaylistIndex = row;
  RefreshTrackViews();
  GenerateShuffleList();
  FPlayback.SetShuffleIndex(-1);
  UpdateFilesStatus();
  JumpToCurrentItem();
  FuncPages->setCurrentIndex(0);
}

void TMainForm::PlaylistViewCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  if (index.row() == FPlayback.NowPlaying().ActivePlaylistIndex()) option.font.setBold(true);
}

void TMainForm::PlaylistViewResize() {
  PlaylistView->header()->resizeSection(0, 45);
  PlaylistView->header()->resizeSection(1, PlaylistView->viewport()->width() - 45 - 20);
}
