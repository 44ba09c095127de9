/*
 * Runs local playback over one TMusicPlayer and the record of what plays. PlayRow starts a row and
 * stores its length, the timer ticks carry the engine's position to the bar and the label, and a
 * press on the bar turns into a seek in the engine. The shuffle order and its index live here:
 * they are copied into the state before a choice is made, and the result is written back.
 * LendControls, CreateTimers and CreateEngine have to run before anything plays, since most
 * methods use those pointers without a test.
 */
#include "player/UnitPlaybackControl.h"

#include "player/UnitMainGlobals.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/IniFiles.h"

#include <QFileInfo>
#include <QLabel>
#include <QPoint>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {
// The bar spans the whole positive range of a 32-bit int; positions are scaled to it, whatever the
// track's length.
constexpr int32_t kPositionBarMax = 2147483647;

// The timer is returned stopped; the caller decides when it starts.
QTimer* NamedTimer(QObject* owner, const char* name, int ms) {
  auto* timer = new QTimer(owner);
  timer->setObjectName(QLatin1String(name));
  timer->setInterval(ms);
  return timer;
}
}  // namespace

// --- controls and timers -------------------------------------------------------

void TPlaybackControl::LendControls(QSlider* positionBar, QLabel* positionLabel) {
  FPositionBar = positionBar;
  FPositionLabel = positionLabel;
}

void TPlaybackControl::CreateTimers(QObject* owner) {
  PositionTimer = NamedTimer(owner, "PositionTimer", 200);
  ProgressTimer = NamedTimer(owner, "ProgressTimer", 500);
  LabelScrollTimer = NamedTimer(owner, "LabelScrollTimer", 200);
}

// LabelScrollTimer is left as it is, here and in TimersOn.
void TPlaybackControl::TimersOff() {
  PositionTimer->stop();
  ProgressTimer->stop();
}

void TPlaybackControl::TimersOn() {
  PositionTimer->start();
  ProgressTimer->start();
}

// --- the engine ------------------------------------------------------------------

void TPlaybackControl::SetEngineNetworkOptions() {
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
  BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
}

void TPlaybackControl::ReleaseAudioLibrary() { BASS_Free(); }

void TPlaybackControl::SetPlayerBuffer(uint32_t Buffer) {
  // The cap is applied while the value is still unsigned: 4000000000 becomes 5000, where a cast
  // first would have made it negative.
  if (FMusicPlayer) FMusicPlayer->SetBuffer(int32_t(std::min<uint32_t>(Buffer, 5000)));
}

void TPlaybackControl::ApplyBufferSetting(const QString& appDataFolder) {
  const TMemIniFile ini(appDataFolder + QStringLiteral("settings.ini"));
  // Text that is no number counts as 500. A negative number is raised to 0 before the cast, as -1
  // would otherwise wrap to 4294967295 and end up as the 5000 maximum.
  SetPlayerBuffer(uint32_t(std::max(StrToIntDef(ini.ReadString(QStringLiteral("settings"), QStringLiteral("buffer"),
                                                                   QStringLiteral("500")),
                                                    500),
                                    0)));
}

void TPlaybackControl::CreateEngine(HWND winHandle, std::function<int32_t()> volumeBarPosition,
                                    std::function<void()> onEQEnable) {
  FMusicPlayer = std::make_unique<TMusicPlayer>(winHandle);
  // The global is a plain pointer to the engine that FMusicPlayer owns.
  MusicPlayer = FMusicPlayer.get();
  FMusicPlayer->VolumeBarPosition = std::move(volumeBarPosition);
  FMusicPlayer->OnEQEnable = std::move(onEQEnable);
}

void TPlaybackControl::DestroyEngine() {
  // The global is cleared first, so that code reading it while the engine is being destroyed finds
  // null and not a dying object.
  MusicPlayer = nullptr;
  FMusicPlayer.reset();
}

// The bar counts downwards: position 30 gives volume 70. An engine must exist.
int32_t TPlaybackControl::BarVolume() const { return 100 - FMusicPlayer->VolumeBarPosition(); }

void TPlaybackControl::StopForRow() {
  FNowPlaying.SetPlaybackType(TPlaybackType::music);
  FMusicPlayer->Stop();
  FNowPlaying.Stop();
}

void TPlaybackControl::PlayRow(const TPlayItemList* list, int32_t playlistIndex, int32_t row) {
  // A null list, a negative row or a row past the end all give a null entry, which leads to the
  // Stop branch below.
  const TPlayItem* entry = list && row >= 0 && row < int32_t(list->size()) ? (*list)[size_t(row)].get() : nullptr;
  TCurrentItemInfo& info = FNowPlaying.CurrentItemInfo();
  // The name is recorded even when the file turns out not to exist.
  if (entry) info.FullFileName = entry->FullFileName();
  if (entry && QFileInfo(entry->FullFileName()).isFile()) {
    FNowPlaying.SetActivePlaylistIndex(playlistIndex);
    FMusicPlayer->SetFileName(entry->FullFileName());
    FMusicPlayer->Play();
    // Seeking and the bar's movement both divide by this length; while it is 0 or less they do
    // nothing.
    info.DurationBass = FMusicPlayer->TotalLength();
    FPositionBar->setMaximum(kPositionBarMax);
    info.DurationAsSecInt = FMusicPlayer->DurationAsSec();
    FMusicPlayer->SetVolume(BarVolume());
    FNowPlaying.PlayEntry(*list, row);
  } else {
    FMusicPlayer->Stop();
  }
  // Cleared on both branches, because PositionTimerTimer switches the timers off when it finds
  // this set and the mixer not playing.
  FStoppedByUser = false;
}

void TPlaybackControl::PauseMusic() {
  FMusicPlayer->Pause();
  TimersOff();
}

void TPlaybackControl::ResumeMusic() {
  FMusicPlayer->Resume();
  FMusicPlayer->SetVolume(BarVolume());
  TimersOn();
}

// --- position and time -------------------------------------------------------------

void TPlaybackControl::PositionBarMouseDown(const QPoint& pos) {
  if (FMusicPlayer->PlayerStatus2() != psPlaying) return;
  // Nothing to seek in while the length is not known.
  const int64_t length = FNowPlaying.CurrentItemInfo().DurationBass;
  const int width = FPositionBar->width();
  if (length <= 0 || width <= 0) return;
  // Both ways out from here turn the timers on again; a new early return has to do the same.
  TimersOff();
  // The clamp covers a press reported outside the bar. With x = 50 on a bar 200 wide the fraction
  // is 0.25, so a length of 1000000 gives target 250000.
  const double fraction = std::clamp(double(pos.x()) / double(width), 0.0, 1.0);
  const double target = std::round(fraction * double(length));
  if (target == double(FPositionBar->value())) {
    TimersOn();
    return;
  }
  FMusicPlayer->Pause();
  Sleep(50);
  // The engine's own length may differ from the one shown; both in 64-bit
  // floating point, so hours of audio cannot overflow.
  const double engineLength = double(FMusicPlayer->TotalLength());
  // Scales the target to the engine's length: 250000 of 1000000 becomes 250025 when the engine
  // says 1000100. The upper bound stays one byte short of the end, and is 0 for an engine length
  // of 0, so that the clamp's bounds keep their order.
  const int64_t bytes = int64_t(std::clamp(engineLength * target / double(length), 0.0, std::max(engineLength - 1, 0.0)));
  FMusicPlayer->SetPosition(bytes);
  Sleep(50);
  FMusicPlayer->Resume();
  TimersOn();
}

void TPlaybackControl::PositionTimerTimer() {
  // The window pumps messages while it is torn down, after the engine is gone.
  if (!FMusicPlayer) return;
  if (FMusicPlayer->MixerPlayStatus() == psPlaying) {
    const int64_t length = FNowPlaying.CurrentItemInfo().DurationBass;
    if (length <= 0) return;
    const double value = double(FMusicPlayer->Position()) * double(kPositionBarMax) / double(length);
    // Halfway through, 500000 of 1000000, the value is 1073741823.5 and the bar gets 1073741823.
    // Clamping comes before the cast because a double outside the int range has no defined result,
    // and the position may run past the stored length.
    const int32_t bar = int32_t(std::clamp(value, 0.0, double(kPositionBarMax)));
    if (bar != FPositionBar->value()) FPositionBar->setValue(bar);
  } else if (FStoppedByUser) {
    // Without a stop by the user the timers go on ticking while the mixer is not playing.
    TimersOff();
  }
}

void TPlaybackControl::ProgressTimerTimer() {
  if (!FMusicPlayer || FMusicPlayer->MixerPlayStatus() != psPlaying) return;
  const QString position = FMusicPlayer->PositionStr();
  const int32_t total = FNowPlaying.CurrentItemInfo().DurationAsSecInt;
  // The label reads elapsed/remaining/total. A position past the stored total, say 201 of 200
  // seconds, shows 0 remaining.
  const int32_t remaining = std::max(total - FMusicPlayer->PositionAsSec(), 0);
  FPositionLabel->setText(position + QLatin1Char('/') + TMusicPlayer::IntToTime(remaining) + QLatin1Char('/') +
                          TMusicPlayer::IntToTime(total));
  FPositionBar->setToolTip(position);
}

// --- the shuffle order and the choices ----------------------------------------------

void TPlaybackControl::GenerateShuffleList(int32_t count) { FShuffleIndexes = ShuffleOrder(count, ClockRandom()); }

void TPlaybackControl::ClearShuffle() {
  FShuffleIndexes.clear();
  FShuffleIndex = -1;
}

void TPlaybackControl::ShuffleRowRemoved(int32_t row) {
  std::vector<int32_t>& order = FShuffleIndexes;
  // The loop steps on only when nothing was erased, since the next entry slides into slot i.
  // Removing row 2 from 3,2,0,1 with the index at 2 leaves 2,0,1 with the index at 1, still on row
  // 0.
  for (size_t i = 0; i < order.size();) {
    if (order[i] == row) {
      order.erase(order.begin() + ptrdiff_t(i));
      // When the current entry itself goes, the index falls back to the one before it, or to -1 if
      // it was the first.
      if (int32_t(i) <= FShuffleIndex) --FShuffleIndex;
      continue;
    }
    if (order[i] > row) --order[i];
    ++i;
  }
}

TButtonChoice TPlaybackControl::ChooseButton(TTrackButton button, TEndOfTrackState state) {
  // The state is the method's own copy; whatever shuffle values the caller put in it are replaced.
  state.ShuffleIndexes = FShuffleIndexes;
  state.ShuffleIndex = FShuffleIndex;
  const TButtonChoice choice = ChooseButtonTrack(button, state, ClockRandom());
  // A button moves the index but leaves the order alone, unlike ChooseAtEnd.
  FShuffleIndex = choice.ShuffleIndex;
  return choice;
}

TEndOfTrackChoice TPlaybackControl::ChooseAtEnd(TEndOfTrackState state) {
  state.ShuffleIndexes = FShuffleIndexes;
  state.ShuffleIndex = FShuffleIndex;
  TEndOfTrackChoice choice = ChooseNextTrack(state, ClockRandom());
  // The order is taken back as well as the index, as the choice at a track's end may return a
  // different one.
  FShuffleIndexes = choice.ShuffleIndexes;
  FShuffleIndex = choice.ShuffleIndex;
  return choice;
}

void TPlaybackControl::ShowNoPosition() {
  FPositionBar->setValue(0);
  // Three zero times, in the same elapsed/remaining/total order as ProgressTimerTimer writes.
  FPositionLabel->setText(QStringLiteral("00:00:00/00:00:00/00:00:00"));
}
