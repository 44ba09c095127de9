// Steps of the main window whose behaviour belongs to units that are not
// built yet: each does nothing until its unit lands (see the README).
#include "player/UnitMain.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

void TMainForm::SetSkinFolder(const QString&) {}
void TMainForm::StartUpdateCheckIfWanted() {}

// Lyrics, until their unit lands.
void TMainForm::ShowLyricOfPlayingRow() {
  for (QWidget* w : std::initializer_list<QWidget*>{LyricSearchBtn, LyricTitleEdit, LyricArtistEdit, LyricSourceList,
                                                    ReloadLyricTitleBtn})
    w->setEnabled(true);
}
// The lyric lookup of a radio title; until it lands the lyric controls
// stay usable.
void TMainForm::StartRadioLyricDownload() {
  for (QWidget* w : std::initializer_list<QWidget*>{LyricSearchBtn, LyricTitleEdit, LyricArtistEdit, LyricSourceList,
                                                    ReloadLyricTitleBtn})
    w->setEnabled(true);
}
