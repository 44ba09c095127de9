// The cover box of the main window: the cover reader's results and the two
// arrow buttons that step through the pictures of the track's folder.
#include "metadata/UnitArtworkReader.h"
#include "player/UnitMain.h"

#include <QPushButton>

void TMainForm::CreateArtworkReader(const QString& DefaultImgPath) {
  FArtworkReader = std::make_unique<TArtworkReader>(FCoverPanel.MakeView());
  FArtworkReader->SetDefaultImgPath(DefaultImgPath);
  FArtworkReader->SetAppDataFolder(FOptions.FAppDataFolder);
  connect(NextArtworkBtn, &QPushButton::clicked, this, [this] { NextArtworkBtnClick(); });
  connect(PrevArtworkBtn, &QPushButton::clicked, this, [this] { PrevArtworkBtnClick(); });
}

void TMainForm::StartArtworkSearch(const QString& FileName) {
  if (!FArtworkReader || FArtworkReader->IsBusy()) return;
  FArtworkReader->SetSongPath(FileName);
  FArtworkReader->Start();
}

void TMainForm::NextArtworkBtnClick() {
  if (FArtworkReader && !FArtworkReader->ExternalArtworkFiles().isEmpty()) FArtworkReader->LoadNextExternalCoverArt();
}

void TMainForm::PrevArtworkBtnClick() {
  if (FArtworkReader && !FArtworkReader->ExternalArtworkFiles().isEmpty()) FArtworkReader->LoadPrevExternalCoverArt();
}
