#pragma once
// What the window shows of the radio: the title, caption and status of the
// playing station as the hub's messages come, and the display while a
// station connects or falls silent.  The window owns one by value and
// lends it the controls it writes; the display of music, the recording,
// the lyric panel and the playlists it works with are the window's objects.
// Main thread only.

#include "player/UnitLyricsPanel.h"
#include "player/UnitPlaybackControl.h"
#include "player/UnitPlayingDisplay.h"
#include "player/UnitPlaylistStore.h"
#include "player/UnitRecordingControl.h"

#include <QString>

class QLabel;
class QProgressBar;
class QWidget;
class TOwnerDataModel;

class TRadioDisplay {
 public:
  TRadioDisplay(TPlaybackControl& playback, TPlayingDisplay& playing, TRecordingControl& recording,
                TLyricsPanel& lyrics, const TPlaylistStore& playlists);
  TRadioDisplay(const TRadioDisplay&) = delete;
  TRadioDisplay& operator=(const TRadioDisplay&) = delete;

  // The window's controls this writes; they outlive this object's use of them.
  struct TControls {
    QWidget* Window = nullptr;  // its caption
    QLabel* TitleLabel = nullptr;
    QLabel* InfoLabel = nullptr;
    TOwnerDataModel* RadioListItems = nullptr;
    QProgressBar* RadioConnectionBar = nullptr;
  };
  // Lent by the window once its controls are built, before any hub message.
  void Lend(const TControls& controls) { FControls = controls; }

  // One method per hub code, so that each feature keeps its own.
  void HubResetRadioDisplay();                   // 0
  void HubBufferingProgress(int percent);        // 2
  void HubStationName(const QString& text);      // 3
  void HubBitrate(const QString& text);          // 4
  void HubStreamTitle(const QString& text);      // 7
  void HubConnectionStatus(const QString& text); // 8
  void HubRepaintStations();                     // 9
  void HubStopConnectionAnimation();             // 10
  void HubRadioLyric();                          // 11

  // Before a station connects: what plays stops, and the window says so.
  void ShowConnecting();
  // A station that could not be opened: the window shows nothing playing.
  void RadioResetUI();
  // The playing station sends nothing any more (after the Stop command).
  void ShowConnectionLost();

 private:
  void ShowRadioTitle(const QString& text);

  TPlaybackControl& FPlayback;
  TPlayingDisplay& FPlaying;
  TRecordingControl& FRecording;
  TLyricsPanel& FLyrics;
  const TPlaylistStore& FPlaylists;
  TControls FControls;
};
