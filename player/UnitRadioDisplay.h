#pragma once
// What the window shows of the radio: the title, caption and status of the
// playing station as the hub's messages come, and the display while a
// station connects, fails or falls silent.  The window owns one by value
// and lends it the controls it writes; what it needs of the window comes
// through THooks.  Main thread only.

#include "player/UnitPlaybackControl.h"

#include <QString>
#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QSlider;
class QWidget;
class TOwnerDataModel;

class TRadioDisplay {
 public:
  // Every call on the main thread.
  struct THooks {
    // The recording's stop, as the playback and radio code call it.
    std::function<void()> StopRadioRecording;
    // The next song of a recording made song by song.
    std::function<void()> RecordNextSong;
    // The cover box shows this picture.
    std::function<void(const QString& picture)> ShowCover;
    // The Stop command.
    std::function<void()> StopCommand;
    // The lyric of the playing station's title is looked for.
    std::function<void(const QString& streamTitle)> StartLyricDownload;
  };

  // The window's controls this writes; they outlive this object's use of them.
  struct TControls {
    QWidget* Window = nullptr;  // its caption
    QLabel* TitleLabel = nullptr;
    QLabel* InfoLabel = nullptr;
    QSlider* PositionBar = nullptr;
    QLabel* PositionLabel = nullptr;
    QListWidget* LyricList = nullptr;
    TOwnerDataModel* RadioListItems = nullptr;
    QProgressBar* RadioConnectionBar = nullptr;
    QComboBox* RadioRecordModeList = nullptr;
  };

  explicit TRadioDisplay(TPlaybackControl& playback);
  TRadioDisplay(const TRadioDisplay&) = delete;
  TRadioDisplay& operator=(const TRadioDisplay&) = delete;

  // Lent by the window once its controls are built, before any hub message.
  void Lend(const TControls& controls, THooks hooks);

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
  // The playing station sends nothing any more: ended as Stop ends it.
  void RadioConnectionLost();

 private:
  void ShowRadioTitle(const QString& text);

  TPlaybackControl& FPlayback;
  THooks FHooks;
  TControls FControls;
};
