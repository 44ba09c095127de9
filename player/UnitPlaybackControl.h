#pragma once
// Local playback's own state: the engine, the shuffle order, the position,
// progress and title-scroll timers and what plays, with the choice of the
// row a button or the end of a track starts.  The window owns one by value,
// lends it the position bar and label that it drives, and keeps the
// displays of a start.  Main thread only.

#include "player/UnitMusicPlayer.h"
#include "player/UnitNowPlaying.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QObject;
class QPoint;
class QSlider;
class QTimer;

// What the title label and the window's caption show of what plays (music
// or a station), kept for the title's scroll and the recording's names.
struct TTitleCaches {
  QString FTitleLabel, FArtistLabel, FAlbumLabel;
  QString FSelfCaption;
};

class TPlaybackControl {
 public:
  TPlaybackControl() = default;
  TPlaybackControl(const TPlaybackControl&) = delete;
  TPlaybackControl& operator=(const TPlaybackControl&) = delete;

  // The window's controls that the timers and the seek drive; they outlive
  // this object's use of them.
  void LendControls(QSlider* positionBar, QLabel* positionLabel);
  // The three timers, children of owner under the window's timer names (Qt
  // frees them with it); the window connects their ticks.
  void CreateTimers(QObject* owner);
  QTimer* PositionTimer = nullptr;     // 200 ms, the position bar
  QTimer* ProgressTimer = nullptr;     // 500 ms, the time label
  QTimer* LabelScrollTimer = nullptr;  // 200 ms, the title's scroll
  // The position and progress timers, always switched together.
  void TimersOff();
  void TimersOn();

  // Made by the window's creation; freed by its destruction after the
  // timers are off and before the sound layer is released.
  void CreateEngine(HWND winHandle, std::function<int32_t()> volumeBarPosition, std::function<void()> onEQEnable);
  void DestroyEngine();
  TMusicPlayer* Engine() const { return FMusicPlayer.get(); }
  // Streams follow playlists and start without a pre-buffer.
  static void SetEngineNetworkOptions();
  // The sound library goes, after the engine.
  static void ReleaseAudioLibrary();
  // Milliseconds, at most 5000; nothing without an engine.
  void SetPlayerBuffer(uint32_t Buffer);
  // The buffer that settings.ini in appDataFolder names (500 without one).
  void ApplyBufferSetting(const QString& appDataFolder);
  // The engine's volume as the volume bar gives it.
  int32_t BarVolume() const;

  // Music from now on: the engine stops and nothing plays.
  void StopForRow();
  // Row of list (playlist playlistIndex) starts when its file exists, else
  // the engine stops; either way the user's stop no longer holds.
  void PlayRow(const TPlayItemList* list, int32_t playlistIndex, int32_t row);
  void PauseMusic();   // timers off
  void ResumeMusic();  // at the bar's volume, timers on

  // A press on the position bar while the engine plays seeks there.
  void PositionBarMouseDown(const QPoint& pos);
  void PositionTimerTimer();
  void ProgressTimerTimer();
  // Nothing plays: the bar at its start, the time label at zero.
  void ShowNoPosition();

  TTitleCaches& Titles() { return FTitles; }
  const TTitleCaches& Titles() const { return FTitles; }
  TNowPlaying& NowPlaying() { return FNowPlaying; }
  const TNowPlaying& NowPlaying() const { return FNowPlaying; }
  bool StoppedByUser() const { return FStoppedByUser; }
  void SetStoppedByUser(bool stopped) { FStoppedByUser = stopped; }

  // The shuffle order: rows of the selected playlist, and the position in it.
  std::vector<int32_t>& ShuffleIndexes() { return FShuffleIndexes; }
  int32_t ShuffleIndex() const { return FShuffleIndex; }
  void SetShuffleIndex(int32_t index) { FShuffleIndex = index; }
  // A new order over count rows (the clock seeds it); the index stays.
  void GenerateShuffleList(int32_t count);
  void ClearShuffle();
  // The order keeps its place without the row; later rows shift down.
  void ShuffleRowRemoved(int32_t row);

  // The choices over the window's state (shuffle taken from here), with
  // the shuffle order and index set to what they become.
  TButtonChoice ChooseButton(TTrackButton button, TEndOfTrackState state);
  TEndOfTrackChoice ChooseAtEnd(TEndOfTrackState state);

 private:
  std::unique_ptr<TMusicPlayer> FMusicPlayer;  // MusicPlayer points at it
  std::vector<int32_t> FShuffleIndexes;
  int32_t FShuffleIndex = -1;
  bool FStoppedByUser = false;
  TNowPlaying FNowPlaying;
  TTitleCaches FTitles;
  QSlider* FPositionBar = nullptr;
  QLabel* FPositionLabel = nullptr;
};
