/*
 * Joins the cover reader to the main window's two cover controls. The panel owns the reader, and
 * the reader owns a view that passes pictures and captions back to the panel and log texts to the
 * log. Until a reader is set, the search and paging calls do nothing.
 */
#include "player/UnitCoverPanel.h"

#include "metadata/UnitArtworkReader.h"
#include "player/UnitLogLines.h"
#include "player/UnitMainViews.h"
#include "player/UnitPlayerOptions.h"

#include <QPixmap>

// The reader owns its view; the view only forwards to the panel.
class TCoverPanelView final : public TArtworkView {
 public:
  explicit TCoverPanelView(TCoverPanel& panel) : FPanel(panel) {}
  void ShowCoverImage(const QImage& Image) override {
    // The control is looked up at each report, so a view made before Lend works too; a picture
    // that comes earlier is dropped.
    if (FPanel.FCoverImage) FPanel.FCoverImage->setPixmap(QPixmap::fromImage(Image));
  }
  void ShowCoverInfo(const QString& Text) override {
    if (FPanel.FCoverArtInfoLabel) FPanel.FCoverArtInfoLabel->setText(Text);
  }
  void Log(const QString& Text) override { LogLine(Text); }
  int32_t CoverArtListIndex() const override { return FPanel.FOptions.FCoverArtList; }

 private:
  TCoverPanel& FPanel;
};

void TCoverPanel::ShowCover(const QString& picture) {
  if (FCoverImage) FCoverImage->setPixmap(QPixmap(picture));
  if (FCoverArtInfoLabel) FCoverArtInfoLabel->clear();
}

std::unique_ptr<TArtworkView> TCoverPanel::MakeView() { return std::make_unique<TCoverPanelView>(*this); }

void TCoverPanel::CreateArtworkReader(const QString& DefaultImgPath) {
  // The reader must be in place first, as the next two lines use it through FArtworkReader.
  SetArtworkReader(std::make_unique<TArtworkReader>(MakeView()));
  FArtworkReader->SetDefaultImgPath(DefaultImgPath);
  FArtworkReader->SetAppDataFolder(FOptions.FAppDataFolder);
}

void TCoverPanel::StartArtworkSearch(const QString& FileName) {
  // While a search runs the new file is dropped, not queued, and the reader keeps the path it
  // works on.
  if (!FArtworkReader || FArtworkReader->IsBusy()) return;
  FArtworkReader->SetSongPath(FileName);
  FArtworkReader->Start();
}

void TCoverPanel::NextArtwork() {
  if (FArtworkReader && !FArtworkReader->ExternalArtworkFiles().isEmpty()) FArtworkReader->LoadNextExternalCoverArt();
}

void TCoverPanel::PrevArtwork() {
  if (FArtworkReader && !FArtworkReader->ExternalArtworkFiles().isEmpty()) FArtworkReader->LoadPrevExternalCoverArt();
}
