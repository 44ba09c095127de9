/*
 * Plays one source at a time through BASS: a decoding stream is opened and added to a mixer, and
 * the mixer is what sounds on the device. Play and PlayUrl both free the old source, open the new
 * one, rewind the mixer and end in StartMixer, which attaches the equaliser; failures are left as
 * a number in FErrorMsg. Pause and Resume act on the mixer, while volume, seeking and times use
 * the source handle. The choice functions at the end do not touch the engine: they take a snapshot
 * of the playlist state and return a result for the caller to apply.
 */
#include "player/UnitMusicPlayer.h"

#include "platform/audio/BassAddons.h"
#include "platform/audio/BassFx.h"
#include "platform/audio/BassMix.h"
#include "platform/core/MediaInfoDll.h"
#include "platform/core/TextUtils.h"
#include "player/UnitLogLines.h"
#include "player/UnitMainGlobals.h"

#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <random>

namespace {

// BASS_UNICODE | BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT | BASS_SAMPLE_FX
constexpr DWORD kSourceFlags = 2149712256u;
// BASS_MIXER_END | BASS_MIXER_POSEX
constexpr DWORD kMixerFlags = 73728;
// BASS_SYNC_MIXTIME | BASS_SYNC_END
constexpr DWORD kMixerEndSync = 1073741826;
// BASS_MIXER_BUFFER | BASS_STREAM_AUTOFREE | BASS_MIXER_NORAMPIN
constexpr DWORD kAddFlags = 8658944;
// BASS runs effects of higher priority first, so the equaliser works on the signal before the
// pre-amplification does.
constexpr int kEQPriority = 13;
constexpr int kPreAmpPriority = 1;
// In semitones, as the DX8 equaliser takes it: 3 is a quarter of an octave.
constexpr float kEQBandwidth = 3.0f;
// A linear factor where 1.0 changes nothing; 2.0 doubles the amplitude, about +6 dB.
constexpr float kPreAmp = 2.0f;

TPlayerStatus StatusOfActivity(DWORD activity) {
  switch (activity) {
    case BASS_ACTIVE_STOPPED: return psStopped;
    case BASS_ACTIVE_PLAYING: return psPlaying;
    case BASS_ACTIVE_STALLED: return psStalled;
    case BASS_ACTIVE_PAUSED: return psPaused;
    default: return psUnkown;
  }
}

QString TwoDigits(int32_t v) { return v < 10 ? QStringLiteral("0") + QString::number(v) : QString::number(v); }

}  // namespace

TStreamCreator CreatorForFile(const QString& fileName, const std::function<bool()>& isAlac) {
  const QString suffix = QFileInfo(fileName).suffix();
  const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
  if (ext == QLatin1String(".aac") || ext == QLatin1String(".m4b")) return BASS_AAC_StreamCreateFile;
  // isAlac is a callback because the answer costs opening the file with MediaInfo; the other
  // extensions never pay for it.
  if (ext == QLatin1String(".m4a")) return isAlac() ? BASS_ALAC_StreamCreateFile : BASS_AAC_StreamCreateFile;
  if (ext == QLatin1String(".flac")) return BASS_FLAC_StreamCreateFile;
  if (ext == QLatin1String(".ape")) return BASS_APE_StreamCreateFile;
  if (ext == QLatin1String(".ac3")) return BASS_AC3_StreamCreateFile;
  if (ext == QLatin1String(".wv")) return BASS_WV_StreamCreateFile;
  if (ext == QLatin1String(".ofr")) return BASS_OFR_StreamCreateFile;
  if (ext == QLatin1String(".spx")) return BASS_SPX_StreamCreateFile;
  if (ext == QLatin1String(".tta")) return BASS_TTA_StreamCreateFile;
  if (ext == QLatin1String(".opus")) return BASS_OPUS_StreamCreateFile;
  // Unknown and missing extensions end here. BASS also offers the file to its loaded plug-ins in
  // this call, which is how the TAK plug-in from the constructor gets its turn.
  return BASS_StreamCreateFile;
}

TMusicPlayer::TMusicPlayer(HWND WinHandle) {
  // A failure here does not end construction. The error number is cleared by the first Play or
  // PlayUrl, so a caller that wants to know about it must read ErrorMsg before that.
  if (!BASS_Init(1, 44100, 0, WinHandle, nullptr)) FErrorMsg = 1;
  FTAKPluginHandle = BASS_PluginLoad(QStringLiteral("bass_tak2.4.dll"), BASS_UNICODE);
  if (FTAKPluginHandle == 0) FErrorMsg = 1;
  BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1);
  BASS_FX_GetVersion();
  FMixHandle = BASS_Mixer_StreamCreate(44100, 2, kMixerFlags);
  BASS_ChannelSetSync(FMixHandle, kMixerEndSync, 0, &MixerEndSyncProc, nullptr);
}

TMusicPlayer::~TMusicPlayer() {
  if (FTAKPluginHandle != 0) BASS_PluginFree(FTAKPluginHandle);
  BASS_StreamFree(FBassHandle);
  // Goes last: it releases the device with the streams still on it, the mixer among them, which is
  // why FMixHandle is not freed separately.
  BASS_Free();
}

bool TMusicPlayer::IsAlacFile() {
  // Both early exits answer false, so CreatorForFile then picks the AAC creator.
  if (!QFileInfo::exists(FFileName)) return false;
  const MediaInfoHandle mi = MediaInfo_New();
  if (!mi) return false;
  // Without the legacy fields "Codec" is empty for every file.
  MediaInfo_Option(mi, QStringLiteral("Legacy"), QStringLiteral("1"));
  MediaInfo_Open(mi, FFileName);
  MediaInfo_Option(mi, QStringLiteral("Complete"), QStringLiteral("1"));
  const QString codec = MediaInfo_Get(mi, MediaInfo_Stream_Audio, 0, QStringLiteral("Codec"), MediaInfo_Info_Text,
                                      MediaInfo_Info_Name);
  MediaInfo_Close(mi);
  MediaInfo_Delete(mi);
  return Trim(codec) == QLatin1String("alac");
}

// On a false result FBassHandle is kept, and Play and PlayUrl report error 4 without opening
// anything.
bool TMusicPlayer::FreeSource() {
  if (FBassHandle == 0) return true;
  // A source that ended was freed by the mixer after its end: it is gone
  // already, which is what freeing it wants.
  if (!BASS_StreamFree(FBassHandle) && BASS_ErrorGetCode() != BASS_ERROR_HANDLE) return false;
  // Zero means "no source" to TotalLength, Position and the time methods, and makes a second call
  // do nothing.
  FBassHandle = 0;
  return true;
}

void TMusicPlayer::StartMixer() {
  if (BASS_ChannelPlay(FMixHandle, 0)) {
    InitQE();
    // Has to follow InitQE: the handler's gains go into the effect handles InitQE has just made,
    // and InitQE itself leaves the bands at 0 dB.
    if (OnEQEnable) OnEQEnable();
    FErrorMsg = 0;
    FPlayerStatus = psPlaying;
  } else {
    FErrorMsg = 3;
    FPlayerStatus = psStopped;
  }
}

void TMusicPlayer::Play() {
  // A file that failed before must not keep the error for the next one.
  FErrorMsg = 0;
  if (!FreeSource()) {
    FErrorMsg = 4;
    return;
  }
  const TStreamCreator create = CreatorForFile(FFileName, [this] { return IsAlacFile(); });
  FBassHandle = create(FFileName, 0, 0, kSourceFlags);
  if (FBassHandle == 0) {
    FErrorMsg = 3;
    return;
  }
  // The effect sits on the source, not on the mixer, so it is lost with the old source and must be
  // set again for each new one.
  UpdatePreAmp(kPreAmp);
  const int32_t bar = VolumeBarPosition ? VolumeBarPosition() : 0;
  // The bar runs downwards: position 30 gives 70 / 100 = 0.7, position 100 gives silence.
  BASS_ChannelSetAttribute(FBassHandle, BASS_ATTRIB_VOL, float(100 - bar) / 100.0f);
  BASS_Mixer_StreamAddChannel(FMixHandle, FBassHandle, kAddFlags);
  // The mixer outlives its sources and has a position of its own, so it is put back to 0 before
  // each start.
  BASS_ChannelSetPosition(FMixHandle, 0, BASS_POS_BYTE);
  StartMixer();
}

// Takes the same path as Play but sets neither pre-amplification nor the bar's volume, so the
// level stays at BASS's default until SetVolume is called.
void TMusicPlayer::PlayUrl(const QByteArray& URL) {
  FErrorMsg = 0;
  if (!FreeSource()) {
    FErrorMsg = 4;
    return;
  }
  FBassHandle = BASS_StreamCreateURL(URL, 0, kSourceFlags, nullptr, nullptr);
  if (FBassHandle == 0) {
    FErrorMsg = 3;
    return;
  }
  // A decoding stream plays through the mixer.
  BASS_Mixer_StreamAddChannel(FMixHandle, FBassHandle, kAddFlags);
  BASS_ChannelSetPosition(FMixHandle, 0, BASS_POS_BYTE);
  StartMixer();
}

void TMusicPlayer::Stop() {
  // Asks the mixer itself, because FPlayerStatus changes only in this class's own methods and does
  // not notice a track that ended by itself.
  if (PlayerStatus2() == psStopped) return;
  if (BASS_ChannelStop(FBassHandle) && BASS_ChannelStop(FMixHandle)) FPlayerStatus = psStopped;
}

void TMusicPlayer::Pause() {
  // Works from psPlaying only; a stalled mixer is left as it is.
  if (MixerPlayStatus() == psPlaying && BASS_ChannelPause(FMixHandle)) FPlayerStatus = psPaused;
}

void TMusicPlayer::Resume() {
  if (MixerPlayStatus() == psPaused && BASS_ChannelPlay(FMixHandle, 0)) FPlayerStatus = psPlaying;
}

void TMusicPlayer::SetVolume(int32_t Volume) {
  // Here a larger number is louder, the reverse of the volume bar: 70 gives 0.7. FVolumeLevel
  // keeps its old value when BASS refuses, for example without a source.
  if (BASS_ChannelSetAttribute(FBassHandle, BASS_ATTRIB_VOL, float(Volume) / 100.0f)) FVolumeLevel = Volume;
}

bool TMusicPlayer::SetPosition(int64_t Position) {
  return BASS_ChannelSetPosition(FBassHandle, QWORD(Position), BASS_POS_BYTE) != 0;
}

// 3725 gives 1 hour, 62 - 60 = 2 minutes and 5 seconds, "01:02:05". From 100 hours on the first
// field simply grows wider.
QString TMusicPlayer::IntToTime(int32_t IntTime) {
  const int32_t hours = IntTime / 3600;
  const int32_t minutes = IntTime / 60 - hours * 60;
  const int32_t seconds = IntTime % 60;
  return TwoDigits(hours) + QLatin1Char(':') + TwoDigits(minutes) + QLatin1Char(':') + TwoDigits(seconds);
}

// Without the lower limit, -1 would turn into 4294967295 on conversion to DWORD.
void TMusicPlayer::SetBuffer(int32_t Buffer) { BASS_SetConfig(BASS_CONFIG_BUFFER, DWORD(std::max(Buffer, 0))); }

void TMusicPlayer::ChangeEQ(const TEQValues& EQValues) {
  for (size_t i = 0; i < FEQParams.size(); ++i) {
    BASS_DX8_PARAMEQ p{};
    // The parameters are written back as a whole, so they are read first to keep the band's centre
    // and bandwidth; only the gain is replaced.
    BASS_FXGetParameters(FEQParams[i], &p);
    p.fGain = EQValues[i];
    BASS_FXSetParameters(FEQParams[i], &p);
  }
}

// Needs an open source in FBassHandle. It sets a new volume effect on that source and keeps the
// handle in FDSPHandle.
void TMusicPlayer::UpdatePreAmp(float PreAmpValue) {
  FDSPHandle = BASS_ChannelSetFX(FBassHandle, BASS_FX_BFX_VOLUME, kPreAmpPriority);
  // The three lines tell why the effect is missing; a track that has it
  // writes nothing, so that the log keeps what matters.
  const int error = BASS_ErrorGetCode();
  if (FDSPHandle == 0 || error != 0) {
    LogLine(QStringLiteral("handle: ") + QString::number(FDSPHandle));
    LogLine(QStringLiteral("error: ") + QString::number(error));
    LogLine(QStringLiteral("val: ") + QString::number(PreAmpValue));
  }
  const BASS_BFX_VOLUME p{0, PreAmpValue};
  BASS_FXSetParameters(FDSPHandle, &p);
}

void TMusicPlayer::InitQE() {
  // The old handles belonged to the previous source and mean nothing on the new one.
  FEQParams.fill(0);
  for (size_t i = 0; i < FEQParams.size(); ++i) {
    FEQParams[i] = BASS_ChannelSetFX(FBassHandle, BASS_FX_DX8_PARAMEQ, kEQPriority);
    // A band that fails is logged and the loop goes on, so the remaining bands are still tried.
    switch (BASS_ErrorGetCode()) {
      case BASS_ERROR_HANDLE: LogLine(QStringLiteral("Cant't create equalizer because of invalid handle.")); break;
      case BASS_ERROR_FORMAT: LogLine(QStringLiteral("Cant't create equalizer because of format error.")); break;
      case BASS_ERROR_ILLTYPE: LogLine(QStringLiteral("Cant't create equalizer because of illegal type.")); break;
      case BASS_ERROR_NOTAVAIL: LogLine(QStringLiteral("Cant't create equalizer because of DirectX error.")); break;
      case BASS_ERROR_UNKNOWN: LogLine(QStringLiteral("Cant't create equalizer because of an unkown error.")); break;
      default: break;
    }
    const BASS_DX8_PARAMEQ p{EQBandFrequencies[i], kEQBandwidth, 0.0f};
    if (!BASS_FXSetParameters(FEQParams[i], &p))
      LogLine(QStringLiteral("EQ error: Unable to set params for freq: ") + QString::number(EQBandFrequencies[i]));
  }
}

TPlayerStatus TMusicPlayer::MixerPlayStatus() const { return StatusOfActivity(BASS_ChannelIsActive(FMixHandle)); }

int64_t TMusicPlayer::TotalLength() const {
  if (FBassHandle == 0) return 0;
  const QWORD length = BASS_ChannelGetLength(FBassHandle, BASS_POS_BYTE);
  // BASS reports failure as QWORD(-1). It becomes 0 here, so callers do not mistake it for an
  // enormous length.
  return length == QWORD(-1) ? 0 : int64_t(length);
}

int64_t TMusicPlayer::Position() {
  if (FBassHandle == 0) return 0;
  const QWORD pos = BASS_ChannelGetPosition(FBassHandle, BASS_POS_BYTE);
  FPosition = pos == QWORD(-1) ? 0 : int64_t(pos);
  return FPosition;
}

QString TMusicPlayer::PositionStr() {
  if (FBassHandle == 0) return QString();
  const double seconds = BASS_ChannelBytes2Seconds(FBassHandle, QWORD(Position()));
  // BASS answers a failed conversion with a negative number, which counts as 0. Otherwise the time
  // is rounded: 61.5 s becomes 62, shown as "00:01:02". PositionAsSec returns what the last call
  // of this method stored.
  FPositionAsSec = seconds > 0 ? int32_t(std::lround(seconds)) : 0;
  return IntToTime(FPositionAsSec);
}

int32_t TMusicPlayer::DurationAsSec() const {
  if (FBassHandle == 0) return 0;
  const double seconds = BASS_ChannelBytes2Seconds(FBassHandle, QWORD(TotalLength()));
  return seconds > 0 ? int32_t(std::lround(seconds)) : 0;
}

// The sync is registered with a null user pointer, so no player object is reachable here; the
// window message and Channel are all it has to work with.
void MixerEndSyncProc(HSYNC, DWORD Channel, DWORD, void*) {
  SendMessage(MainWindowHandle, WM_PLAYER_HUB, WPARAM(THubCode::PlayNextFile), 0);
  BASS_ChannelSetPosition(Channel, 0, BASS_POS_BYTE);
}

// --- the end-of-track choice ----------------------------------------------------------------

TRandomSource ClockRandom() {
  // A sub-microsecond clock: two choices in the same second differ.
  const auto seed = uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  // Shared so that copies of the returned function draw on one engine and continue its sequence
  // instead of repeating it.
  auto engine = std::make_shared<std::mt19937_64>(seed);
  return [engine](int32_t count) {
    // A count of 0 would give the distribution the range 0 to -1, which is not allowed.
    if (count <= 0) return int32_t(0);
    return int32_t(std::uniform_int_distribution<int32_t>(0, count - 1)(*engine));
  };
}

std::vector<int32_t> ShuffleOrder(int32_t Count, const TRandomSource& Random) {
  std::vector<int32_t> order;
  for (int32_t i = 0; i < Count; ++i) order.push_back(i);
  // Swapping keeps each row in the list exactly once. With Count 3 and a source that returns 0
  // each time, 0 1 2 becomes 2 1 0, then 1 2 0, and the last swap changes nothing. Random's
  // results are used as indexes unchecked.
  for (int32_t i = Count - 1; i >= 0; --i) std::swap(order[size_t(i)], order[size_t(Random(Count))]);
  return order;
}

TEndOfTrackChoice ChooseNextTrack(const TEndOfTrackState& State, const TRandomSource& Random) {
  TEndOfTrackChoice c;
  c.ShuffleIndexes = State.ShuffleIndexes;
  c.ShuffleIndex = State.ShuffleIndex;
  // Past this point Count is at least 1, which Random and the first element of a new shuffle order
  // rely on.
  if (State.Count <= 0) {
    c.StopEngine = true;
    return c;
  }
  // With 5 rows, Current 4 gives -1 (no next row), and Current -1 gives row 0.
  const int32_t next = State.Current + 1 < State.Count ? State.Current + 1 : -1;
  switch (State.Order) {
    case PlaybackOrderNormal:
      if (State.QueueHead >= 0) {
        c.Row = State.QueueHead;
        c.FromQueue = true;
      } else if (State.PlaybackFollowsCursor) {
        // A selection on another row wins. If it is still on the ended track, play moves on and
        // wraps, so row 4 of 5 leads to 0; with no selection the last row leads to nothing.
        if (State.SelectedRow < 0) c.Row = next;
        else if (State.SelectedRow != State.Current) c.Row = State.SelectedRow;
        else c.Row = next >= 0 ? next : 0;
      } else {
        c.Row = next;
      }
      break;
    case PlaybackOrderRandom:
      c.Row = Random(State.Count);
      break;
    case PlaybackOrderRepeatTrack:
      if (State.Current >= 0 && State.Current < State.Count) c.Row = State.Current;
      c.TimersOn = true;
      break;
    case PlaybackOrderShuffle:
      if (State.ShuffleIndex + 1 < int32_t(State.ShuffleIndexes.size())) {
        c.ShuffleIndex = State.ShuffleIndex + 1;
        const int32_t row = State.ShuffleIndexes[size_t(c.ShuffleIndex)];
        // The order may be older than the list: built for 10 rows, it can name row 8 when 6 are
        // left. Nothing starts then, though ShuffleIndex has moved on.
        if (row < State.Count) c.Row = row;
      } else {
        c.ShuffleIndexes = ShuffleOrder(State.Count, Random);
        c.NewShuffleOrder = true;
        c.ShuffleIndex = 0;
        c.Row = c.ShuffleIndexes[0];
      }
      c.TimersOn = true;
      break;
    default:
      break;
  }
  return c;
}

TButtonChoice ChooseButtonTrack(TTrackButton Button, const TEndOfTrackState& State, const TRandomSource& Random) {
  TButtonChoice c;
  c.ShuffleIndex = State.ShuffleIndex;
  // Sets both fields together, so Row has a meaning only when Start is true.
  const auto start = [&c](int32_t row) {
    c.Start = true;
    c.Row = row;
  };
  const bool valid = State.Current >= 0 && State.Current < State.Count;
  switch (State.Order) {
    case PlaybackOrderNormal:
      switch (Button) {
        case TTrackButton::Next:
          if (State.QueueHead >= 0) {
            start(State.QueueHead);
            c.FromQueue = true;
          } else if (State.PlaybackFollowsCursor && State.SelectedRow >= 0 && State.SelectedRow != State.Current) {
            start(State.SelectedRow);
          } else if (State.Current + 1 < State.Count) {
            start(State.Current + 1);
          }
          break;
        case TTrackButton::Prev:
          if (State.Current > 0) start(State.Current - 1);
          break;
        case TTrackButton::PlayWhilePlaying:
          // Playing on unless the cursor leads and stands elsewhere.
          c.TimersOff = State.PlaybackFollowsCursor && State.SelectedRow != State.Current;
          if (c.TimersOff) start(State.SelectedRow);
          break;
        case TTrackButton::PlayWhileStopped:
          start(State.SelectedRow);
          break;
      }
      break;
    case PlaybackOrderRandom:
      // There is no early exit for an empty list here; ClockRandom's source then gives 0, a row
      // the list does not have.
      start(Random(State.Count));
      break;
    case PlaybackOrderRepeatTrack:
      if (valid) start(State.Current);
      c.TimersOn = true;
      break;
    case PlaybackOrderShuffle: {
      // Both Play buttons step forward like Next. With 5 entries, Next at index 4 gives 5 and Prev
      // at 0 gives -1; both are refused and the index stays.
      const int32_t index = State.ShuffleIndex + (Button == TTrackButton::Prev ? -1 : 1);
      if (index >= 0 && index < int32_t(State.ShuffleIndexes.size())) {
        c.ShuffleIndex = index;
        const int32_t row = State.ShuffleIndexes[size_t(index)];
        if (row >= 0 && row < State.Count) start(row);
      }
      c.TimersOn = true;
      break;
    }
    default:
      // Nothing starts under an unknown order, so the default of switching the timers off is taken
      // back.
      c.TimersOff = false;
      break;
  }
  return c;
}
