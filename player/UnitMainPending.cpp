// Steps of the main window whose behaviour belongs to units that are not
// built yet: each does nothing until its unit lands (see the README).
#include "player/UnitMain.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

void TMainForm::SetSkinFolder(const QString&) {}
bool TMainForm::RadioThreadRunning() const { return false; }
void TMainForm::EndRadioThread() {}
QVariant TMainForm::RadioListData(int, int, int) const { return {}; }
void TMainForm::SelectStationRow(int32_t) {}

void TMainForm::CopyDefaultRadioCategories() {}
void TMainForm::EnsureFavouritesFile() {}
void TMainForm::LoadRadioStations() {}

// Radio playback and lyrics, until their units land.
void TMainForm::StopRadio() {}
void TMainForm::PauseRadio() {}
void TMainForm::ResumeRadio() {}
void TMainForm::SetRadioVolume(int32_t) {}
bool TMainForm::IsVelvannePaused() const { return false; }
bool TMainForm::IsVelvanneStopped() const { return true; }
void TMainForm::StopRadioRecording() {}
void TMainForm::PlaySelectedStation() {}
void TMainForm::ShowLyricOfPlayingRow() {
  for (QWidget* w : std::initializer_list<QWidget*>{LyricSearchBtn, LyricTitleEdit, LyricArtistEdit, LyricSourceList,
                                                    ReloadLyricTitleBtn})
    w->setEnabled(true);
}
