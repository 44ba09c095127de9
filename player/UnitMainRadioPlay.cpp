// Radio playback: connecting a station on the radio thread, the sound
// layer's callbacks, and what the window shows for each hub code.
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitMusicPlayer.h"
#include "player/UtilFuncs.h"
#include "platform/audio/Bass.h"
#include "platform/core/AnsiCodec.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

namespace {

// Blocking download, status callback, automatic free.
constexpr DWORD kRadioStreamFlags = 0x940000;
// Between two passes of the buffering loop: the buffer fills meanwhile.
constexpr DWORD kBufferingPassMs = 100;
// A playing station that sends nothing this long is gone. The sound layer
// already drops a connection idle for its net timeout; this covers one that
// stays open without data reaching the stream.
constexpr int64_t kRadioSilenceMs = 10000;
constexpr int kRadioWatchMs = 250;

LRESULT SendHub(THubCode code, LPARAM param) {
  return SendMessage(MainWindowHandle, WM_PLAYER_HUB, WPARAM(code), param);
}
LRESULT SendHubText(THubCode code, const QByteArray& text) {
  return SendHub(code, reinterpret_cast<LPARAM>(text.constData()));
}

QString AppTitle() { return QApplication::applicationName(); }

void PostRadioStreamTitle() {
  const char* meta = BASS_ChannelGetTags(RadioStream, BASS_TAG_META);
  if (!meta) return;
  if (const std::optional<QByteArray> title = StreamTitleOfMeta(QByteArray(meta)))
    SendHubText(THubCode::StreamTitle, *title);
}

void RadioMetaSyncProc(HSYNC, DWORD, DWORD, void*) { PostRadioStreamTitle(); }

void RadioDownloadProc(const void* buffer, DWORD length, void*) {
  if (!buffer) return;
  if (length == 0) {
    SendHubText(THubCode::ConnectionStatus, QByteArray(static_cast<const char*>(buffer)));
    return;
  }
  AppendRawRecordData(buffer, length);
}

// Stations send UTF-8 mostly, older ones Windows-1252.
QString HubText(LPARAM param) {
  return param ? Utf8OrAnsiDecode(QByteArray(reinterpret_cast<const char*>(param))) : QString();
}

}  // namespace

// --- the hub --------------------------------------------------------------------------

LRESULT TMainForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = DefWindowProc(FWinHandle, msg, wParam, lParam);
  if (msg == WM_RADIO_SYNC) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
  }
  if (msg != WM_PLAYER_HUB) return result;
  switch (THubCode(wParam)) {
    case THubCode::ResetRadioDisplay: Log(QStringLiteral("Reset ui")); HubResetRadioDisplay(); break;
    case THubCode::BufferingProgress: Log(QStringLiteral("update progress")); HubBufferingProgress(int(lParam)); break;
    case THubCode::StationName: Log(QStringLiteral("update meta anme")); HubStationName(HubText(lParam)); break;
    case THubCode::Bitrate: Log(QStringLiteral("update bitrate")); HubBitrate(HubText(lParam)); break;
    case THubCode::StreamTitle: Log(QStringLiteral("update meta")); HubStreamTitle(HubText(lParam)); break;
    case THubCode::ConnectionStatus: Log(QStringLiteral("status update")); HubConnectionStatus(HubText(lParam)); break;
    case THubCode::RepaintStations: HubRepaintStations(); break;
    case THubCode::StopConnectionAnimation: Log(QStringLiteral("stop anim")); HubStopConnectionAnimation(); break;
    case THubCode::RadioLyric: Log(QStringLiteral("download lyric")); HubRadioLyric(); break;
    case THubCode::PlayNextFile: Log(QStringLiteral("play next file")); HandlePlaybackFromBassThread(); break;
    default: break;
  }
  return result;
}

void TMainForm::HubResetRadioDisplay() {
  TitleLabel->clear();
  FTitleLabel.clear();
  FArtistLabel.clear();
  FAlbumLabel.clear();
  setWindowTitle(QStringLiteral("Radio [") + AppTitle() + QLatin1Char(']'));
  FSelfCaption = windowTitle();
}

void TMainForm::HubBufferingProgress(int percent) {
  TitleLabel->setText(QStringLiteral("Buffering... %1%").arg(percent));
  FTitleLabel = TitleLabel->text();
}

void TMainForm::HubStationName(const QString& text) {
  ShowRadioTitle(text);
  ApplyLongTitleRule();
}

void TMainForm::HubBitrate(const QString& text) {
  FAlbumLabel = text + QStringLiteral(" kbps");
  TitleLabel->setText(text + QStringLiteral(" - ") + FAlbumLabel + QStringLiteral(" - ") + FArtistLabel);
  FTitleLabel = TitleLabel->text();
  ApplyLongTitleRule();
}

void TMainForm::HubStreamTitle(const QString& text) {
  ShowRadioTitle(text);
  bool recording;
  {
    std::lock_guard<std::mutex> lk(RecordLock);
    recording = IsRecording;
  }
  if (!recording) return;
  Log(QStringLiteral("Recording radio."));
  if (RadioRecordModeList->currentIndex() == 0) FRecording.RecordNextSong();
}

void TMainForm::ShowRadioTitle(const QString& text) {
  FTitleLabel = text;
  TitleLabel->setText(FTitleLabel + QStringLiteral(" - ") + FAlbumLabel + QStringLiteral(" - ") + FArtistLabel);
  const bool named = !FTitleLabel.isEmpty() && !FTitleLabel.startsWith(QLatin1String("HTTP"));
  setWindowTitle(named ? IsolatedCaptionText(text) + QStringLiteral(" [") + AppTitle() + QLatin1Char(']')
                       : QStringLiteral("Radio [") + AppTitle() + QLatin1Char(']'));
  FTitleLabel = TitleLabel->text();
  FSelfCaption = windowTitle();
}

void TMainForm::ApplyLongTitleRule() {
  if (TextWiderThan(TitleLabel->text(), TitleLabel->font(), TitleLabel->width()))
    TitleLabel->setText(TitleLabel->text() + QStringLiteral(" - "));
}

void TMainForm::HubConnectionStatus(const QString& text) {
  const bool ok = text == QLatin1String("ICY 200 OK") || text == QLatin1String("HTTP/1.0 200 OK");
  InfoLabel->setText(ok ? QStringLiteral("Playing") : text);
}

void TMainForm::HubRepaintStations() { RadioListItems->Repaint(); }

void TMainForm::HubStopConnectionAnimation() {
  RadioConnectionBar->hide();
  RadioConnectionBar->setRange(0, 100);
}

void TMainForm::HubRadioLyric() { StartRadioLyricDownload(); }

// --- connecting ---------------------------------------------------------------------------

QString TMainForm::BassErrorCodeToString(int ErrorCode) {
  switch (ErrorCode) {
    case -1: return QStringLiteral("Unkown error");
    case 1: return QStringLiteral("Not enough memory");
    case 2: return QStringLiteral("Unable to open file");
    case 3: return QStringLiteral("BASS_ERROR_DRIVER");
    case 4: return QStringLiteral("BASS_ERROR_BUFLOST");
    case 5: return QStringLiteral("BASS_ERROR_HANDLE ");
    case 6: return QStringLiteral("BASS_ERROR_FORMAT");
    case 7: return QStringLiteral("BASS_ERROR_POSITION ");
    case 8: return QStringLiteral("BASS_ERROR_INIT");
    case 9: return QStringLiteral("BASS_ERROR_START ");
    case 14: return QStringLiteral("BASS_ERROR_ALREADY ");
    case 18: return QStringLiteral("BASS_ERROR_NOCHAN ");
    case 19: return QStringLiteral("BASS_ERROR_ILLTYPE ");
    case 20: return QStringLiteral("BASS_ERROR_ILLPARAM ");
    case 21: return QStringLiteral("BASS_ERROR_NO3D");
    case 22: return QStringLiteral("BASS_ERROR_NOEAX ");
    case 23: return QStringLiteral("BASS_ERROR_DEVICE ");
    case 24: return QStringLiteral("BASS_ERROR_NOPLAY");
    case 25: return QStringLiteral("BASS_ERROR_FREQ ");
    case 27: return QStringLiteral("BASS_ERROR_NOTFILE ");
    case 28: return QStringLiteral("BASS_ERROR_NOHW ");
    case 29: return QStringLiteral("BASS_ERROR_EMPTY ");
    case 31: return QStringLiteral("BASS_ERROR_NONET");
    case 32: return QStringLiteral("BASS_ERROR_CREATE ");
    case 33: return QStringLiteral("BASS_ERROR_NOFX ");
    case 34: return QStringLiteral("BASS_ERROR_NOTAVAIL");
    case 37: return QStringLiteral("BASS_ERROR_DECODE");
    case 39: return QStringLiteral("BASS_ERROR_DX ");
    case 40: return QStringLiteral("Connection timed out. Please try later.");
    case 41: return QStringLiteral("BASS_ERROR_FILEFORM");
    case 42: return QStringLiteral("BASS_ERROR_SPEAKER ");
    case 43: return QStringLiteral("BASS_ERROR_VERSION ");
    case 44: return QStringLiteral("BASS_ERROR_CODEC ");
    case 45: return QStringLiteral("BASS_ERROR_ENDED");
    case 46: return QStringLiteral("BASS_ERROR_BUSY");
    default: return {};
  }
}

void TMainForm::AddToRadioLog() {
  if (!LogForm) return;
  LogForm->AddLine(FRadioLogItem);
  if (!LogForm->isVisible()) LogForm->show();
}

void TMainForm::RadioResetUI() {
  FPlayback.NowPlaying().Stop();
  FTitleLabel = TitleLabel->text();
  FArtistLabel.clear();
  FAlbumLabel.clear();
  setWindowTitle(AppTitle());
  FSelfCaption = windowTitle();
}

void TMainForm::RadioSynchronize(const std::function<void()>& f) {
  if (GetWindowThreadId(MainWindowHandle) == GetCurrentThreadId()) {
    f();
    return;
  }
  SendMessage(MainWindowHandle, WM_RADIO_SYNC, 0, reinterpret_cast<LPARAM>(&f));
}

void TMainForm::PlayRadio(const QByteArray& URL) {
  // A request that comes while an earlier one waits for the radio thread:
  // the latest station is the one connected.
  if (FPlayRadioWaiting) {
    FPendingRadioURL = URL;
    return;
  }
  FPlayback.SetStoppedByUser(true);
  FCategoryIndex = 1;
  if (TMusicPlayer* engine = FPlayback.Engine()) engine->Stop();
  StopRadioRecording();
  const QString empty = QStringLiteral("00:00:00/00:00:00/00:00:00");
  PositionBar->setValue(0);
  setWindowTitle(AppTitle());
  PositionLabel->setText(empty);
  ShowCover(AddTrailingBackslash(ProgramFolder()) + QStringLiteral("logo.png"));
  TitleLabel->setText(QStringLiteral("Trying to connect to the radio station..."));
  FTitleLabel = TitleLabel->text();
  FSelfCaption = windowTitle();
  FArtistLabel.clear();
  FAlbumLabel.clear();
  PositionLabel->setText(empty);
  LyricList->clear();
  TimersOff();
  InfoLabel->clear();
  FPlayback.NowPlaying().SetPlaybackType(TPlaybackType::radio);
  RadioConnectionBar->setRange(0, 0);
  RadioConnectionBar->show();
  if (!IsVelvanneStopped()) StopRadio();

  QByteArray url = URL;
  if (RadioThreadRunning()) {
    FPlayRadioWaiting = true;
    FPendingRadioURL = URL;
    EndRadioThread();
    while (RadioThreadRunning()) {
      ProcessMessages();
      Sleep(50);
    }
    FPlayRadioWaiting = false;
    url = FPendingRadioURL;
  }
  EndRadioThread();
  RadioListItems->Repaint();
  FRadioURL = url;
  FPlayback.NowPlaying().PlayStation(url);
  WatchRadioConnection();
  RadiosView->viewport()->update();
  FRadioThreadTerminated = false;
  FRadioThread = std::jthread([this] {
    SetURLOpenStop(FRadioStop);
    try {
      RadioThreadRun();
    } catch (...) {
    }
    FRadioThreadTerminated = true;
  });
}

void TMainForm::RadioThreadRun() {
  BASS_StreamFree(RadioStream);
  SendHub(THubCode::ResetRadioDisplay, 0);
  const QByteArray url = FRadioURL;
  const HSTREAM stream = BASS_StreamCreateURL(url, 0, kRadioStreamFlags, RadioDownloadProc, nullptr);
  RadioStream = stream;
  // The window closes: nothing more is shown or started.
  if (FRadioStop->load()) return;
  if (stream == 0) {
    const int error = BASS_ErrorGetCode();
    try {
      RadioSynchronize([&] {
        FRadioLogItem = QStringLiteral("Unable to play: ") + QString::fromUtf8(url);
        AddToRadioLog();
      });
      RadioSynchronize([&] {
        FRadioLogItem = QStringLiteral("Bass radio error: ") + BassErrorCodeToString(error);
        AddToRadioLog();
      });
      RadioSynchronize([&] { RadioResetUI(); });
    } catch (...) {
    }
    SendHub(THubCode::StopConnectionAnimation, 0);
    return;
  }

  // Each pass waits a little, and the window hears of a percentage only
  // when it changed.
  int64_t shown = -1;
  for (bool first = true;; first = false) {
    if (!first) {
      if (BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0) break;
      Sleep(kBufferingPassMs);
    }
    if (FRadioStop->load()) return;
    const DWORD end = DWORD(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END));
    if (end == DWORD(-1) || end == 0) break;
    const int64_t percent = int64_t(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER)) * 100 / int64_t(end);
    if (percent != shown) SendHub(THubCode::BufferingProgress, LPARAM(percent));
    shown = percent;
    if (percent > 75) break;
  }

  const char* list = BASS_ChannelGetTags(stream, BASS_TAG_ICY);
  if (!list) {
    list = BASS_ChannelGetTags(stream, BASS_TAG_HTTP);
    SendHubText(THubCode::StationName, list ? QByteArray(list) : QByteArray());
  }
  for (const char* p = list; p && *p; p += qstrlen(p) + 1) {
    const QByteArray line(p);
    if (line.startsWith("icy-name:"))
      SendHubText(THubCode::StationName, line.mid(9));
    else if (line.startsWith("icy-br:"))
      SendHubText(THubCode::Bitrate, "Bitrate: " + line.mid(7));
  }

  PostRadioStreamTitle();
  BASS_ChannelSetSync(stream, BASS_SYNC_META, 0, RadioMetaSyncProc, nullptr);

  BASS_ChannelPlay(stream, 0);
  // The bar belongs to the main thread.
  int volume = 0;
  RadioSynchronize([&] { volume = 100 - VolumeBar->value(); });
  BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, float(volume) / 100.0f);

  SendHub(THubCode::RepaintStations, 0);
  SendHub(THubCode::StopConnectionAnimation, 0);
  SendHub(THubCode::RadioLyric, 0);
}

bool TMainForm::RadioThreadRunning() const { return !FRadioThreadTerminated; }

// --- a station that goes away -------------------------------------------------------------

void TMainForm::WatchRadioConnection() {
  if (!FRadioWatch) {
    FRadioWatch = new QTimer(this);
    FRadioWatch->setObjectName(QStringLiteral("RadioWatch"));
    FRadioWatch->setInterval(kRadioWatchMs);
    connect(FRadioWatch, &QTimer::timeout, this, [this] {
      if (FPlayback.NowPlaying().Kind() != TNowPlaying::TKind::station) {
        FRadioWatch->stop();
        return;
      }
      // Connecting and buffering are the radio thread's; a station that
      // could not be opened has no stream to watch.
      if (RadioThreadRunning() || RadioStream == 0) {
        FRadioLastDownload = -1;
        return;
      }
      const QWORD connected = BASS_StreamGetFilePosition(RadioStream, BASS_FILEPOS_CONNECTED);
      const DWORD active = BASS_ChannelIsActive(RadioStream);
      // Closed (or freed by the sound layer): gone once what came before the
      // close has been played.
      if (connected == 0 || connected == QWORD(-1)) {
        if (active != BASS_ACTIVE_PLAYING && active != BASS_ACTIVE_PAUSED) RadioConnectionLost();
        return;
      }
      const int64_t downloaded = int64_t(BASS_StreamGetFilePosition(RadioStream, BASS_FILEPOS_DOWNLOAD));
      const int64_t now = FRadioClock.elapsed();
      // A paused station takes nothing in once its buffer is full.
      if (downloaded != FRadioLastDownload || active != BASS_ACTIVE_PLAYING) {
        FRadioLastDownload = downloaded;
        FRadioLastDataMs = now;
      } else if (now - FRadioLastDataMs >= kRadioSilenceMs) {
        RadioConnectionLost();
      }
    });
  }
  FRadioClock.start();
  FRadioLastDownload = -1;
  FRadioLastDataMs = 0;
  FRadioWatch->start();
}

void TMainForm::RadioConnectionLost() {
  FRadioWatch->stop();
  const QByteArray url = FPlayback.NowPlaying().StationURL();
  // As the Stop command ends a station, its recording included.
  StopCommand();
  InfoLabel->setText(QStringLiteral("Connection lost"));
  LogError(QStringLiteral("Connection lost: ") + QString::fromUtf8(url));
}

void TMainForm::EndRadioThread() {
  // The run cannot be cut short; a finished one is collected here.
  if (FRadioThreadTerminated && FRadioThread.joinable()) FRadioThread.join();
}

// --- the station's channel ------------------------------------------------------------------

void TMainForm::PauseRadio() {
  if (BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_PLAYING) BASS_ChannelPause(RadioStream);
}

void TMainForm::ResumeRadio() {
  if (BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_PAUSED) BASS_ChannelPlay(RadioStream, 0);
}

void TMainForm::StopRadio() {
  if (BASS_ChannelIsActive(RadioStream) != BASS_ACTIVE_STOPPED) BASS_ChannelStop(RadioStream);
}

void TMainForm::SetRadioVolume(int32_t Volume) {
  BASS_ChannelSetAttribute(RadioStream, BASS_ATTRIB_VOL, float(Volume) / 100.0f);
}

bool TMainForm::IsVelvannePaused() const { return BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_PAUSED; }

bool TMainForm::IsVelvanneStopped() const { return BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_STOPPED; }

void TMainForm::PlaySelectedStation() {
  if (IsVelvannePaused()) {
    ResumeRadio();
    return;
  }
  int32_t row = SelectedStationRow();
  if (row < 0) {
    if (FRadioStations->empty()) return;
    row = 0;
    SelectStationRow(0);
  }
  if (row == FCurrentRadioIndex && !IsVelvanneStopped()) return;
  if (!IsVelvanneStopped()) StopRadio();
  FCurrentRadioIndex = row;
  PlayRadio((*FRadioStations)[size_t(row)].URL);
  FActiveRadioListIndex = FCurrentRadioCatIndex;
}
