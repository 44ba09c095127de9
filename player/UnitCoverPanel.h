#pragma once
// The cover box's state: what the cover reader reports goes to its two
// controls, the main window's, lent to it once the layout has made them.

#include "metadata/UnitArtworkReader.h"

#include <QString>
#include <memory>

class TArtworkView;
class TElidedLabel;
class TPictureLabel;
struct TPlayerOptions;

class TCoverPanel {
 public:
  explicit TCoverPanel(const TPlayerOptions& options) : FOptions(options) {}
  TCoverPanel(const TCoverPanel&) = delete;
  TCoverPanel& operator=(const TCoverPanel&) = delete;

  void Lend(TPictureLabel* CoverImage, TElidedLabel* CoverArtInfoLabel) {
    FCoverImage = CoverImage;
    FCoverArtInfoLabel = CoverArtInfoLabel;
  }
  // A picture file shown whole, without a caption (the logo).
  void ShowCover(const QString& picture);
  // What the cover reader reports to: this panel, for as long as it lives.
  std::unique_ptr<TArtworkView> MakeView();
  // The cover reader: made by the window's creation, freed by its
  // destruction; nullptr outside them.
  TArtworkReader* ArtworkReader() const { return FArtworkReader.get(); }
  void SetArtworkReader(std::unique_ptr<TArtworkReader> reader) { FArtworkReader = std::move(reader); }
  // The reader, reporting to this panel, with the logo it shows when a
  // track has no cover.
  void CreateArtworkReader(const QString& DefaultImgPath);
  // A track starts: the reader looks for its cover unless a search runs.
  void StartArtworkSearch(const QString& FileName);
  // The next or previous picture of the track's folder, when it has any.
  void NextArtwork();
  void PrevArtwork();

 private:
  friend class TCoverPanelView;
  const TPlayerOptions& FOptions;
  TPictureLabel* FCoverImage = nullptr;
  TElidedLabel* FCoverArtInfoLabel = nullptr;
  std::unique_ptr<TArtworkReader> FArtworkReader;
  QString ArtworkFileName;  // the picture file the reader last found
};
