// The recording panel's handlers and what the recording control is given
// of the radio and the window; the recording itself is TRecordingControl's.
#include "platform/ui/MessageBox.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitMainGlobals.h"
#include "player/UnitRadioRecordOptions.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

TRecordingControl::THooks TMainForm::RecordingHooks() {
  TRecordingControl::THooks hooks;
  hooks.RadioPlays = [this] { return FPlayback.NowPlaying().PlaybackType() == TPlaybackType::radio; };
  hooks.Channel = [] { return uint32_t(RadioStream); };
  hooks.StationName = [this] {
    const TRadioStation* current = FRadio.CurrentStation();
    return current ? current->Name : QString();
  };
  hooks.StreamTitle = [this] { return FPlayback.Titles().FTitleLabel; };
  hooks.Folder = [] {
    return RadioRecordOptionsForm ? RadioRecordOptionsForm->RecordSaveEdit->text()
                                  : TRadioRecordOptionsForm::DefaultRecordFolder();
  };
  hooks.Bitrate = [] {
    return RadioRecordOptionsForm ? RadioRecordOptionsForm->BitrateList->currentText() : QStringLiteral("128");
  };
  hooks.TagWriter = [this] { return FTagWriter.get(); };
  hooks.Log = [this](const QString& text) { Log(text); };
  hooks.LogError = [](const QString& text) { LogError(text); };
  hooks.ShowError = [this](const QString& text) { MessageBox(this, text, QStringLiteral("Error"), TMsgIcon::Error); };
  return hooks;
}

void TMainForm::ConnectRecording() {
  FRecording.Lend({RadioRecordFormatList, RadioRecordModeList, RecordRadioBtn, StopRadioRecordBtn});
  connect(RecordRadioBtn, &QPushButton::clicked, this, &TMainForm::RecordRadioBtnClick);
  connect(StopRadioRecordBtn, &QPushButton::clicked, this, &TMainForm::StopRadioRecordBtnClick);
  connect(RadioRecordingOptionsBtn, &QPushButton::clicked, this, &TMainForm::RadioRecordingOptionsBtnClick);
  connect(RadioRecordOutputFolderBtn, &QPushButton::clicked, this, &TMainForm::RadioRecordOutputFolderBtnClick);
}

void TMainForm::RecordRadioBtnClick() { FRecording.StartNewRecording(); }
void TMainForm::StopRadioRecordBtnClick() { FRecording.StopRadioRecording(); }
void TMainForm::StopRadioRecording() { FRecording.StopRadioRecording(); }

void TMainForm::RadioRecordingOptionsBtnClick() {
  if (!RadioRecordOptionsForm) return;
  EnableMainWindow(false);
  RadioRecordOptionsForm->show();
}

void TMainForm::RadioRecordOutputFolderBtnClick() { FRecording.OpenOutputFolder(); }
