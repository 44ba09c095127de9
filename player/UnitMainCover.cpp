// The cover box of the main window: the cover reader's results and the two
// arrow buttons that step through the pictures of the track's folder.
#include "metadata/UnitArtworkReader.h"
#include "player/UnitMain.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {
class TMainCoverView : public TArtworkView {
 public:
  explicit TMainCoverView(TMainForm& Form) : FForm(Form) {}
  void ShowCoverImage(const QImage& Image) override { FForm.CoverImage->setPixmap(QPixmap::fromImage(Image)); }
  void ShowCoverInfo(const QString& Text) override { FForm.CoverArtInfoLabel->setText(Text); }
  void Log(const QString& Text) override { FForm.Log(Text); }
  int32_t CoverArtListIndex() const override { return FForm.FCoverArtList; }

 private:
  TMainForm& FForm;
};
}  // namespace

void TMainForm::CreateArtworkReader(const QString& DefaultImgPath) {
  FArtworkReader = std::make_unique<TArtworkReader>(std::make_unique<TMainCoverView>(*this));
  FArtworkReader->SetDefaultImgPath(DefaultImgPath);
  FArtworkReader->SetAppDataFolder(FAppDataFolder);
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
