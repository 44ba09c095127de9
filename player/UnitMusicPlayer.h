#pragma once
// The playback engine: one local file at a time, opened by the creator its
// extension names, with the pre-amplification and the 18 equaliser bands on
// it, through a stereo mixer that plays on the sound device.  All of it runs
// on the main thread except MixerEndSyncProc.

#include "platform/audio/Bass.h"
#include "platform/win/Windows.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

enum TPlayerStatus {
  psPlaying,  // the mixer plays
  psPaused,   // paused, goes on where it was
  psStopped,  // nothing plays
  psStalled,  // playing but starved of data
  psUnkown,   // an activity the engine does not know
};

// Band gains in dB, band 0 (31 Hz) first.
using TEQValues = std::array<float, 18>;

// The bands' centres in Hz.
constexpr std::array<float, 18> EQBandFrequencies = {31,   63,   87,   125,  175,  250,  350,  500,   700,
                                                     1000, 1400, 2000, 2800, 4000, 5600, 8000, 11000, 16000};

// A file stream creator of the sound layer.
using TStreamCreator = HSTREAM (*)(const QString& file, QWORD offset, QWORD length, DWORD flags);
// The creator for a file by its extension (lower-cased first); isAlac is
// asked only for ".m4a".
TStreamCreator CreatorForFile(const QString& fileName, const std::function<bool()>& isAlac);

class TMusicPlayer {
 public:
  // Initialises the sound layer for the window (error 1 when that or the
  // TAK plug-in fails) and creates the mixer with its end sync.
  explicit TMusicPlayer(HWND WinHandle);
  // Frees the TAK plug-in and the source, and releases the sound layer.
  ~TMusicPlayer();
  TMusicPlayer(const TMusicPlayer&) = delete;
  TMusicPlayer& operator=(const TMusicPlayer&) = delete;

  // Set by the main window:
  // The volume bar's position, 0 (top, loudest) to 100; Play gives the new
  // source the volume (100 - position) / 100.  Unset: 0.
  std::function<int32_t()> VolumeBarPosition;
  // The equaliser window's enable handler, run after every successful
  // start (it applies the window's gains, or zero gains, with ChangeEQ).
  // Unset: nothing.
  std::function<void()> OnEQEnable;

  // Plays FileName; ErrorMsg tells how it went.
  void Play();
  void PlayUrl(const QByteArray& URL);
  void Stop();
  void Pause();
  void Resume();
  void SetVolume(int32_t Volume);  // 0..100
  bool SetPosition(int64_t Position);  // bytes of the source
  static QString IntToTime(int32_t IntTime);
  void SetBuffer(int32_t Buffer);  // ms
  void ChangeEQ(const TEQValues& EQValues);
  void UpdatePreAmp(float PreAmpValue);
  void InitQE();

  TPlayerStatus PlayerStatus() const { return FPlayerStatus; }
  TPlayerStatus PlayerStatus2() const { return MixerPlayStatus(); }
  TPlayerStatus MixerPlayStatus() const;
  int32_t ErrorMsg() const { return FErrorMsg; }
  QString FileName() const { return FFileName; }
  void SetFileName(const QString& FileName) { FFileName = FileName; }
  int64_t TotalLength() const;  // bytes, 0 without a source
  int64_t Position();            // bytes, 0 without a source
  QString PositionStr();
  int32_t DurationAsSec() const;
  int32_t PositionAsSec() const { return FPositionAsSec; }
  uint32_t Channel() const { return FBassHandle; }
  int32_t BassErrorCode() const { return BASS_ErrorGetCode(); }
  uint32_t MixHandle() const { return FMixHandle; }

 private:
  bool IsAlacFile();
  bool FreeSource();
  void StartMixer();

  uint32_t FBassHandle = 0;
  TPlayerStatus FPlayerStatus = psStopped;
  int32_t FErrorMsg = 0;  // 0 none, 1 library or TAK plug-in, 3 source or mixer, 4 freeing the source
  QString FFileName;
  int32_t FVolumeLevel = 0;
  int32_t FPositionAsSec = 0;
  uint32_t FTAKPluginHandle = 0;
  uint32_t FMixHandle = 0;
  int64_t FPosition = 0;
  std::array<HFX, 18> FEQParams{};
  uint32_t FDSPHandle = 0;
};

// The mixer's end sync, on the mixing thread: tells the main window (hub
// code 13) and waits until it has handled it, then sets the mixer's position
// to 0.  It reads nothing but MainWindowHandle and the mixer (Channel).
void MixerEndSyncProc(HSYNC Handle, DWORD Channel, DWORD Data, void* User);

// --- the end-of-track choice ----------------------------------------------------------------

// The playback order list's indexes.
constexpr int32_t PlaybackOrderNormal = 0;
constexpr int32_t PlaybackOrderRandom = 1;
constexpr int32_t PlaybackOrderRepeatTrack = 2;
constexpr int32_t PlaybackOrderShuffle = 3;

// A random row in 0 .. Count - 1.
using TRandomSource = std::function<int32_t(int32_t Count)>;
// A source seeded from the clock when it is made (one per choice).
TRandomSource ClockRandom();
// 0 .. Count - 1, each position i from Count - 1 down to 0 exchanged with a
// random position of the whole list.
std::vector<int32_t> ShuffleOrder(int32_t Count, const TRandomSource& Random);

// What the choice needs of the selected playlist and the main window.
struct TEndOfTrackState {
  int32_t Order = PlaybackOrderNormal;
  int32_t Count = 0;       // rows of the selected playlist
  int32_t QueueHead = -1;  // the first row of its queue, -1 when the queue is empty
  bool PlaybackFollowsCursor = false;
  int32_t SelectedRow = -1;  // the track list's selection, -1 for none
  int32_t Current = -1;      // the playlist's CurrentItemIndex
  std::vector<int32_t> ShuffleIndexes;  // FShuffleIndexes
  int32_t ShuffleIndex = -1;            // FShuffleIndex
};

struct TEndOfTrackChoice {
  bool StopEngine = false;  // the track list is empty
  int32_t Row = -1;         // the row to start with PlayItem, -1 for none
  bool FromQueue = false;   // Row is the head of the queue
  bool TimersOn = false;    // switch the position and progress timers on afterwards
  bool NewShuffleOrder = false;          // the shuffle order ran out and was built anew
  std::vector<int32_t> ShuffleIndexes;   // FShuffleIndexes afterwards
  int32_t ShuffleIndex = -1;             // FShuffleIndex afterwards
  bool Started() const { return Row >= 0; }
};

// Which row follows the one that ended, by the playback order.  The caller
// switches the timers off first and applies the result.
TEndOfTrackChoice ChooseNextTrack(const TEndOfTrackState& State, const TRandomSource& Random);

// --- the buttons' choice ----------------------------------------------------------------

// Next, Previous, and Play while the engine plays or while it is stopped
// (on the music page).
enum class TTrackButton { Next, Prev, PlayWhilePlaying, PlayWhileStopped };

struct TButtonChoice {
  bool TimersOff = true;     // switch the position and progress timers off first
  bool Start = false;        // start Row (PlayItem, then PlayItemUIUpdate)
  int32_t Row = -1;          // may be no row of the list: PlayItemUIUpdate then says so
  bool FromQueue = false;    // Row is the head of the queue, taken from it after the start
  bool TimersOn = false;     // switch the timers on after the start
  int32_t ShuffleIndex = -1; // FShuffleIndex afterwards (set before the start)
};

// Which row a button starts, by the playback order.  Unlike the end of a
// track, Next never wraps to row 0, the end of the shuffle order starts
// nothing and builds no new order, and Previous ignores the queue.  State's
// QueueHead and PlaybackFollowsCursor count only for Next and Play.
TButtonChoice ChooseButtonTrack(TTrackButton Button, const TEndOfTrackState& State, const TRandomSource& Random);
