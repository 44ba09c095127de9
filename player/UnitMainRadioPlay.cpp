// Radio playback: what the window shows for each hub code and while a
// station connects; the connecting is the radio control's.
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitMainGlobals.h"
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

QString AppTitle() { return QApplication::applicationName(); }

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
  FPlayback.Titles().FTitleLabel.clear();
  FPlayback.Titles().FArtistLabel.clear();
  FPlayback.Titles().FAlbumLabel.clear();
  setWindowTitle(QStringLiteral("Radio [") + AppTitle() + QLatin1Char(']'));
  FPlayback.Titles().FSelfCaption = windowTitle();
}

void TMainForm::HubBufferingProgress(int percent) {
  TitleLabel->setText(QStringLiteral("Buffering... %1%").arg(percent));
  FPlayback.Titles().FTitleLabel = TitleLabel->text();
}

void TMainForm::HubStationName(const QString& text) {
  ShowRadioTitle(text);
  SeparateLongTitle(TitleLabel);
}

void TMainForm::HubBitrate(const QString& text) {
  FPlayback.Titles().FAlbumLabel = text + QStringLiteral(" kbps");
  TitleLabel->setText(text + QStringLiteral(" - ") + FPlayback.Titles().FAlbumLabel + QStringLiteral(" - ") + FPlayback.Titles().FArtistLabel);
  FPlayback.Titles().FTitleLabel = TitleLabel->text();
  SeparateLongTitle(TitleLabel);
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
  FPlayback.Titles().FTitleLabel = text;
  TitleLabel->setText(FPlayback.Titles().FTitleLabel + QStringLiteral(" - ") + FPlayback.Titles().FAlbumLabel + QStringLiteral(" - ") + FPlayback.Titles().FArtistLabel);
  const bool named = !FPlayback.Titles().FTitleLabel.isEmpty() && !FPlayback.Titles().FTitleLabel.startsWith(QLatin1String("HTTP"));
  setWindowTitle(named ? IsolatedCaptionText(text) + QStringLiteral(" [") + AppTitle() + QLatin1Char(']')
                       : QStringLiteral("Radio [") + AppTitle() + QLatin1Char(']'));
  FPlayback.Titles().FTitleLabel = TitleLabel->text();
  FPlayback.Titles().FSelfCaption = windowTitle();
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

void TMainForm::HubRadioLyric() {
  FLyricsPanel.StartRadioLyricDownload(FPlayback.Titles().FTitleLabel, FPlaylistStore.SelectedCount() == 0);
}

// --- connecting ---------------------------------------------------------------------------

void TMainForm::RadioResetUI() {
  FPlayback.NowPlaying().Stop();
  FPlayback.Titles().FTitleLabel = TitleLabel->text();
  FPlayback.Titles().FArtistLabel.clear();
  FPlayback.Titles().FAlbumLabel.clear();
  setWindowTitle(AppTitle());
  FPlayback.Titles().FSelfCaption = windowTitle();
}

void TMainForm::PlayRadio(const QByteArray& URL) { FRadio.PlayRadio(URL); }

void TMainForm::ShowConnecting() {
  FPlayback.SetStoppedByUser(true);
  if (TMusicPlayer* engine = FPlayback.Engine()) engine->Stop();
  StopRadioRecording();
  const QString empty = QStringLiteral("00:00:00/00:00:00/00:00:00");
  PositionBar->setValue(0);
  setWindowTitle(AppTitle());
  PositionLabel->setText(empty);
  ShowCover(AddTrailingBackslash(ProgramFolder()) + QStringLiteral("logo.png"));
  TitleLabel->setText(QStringLiteral("Trying to connect to the radio station..."));
  FPlayback.Titles().FTitleLabel = TitleLabel->text();
  FPlayback.Titles().FSelfCaption = windowTitle();
  FPlayback.Titles().FArtistLabel.clear();
  FPlayback.Titles().FAlbumLabel.clear();
  PositionLabel->setText(empty);
  LyricList->clear();
  FPlayback.TimersOff();
  InfoLabel->clear();
}

void TMainForm::RadioConnectionLost() {
  StopCommand();
  InfoLabel->setText(QStringLiteral("Connection lost"));
}

TRadioControl::THooks TMainForm::RadioHooks() {
  TRadioControl::THooks hooks;
  hooks.ShowConnecting = [this] { ShowConnecting(); };
  hooks.ProcessMessages = [this] { ProcessMessages(); };
  hooks.Volume = [this] { return int32_t(100 - VolumeBar->value()); };
  hooks.ShowInLog = [](const QString& line) {
    if (!LogForm) return;
    LogForm->AddLine(line);
    if (!LogForm->isVisible()) LogForm->show();
  };
  hooks.ResetDisplay = [this] { RadioResetUI(); };
  hooks.ShowRadioPage = [this] { FuncPages->setCurrentIndex(1); };
  hooks.ConnectionLost = [this] { RadioConnectionLost(); };
  return hooks;
}

// --- the station's channel ------------------------------------------------------------------

void TMainForm::PauseRadio() { FRadio.PauseRadio(); }

void TMainForm::ResumeRadio() { FRadio.ResumeRadio(); }

void TMainForm::StopRadio() { FRadio.StopRadio(); }

void TMainForm::SetRadioVolume(int32_t Volume) { FRadio.SetRadioVolume(Volume); }
