// The cover box of the main window: the cover reader's results and the two
// arrow buttons that step through the pictures of the track's folder.
#include "metadata/UnitArtworkReader.h"
#include "player/UnitMain.h"

#include <QPushButton>

void TMainForm::CreateArtworkReader(const QString& DefaultImgPath) {
  FCoverPanel.SetArtworkReader(std::make_unique<TArtworkReader>(FCoverPanel.MakeView()));
  TArtworkReader* const reader = FCoverPanel.ArtworkReader();
  reader->SetDefaultImgPath(DefaultImgPath);
  reader->SetAppDataFolder(FOptions.FAppDataFolder);
  connect(NextArtworkBtn, &QPushButton::clicked, this, [this] { NextArtworkBtnClick(); });
  connect(PrevArtworkBtn, &QPushButton::clicked, this, [this] { PrevArtworkBtnClick(); });
}

void TMainForm::StartArtworkSearch(const QString& FileName) {
  TArtworkReader* const reader = FCoverPanel.ArtworkReader();
  if (!reader || reader->IsBusy()) return;
  reader->SetSongPath(FileName);
  reader->Start();
}

void TMainForm::NextArtworkBtnClick() {
  TArtworkReader* const reader = FCoverPanel.ArtworkReader();
  if (reader && !reader->ExternalArtworkFiles().isEmpty()) reader->LoadNextExternalCoverArt();
}

void TMainForm::PrevArtworkBtnClick() {
  TArtworkReader* const reader = FCoverPanel.ArtworkReader();
  if (reader && !reader->ExternalArtworkFiles().isEmpty()) reader->LoadPrevExternalCoverArt();
}
