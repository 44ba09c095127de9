#pragma once
// What the window shows of the music that plays: the title label and the
// window's caption of a start, after a resize and when nothing plays, with
// the panels a stop clears.  The window owns one by value and lends it the
// controls it writes; the position, the cover and the lyric are cleared
// through the objects that drive them.  Main thread only.

#include "player/UnitCoverPanel.h"
#include "player/UnitLyricsPanel.h"
#include "player/UnitPlaybackControl.h"

#include <QString>

class QLabel;
class QWidget;
class TOwnerDataModel;
struct TPlayerOptions;

class TPlayingDisplay {
 public:
  TPlayingDisplay(const TPlayerOptions& options, TPlaybackControl& playback, TCoverPanel& cover, TLyricsPanel& lyrics);
  TPlayingDisplay(const TPlayingDisplay&) = delete;
  TPlayingDisplay& operator=(const TPlayingDisplay&) = delete;

  // The window's controls this writes; they outlive this object's use of them.
  struct TControls {
    QWidget* Window = nullptr;  // its caption, font and width
    QLabel* TitleLabel = nullptr;
    QLabel* InfoLabel = nullptr;
    TOwnerDataModel* RadioListItems = nullptr;
  };
  void Lend(const TControls& controls) { FControls = controls; }

  // The caption of a song in the options' title layout.
  QString PlayWindowTitle(const QString& Song, const QString& Artist, const QString& Album) const;
  // The title label and caption of what now plays.
  void ShowNowPlayingTitle();
  // The title label and caption of what plays after a resize.
  void RebuildTitleAfterResize();
  // Nothing plays: the title label shows title (empty for a stop).
  void ShowStoppedTitle(const QString& title = QString());
  // The Stop command's display, for whenever nothing plays.
  void ShowStoppedDisplay();

 private:
  const TPlayerOptions& FOptions;
  TPlaybackControl& FPlayback;
  TCoverPanel& FCover;
  TLyricsPanel& FLyrics;
  TControls FControls;
};
