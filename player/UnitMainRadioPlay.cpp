// Radio playback: the hub's messages, each to the object that shows it, and
// the station's channel; the display is the radio display's, the
// connecting the radio control's.
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitMainGlobals.h"
#include "player/UnitMainWiring.h"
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

// Stations send UTF-8 mostly, older ones Windows-1252.
QString HubText(LPARAM param) {
  // A null pointer gives a null QString. The QByteArray copies the bytes up to the terminating
  // zero, so the sender's buffer has to stay valid only while the message is being handled.
  return param ? Utf8OrAnsiDecode(QByteArray(reinterpret_cast<const char*>(param))) : QString();
}

}  // namespace

// --- the hub --------------------------------------------------------------------------

LRESULT TMainForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // FormCreate's message window calls this only while the message guard lets the message through;
  // otherwise the sender gets 0. The default handling runs first for every message, and its result
  // is what all but WM_RADIO_SYNC return.
  const LRESULT result = DefWindowProc(FWinHandle, msg, wParam, lParam);
  // lParam points to the sender's std::function, which is run in place: it must be non-null, hold
  // a callable and live until this call returns.
  if (msg == WM_RADIO_SYNC) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
  }
  if (msg != WM_PLAYER_HUB) return result;
  // wParam picks the action. lParam is a number for BufferingProgress, a zero-terminated text for
  // StationName, Bitrate, StreamTitle and ConnectionStatus, and unread for the rest; an unknown
  // code does nothing.
  switch (THubCode(wParam)) {
    case THubCode::ResetRadioDisplay: Log(QStringLiteral("Reset ui")); FRadioDisplay.HubResetRadioDisplay(); break;
    case THubCode::BufferingProgress: Log(QStringLiteral("update progress")); FRadioDisplay.HubBufferingProgress(int(lParam)); break;
    case THubCode::StationName: Log(QStringLiteral("update meta anme")); FRadioDisplay.HubStationName(HubText(lParam)); break;
    case THubCode::Bitrate: Log(QStringLiteral("update bitrate")); FRadioDisplay.HubBitrate(HubText(lParam)); break;
    case THubCode::StreamTitle: Log(QStringLiteral("update meta")); FRadioDisplay.HubStreamTitle(HubText(lParam)); break;
    case THubCode::ConnectionStatus: Log(QStringLiteral("status update")); FRadioDisplay.HubConnectionStatus(HubText(lParam)); break;
    case THubCode::RepaintStations: FRadioDisplay.HubRepaintStations(); break;
    case THubCode::StopConnectionAnimation: Log(QStringLiteral("stop anim")); FRadioDisplay.HubStopConnectionAnimation(); break;
    case THubCode::RadioLyric: Log(QStringLiteral("download lyric")); FRadioDisplay.HubRadioLyric(); break;
    case THubCode::PlayNextFile: Log(QStringLiteral("play next file")); HandlePlaybackFromBassThread(); break;
    default: break;
  }
  return result;
}

// --- connecting ---------------------------------------------------------------------------

void TMainForm::RadioResetUI() { FRadioDisplay.RadioResetUI(); }

void TMainForm::PlayRadio(const QByteArray& URL) { FRadio.PlayRadio(URL); }

// Each hook reads the form or a global when it is called, so it sees the current state. The form
// is held by reference and must outlive the hooks.
TRadioControl::THooks RadioHooks(TMainForm& f) {
  TRadioControl::THooks hooks;
  hooks.ShowConnecting = [&f] { f.RadioDisplay().ShowConnecting(); };
  hooks.ProcessMessages = [&f] { f.Messages().ProcessMessages(); };
  // The slider runs the opposite way to the volume: a slider value of 30 gives 70.
  hooks.Volume = [&f] { return int32_t(100 - f.VolumeBar->value()); };
  hooks.ShowInLog = [](const QString& line) {
    if (!LogForm) return;
    LogForm->AddLine(line);
    if (!LogForm->isVisible()) LogForm->show();
  };
  hooks.ResetDisplay = [&f] { f.RadioDisplay().RadioResetUI(); };
  hooks.ShowRadioPage = [&f] { f.FuncPages->setCurrentIndex(1); };
  // Playback is stopped first, so that the lost connection is the last thing put on the display.
  hooks.ConnectionLost = [&f] {
    f.StopCommand();
    f.RadioDisplay().ShowConnectionLost();
  };
  return hooks;
}

// --- the station's channel ------------------------------------------------------------------

void TMainForm::PauseRadio() { FRadio.PauseRadio(); }

void TMainForm::ResumeRadio() { FRadio.ResumeRadio(); }

void TMainForm::StopRadio() { FRadio.StopRadio(); }

void TMainForm::SetRadioVolume(int32_t Volume) { FRadio.SetRadioVolume(Volume); }
