// The recording panel's handlers and what the recording control is given
// of the radio and the window; the recording itself is TRecordingControl's.
#include "platform/ui/MessageBox.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitMainGlobals.h"
#include "player/UnitMainWiring.h"
#include "player/UnitRadioRecordOptions.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

// The hooks read the form and the globals at each call, so the recording control gets the station,
// title and channel of that moment, not those at wiring. They keep a reference to the form, which
// must outlive them.
TRecordingControl::THooks RecordingHooks(TMainForm& f) {
  TRecordingControl::THooks hooks;
  hooks.RadioPlays = [&f] { return f.Playback().NowPlaying().PlaybackType() == TPlaybackType::radio; };
  hooks.Channel = [] { return uint32_t(RadioStream); };
  hooks.StationName = [&f] {
    const TRadioStation* current = f.Radio().CurrentStation();
    // No current station gives an empty name.
    return current ? current->Name : QString();
  };
  hooks.StreamTitle = [&f] { return f.Playback().Titles().FTitleLabel; };
  hooks.Folder = [] {
    // The options window may not exist; its static default folder stands in then, as a bitrate of
    // 128 does below.
    return RadioRecordOptionsForm ? RadioRecordOptionsForm->RecordSaveEdit->text()
                                  : TRadioRecordOptionsForm::DefaultRecordFolder();
  };
  hooks.Bitrate = [] {
    return RadioRecordOptionsForm ? RadioRecordOptionsForm->BitrateList->currentText() : QStringLiteral("128");
  };
  hooks.Log = [&f](const QString& text) { f.Log(text); };
  hooks.LogError = [](const QString& text) { LogError(text); };
  hooks.ShowError = [&f](const QString& text) { MessageBox(&f, text, QStringLiteral("Error"), TMsgIcon::Error); };
  return hooks;
}

void ConnectRecording(TMainForm& f) {
  // The widgets are matched by position: format list, mode list, start button, stop button.
  f.Recording().Lend({f.RadioRecordFormatList, f.RadioRecordModeList, f.RecordRadioBtn, f.StopRadioRecordBtn});
  // The form is the context object, so Qt drops these connections when either the button or the
  // form is destroyed.
  QObject::connect(f.RecordRadioBtn, &QPushButton::clicked, &f, &TMainForm::RecordRadioBtnClick);
  QObject::connect(f.StopRadioRecordBtn, &QPushButton::clicked, &f, &TMainForm::StopRadioRecordBtnClick);
  QObject::connect(f.RadioRecordingOptionsBtn, &QPushButton::clicked, &f, &TMainForm::RadioRecordingOptionsBtnClick);
  QObject::connect(f.RadioRecordOutputFolderBtn, &QPushButton::clicked, &f,
                   &TMainForm::RadioRecordOutputFolderBtnClick);
}

void TMainForm::RecordRadioBtnClick() { FRecording.StartNewRecording(); }
void TMainForm::StopRadioRecordBtnClick() { FRecording.StopRadioRecording(); }
void TMainForm::StopRadioRecording() { FRecording.StopRadioRecording(); }

void TMainForm::RadioRecordingOptionsBtnClick() {
  // Checked before the main window is disabled, which would otherwise stay disabled with no
  // options window on screen. show() does not wait, so the handler returns with the main window
  // still disabled.
  if (!RadioRecordOptionsForm) return;
  FPanels.EnableMainWindow(false);
  RadioRecordOptionsForm->show();
}

void TMainForm::RadioRecordOutputFolderBtnClick() { FRecording.OpenOutputFolder(); }
