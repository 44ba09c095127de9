// Steps of the main window whose behaviour belongs to units that are not
// built yet: each does nothing until its unit lands (see the README).
#include "player/UnitMain.h"

#include <QLabel>
#include <QTreeView>

void TMainForm::CreateEngine() {}
void TMainForm::DestroyEngine() {}
void TMainForm::ReleaseAudioLibrary() {}
void TMainForm::SetEngineNetworkOptions() {}
void TMainForm::ApplyBufferSetting() {}
void TMainForm::CreateTagReader() {}
void TMainForm::DestroyTagReader() {}
void TMainForm::SetSkinFolder(const QString&) {}
void TMainForm::ActivatePipeServer() {}
void TMainForm::ShutDownPipeServer() {}
void TMainForm::StartUpdateCheckIfWanted() {}
bool TMainForm::RadioThreadRunning() const { return false; }
void TMainForm::EndRadioThread() {}
void TMainForm::SelectTrackRow(int32_t) {}
void TMainForm::RebuildTitleAfterResize() {}
void TMainForm::FormMouseWheelUp() {}
void TMainForm::FormMouseWheelDown() {}
QVariant TMainForm::RadioListData(int, int, int) const { return {}; }
// Until the playlist store and the adders land.
void TMainForm::SavePlaylistIndex() {}
QString TMainForm::NewPlaylistFileName() { return {}; }
void TMainForm::AddPlaylistBtnClick() {}
void TMainForm::RemovePlaylistBtnClick() {}
void TMainForm::RenamePlaylistBtnClick() {}
void TMainForm::PlaylistViewClick() {}
void TMainForm::PlaylistViewCustomDrawItem(QStyleOptionViewItem&, const QModelIndex&) {}
void TMainForm::PlaylistViewResize() {}
QVariant TMainForm::PlayListData(int, int, int) const { return {}; }
QVariant TMainForm::QueueListData(int, int, int) const { return {}; }
void TMainForm::A3Click() {}
void TMainForm::A4Click() {}
void TMainForm::AbortBtnClick() { FStopAddFiles = true; }
void TMainForm::R1Click() {}
void TMainForm::R7Click() {}
void TMainForm::SelectStationRow(int32_t) {}
void TMainForm::SetTrackListColumnCaptions() {}

void TMainForm::LoadPlaylists() {
  // Until the playlist store lands: one empty playlist, kept in memory.
  if (!FPlayListFiles.empty()) return;
  auto file = std::make_unique<TPlaylistFile>();
  file->Name = QStringLiteral("Default");
  FPlayListFiles.push_back(std::move(file));
  FPlaylists.push_back(std::make_unique<TPlayItemList>());
  FQueueLists.push_back(std::make_unique<TQueueList>());
  FSelectedPlaylistIndex = 0;
}

void TMainForm::SavePlaylists() {}
void TMainForm::LoadPlayerSettings() {}
void TMainForm::SavePlayerSettings() {}
void TMainForm::CopyDefaultRadioCategories() {}
void TMainForm::EnsureFavouritesFile() {}
void TMainForm::LoadRadioStations() {}
void TMainForm::GenerateShuffleList() {}

bool TMainForm::AddFile(const QString& fileName) {
  TPlayItemList* list = SelectedPlaylist();
  if (!list) return false;
  auto item = std::make_unique<TPlayItem>();
  item->FullFileName = fileName;
  list->push_back(std::move(item));
  return true;
}

void TMainForm::PlayItem(int32_t row) {
  if (FSelectedPlaylistIndex >= 0 && FSelectedPlaylistIndex < int32_t(FPlayListFiles.size()))
    FPlayListFiles[FSelectedPlaylistIndex]->CurrentItemIndex = row;
}

void TMainForm::PlayItemUIUpdate() {}
void TMainForm::StopCommand() {}
void TMainForm::AbortCommand() { FStopAddFiles = true; }
void TMainForm::HandlePlaybackFromBassThread() {}

TPlayItemList* TMainForm::SelectedPlaylist() const {
  if (FSelectedPlaylistIndex < 0 || FSelectedPlaylistIndex >= int32_t(FPlaylists.size())) return nullptr;
  return FPlaylists[FSelectedPlaylistIndex].get();
}

int32_t TMainForm::PlayListRowCount() const {
  const TPlayItemList* list = SelectedPlaylist();
  return list ? int32_t(list->size()) : 0;
}

void TMainForm::UpdateFilesStatus() {
  const QString name = FSelectedPlaylistIndex >= 0 && FSelectedPlaylistIndex < int32_t(FPlayListFiles.size())
                           ? FPlayListFiles[FSelectedPlaylistIndex]->Name
                           : QString();
  StatusPanel0->setText(QString::number(PlayListRowCount()) + QStringLiteral(" files / ") + name);
}
void TMainForm::dragEnterEvent(QDragEnterEvent* event) { QMainWindow::dragEnterEvent(event); }
void TMainForm::dropEvent(QDropEvent* event) { QMainWindow::dropEvent(event); }
