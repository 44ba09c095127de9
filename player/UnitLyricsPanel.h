#pragma once
// The lyric panel's state: the album a shown lyric is saved under, the
// width of its lines, and what the downloader reports.  Its controls are
// the main window's, lent to it once the layout has made them.

#include "player/UnitLyricDownloader.h"

#include <QString>
#include <QStringList>
#include <cstdint>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class TElidedLabel;
struct TPlayerOptions;

class TLyricsPanel final : public TLyricReport {
 public:
  explicit TLyricsPanel(const TPlayerOptions& options) : FOptions(options) {}
  TLyricsPanel(const TLyricsPanel&) = delete;
  TLyricsPanel& operator=(const TLyricsPanel&) = delete;

  struct TControls {
    QComboBox* LyricSourceList = nullptr;
    QLineEdit* LyricTitleEdit = nullptr;
    QLineEdit* LyricArtistEdit = nullptr;
    QPushButton* ReloadLyricTitleBtn = nullptr;
    QPushButton* LyricSearchBtn = nullptr;
    QListWidget* LyricList = nullptr;
    TElidedLabel* LyricStatusLabel = nullptr;
  };
  void Lend(const TControls& controls) { FControls = controls; }

  // The five controls, always switched together.
  void SetLyricControlsEnabled(bool enabled);
  void UpdateLyricBoxWidth();
  int32_t LyricBoxWidth() const { return FLyricBoxWidth; }  // pixels
  // The album the shown lyric belongs to.
  const QString& LyricAlbum() const { return FLyricAlbumStr; }
  void SetLyricAlbum(const QString& album) { FLyricAlbumStr = album; }

  // What the downloader reports.
  int32_t LyricSourceIndex() const override;
  bool LogLyricFailures() const override;
  void ShowLyricStatus(const QString& text) override;
  void ShowLyricLines(const QStringList& lines) override;
  void RestoreLyricControls(const QString& title, const QString& artist, const QString& album) override;

 private:
  const TPlayerOptions& FOptions;
  TControls FControls;
  QString FLyricAlbumStr;
  int32_t FLyricBoxWidth = 0;
};
