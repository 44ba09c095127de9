// The named playlists: "playlists.dat", one file per playlist, creating,
// removing, renaming and selecting them in the playlist view.
#include "player/UnitDialogs.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "platform/core/SafeFile.h"
#include "platform/ui/MessageBox.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <QUuid>

namespace {
const QString kIndexFileName = QStringLiteral("playlists.dat");

QByteArray ReadWholeFile(const QString& path, bool* ok) {
  QFile f(path);
  *ok = f.open(QIODevice::ReadOnly);
  return *ok ? f.readAll() : QByteArray();
}

QList<QStandardItem*> PlaylistViewRow(int position, const QString& name) {
  auto* caption = new QStandardItem(QString::number(position) + QLatin1Char('.'));
  auto* sub = new QStandardItem(name);
  return {caption, sub};
}
}  // namespace

QString TMainForm::ProfileFilePath(const QString& name) const { return FAppDataFolder + QLatin1Char('/') + name; }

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
  const QString indexPath = FAppDataFolder + kIndexFileName;
  FPlayListFiles.clear();
  FPlaylists.clear();
  FQueueLists.clear();
  if (QFileInfo::exists(indexPath)) {
    bool ok = false;
    FPlayListFiles = ParsePlaylistIndex(ReadWholeFile(indexPath, &ok));
  }
  if (FPlayListFiles.empty()) {
    // Also for an index without a single usable line: every operation
    // needs one playlist.
    const bool existed = QFileInfo::exists(indexPath);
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
  LoadPlaylistFiles();
  RefreshTrackViews();
}

void TMainForm::LoadPlaylistFiles() {
  for (const auto& file : FPlayListFiles) {
    auto items = std::make_unique<TPlayItemList>();
    auto queue = std::make_unique<TQueueList>();
    const QString& path = file->PlaylistFile;
    if (QFileInfo::exists(path)) {
      bool ok = false;
      const QByteArray bytes = ReadWholeFile(path, &ok);
      if (ok)
        ParsePlaylistFile(bytes, *items, *queue);
      else
        LogError(QStringLiteral("Unable to read ") + path);
    } else {
      QFile empty(path);
      if (!empty.open(QIODevice::WriteOnly)) LogError(QStringLiteral("Unable to create ") + path);
    }
    FPlaylists.push_back(std::move(items));
    FQueueLists.push_back(std::move(queue));
  }
}

void TMainForm::SavePlaylists() {
  for (size_t i = 0; i < FPlayListFiles.size() && i < FPlaylists.size() && i < FQueueLists.size(); ++i) {
    const QString& path = FPlayListFiles[i]->PlaylistFile;
    // Written beside the old file and renamed over it: a failure keeps the
    // old file whole.
    if (!ReplaceFileContentFresh(path, FormatPlaylistFile(*FPlaylists[i], *FQueueLists[i])))
      LogError(QStringLiteral("Unable to save playlist ") + FPlayListFiles[i]->Name + QStringLiteral(" to ") + path);
  }
}

void TMainForm::SavePlaylistIndex() {
  const QString indexPath = FAppDataFolder + kIndexFileName;
  if (!ReplaceFileContentFresh(indexPath, FormatPlaylistIndex(FPlayListFiles)))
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

void TMainForm::AddPlaylistBtnClick() {
  const QString offered = QStringLiteral("Playlist") + QString::number(FPlayListFiles.size());
  const QString answer = InputBox(this, QStringLiteral("New playlist name"), QStringLiteral("Name"), offered);
  if (answer.isEmpty()) return;
  auto file = std::make_unique<TPlaylistFile>();
  file->Name = StorableText(answer);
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
  const QString path = FPlayListFiles[row]->PlaylistFile;
  if (QFileInfo::exists(path)) QFile::remove(path);
  FPlayListFiles.erase(FPlayListFiles.begin() + row);
  ++FPlaylistGeneration;
  SavePlaylistIndex();
  FPlaylists.erase(FPlaylists.begin() + row);
  FQueueLists.erase(FQueueLists.begin() + row);
  PlaylistViewItems->removeRow(row);
  // The bold row keeps naming the playlist that plays.
  if (FActivePlaylistIndex == row)
    FActivePlaylistIndex = -1;
  else if (FActivePlaylistIndex > row)
    --FActivePlaylistIndex;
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
  if (answer.isEmpty()) return;
  file.Name = StorableText(answer);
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
  FCurrentItemInfo.FullFileName.clear();
  FShuffleIndexes->clear();
  FShuffleIndex = -1;
  FSelectedPlaylistIndex = row;
  RefreshTrackViews();
  GenerateShuffleList();
  FShuffleIndex = -1;
  UpdateFilesStatus();
  JumpToCurrentItem();
  FuncPages->setCurrentIndex(0);
}

void TMainForm::PlaylistViewCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  if (index.row() == FActivePlaylistIndex) option.font.setBold(true);
}

void TMainForm::PlaylistViewResize() {
  PlaylistView->header()->resizeSection(0, 45);
  PlaylistView->header()->resizeSection(1, PlaylistView->viewport()->width() - 45 - 20);
}
