#pragma once
// The lyric panel's state: the album a shown lyric is saved under, the
// width of its lines, and what the downloader reports.  Its controls are
// the main window's, lent to it once the layout has made them.

#include "player/UnitLyricDownloader.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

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

  // Nothing plays: no lyric lines; and no title and artist to look for.
  void ClearLyricLines();
  void ClearLyricNames();
  // The five controls, always switched together.
  void SetLyricControlsEnabled(bool enabled);
  void UpdateLyricBoxWidth();
  int32_t LyricBoxWidth() const { return FLyricBoxWidth; }  // pixels
  // The album the shown lyric belongs to.
  const QString& LyricAlbum() const { return FLyricAlbumStr; }
  void SetLyricAlbum(const QString& album) { FLyricAlbumStr = album; }
  // The album a radio title's lyric is saved under.
  static QString RadioAlbum() { return QStringLiteral("Radio"); }
  // The lyric downloader: made by the window's creation, freed by its
  // destruction; nullptr outside them.
  TLyricDownloader* Downloader() const { return FLyricDownloader.get(); }
  void SetDownloader(std::unique_ptr<TLyricDownloader> downloader) { FLyricDownloader = std::move(downloader); }
  // The source the settings name, kept while the list may not hold it yet.
  int32_t LyricSourceSetting() const { return FLyricSourceSetting; }
  void SetLyricSourceSetting(int32_t source) { FLyricSourceSetting = source; }

  // The lyric of a row that starts: the local file or the downloader.
  void ShowLyricOfPlayingRow();
  // The lyric of the radio stream's title ("artist - title"); nothing is
  // looked up while the playlist is empty.
  void StartRadioLyricDownload(const QString& streamTitle, bool playlistEmpty);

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
  std::unique_ptr<TLyricDownloader> FLyricDownloader;
  int32_t FLyricSourceSetting = 1;
};
