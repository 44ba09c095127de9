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
void TMainForm::SetSkinFolder(const QString&) {}
void TMainForm::ActivatePipeServer() {}
void TMainForm::ShutDownPipeServer() {}
void TMainForm::StartUpdateCheckIfWanted() {}
bool TMainForm::RadioThreadRunning() const { return false; }
void TMainForm::EndRadioThread() {}
void TMainForm::RebuildTitleAfterResize() {}
void TMainForm::FormMouseWheelUp() {}
void TMainForm::FormMouseWheelDown() {}
QVariant TMainForm::RadioListData(int, int, int) const { return {}; }
void TMainForm::SelectStationRow(int32_t) {}


void TMainForm::CopyDefaultRadioCategories() {}
void TMainForm::EnsureFavouritesFile() {}
void TMainForm::LoadRadioStations() {}
void TMainForm::GenerateShuffleList() {}


void TMainForm::PlayItem(int32_t row) {
  if (FSelectedPlaylistIndex >= 0 && FSelectedPlaylistIndex < int32_t(FPlayListFiles.size()))
    FPlayListFiles[FSelectedPlaylistIndex]->CurrentItemIndex = row;
}

void TMainForm::PlayItemUIUpdate() {}
void TMainForm::StopCommand() {}
void TMainForm::HandlePlaybackFromBassThread() {}



