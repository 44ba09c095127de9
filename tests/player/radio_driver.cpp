// Velvanne's own main block, driven from inside for the tests of how a
// station or a recording ends: once the window shows, it plays the first
// station of the second category; with VV_DRIVE_FORMAT set it then waits
// for the title VV_DRIVE_TITLE, records in that format, and reports on
// standard error what the window then does.  With VV_DRIVE_RESCAN it
// re-scans the playlist again and again instead.
// The main window comes, as to every test, through the fixture's header.
#include "MainFormFixture.h"
#include "player/VelvanneMain.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>
#include <cstdio>

namespace {

void Report(const char* text) {
  std::fprintf(stderr, "driver: %s\n", text);
  std::fflush(stderr);
}

void Drive() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [] {
    static int step = 0;
    static bool music = false, idle = false;
    static bool rescanning = false;
    TMainForm* form = MainForm;
    if (!form || !form->isVisible() || rescanning) return;
    // VV_DRIVE_RESCAN: the playlist is re-scanned over and over instead.
    if (qEnvironmentVariableIsSet("VV_DRIVE_RESCAN")) {
      if (form->Playlists().SelectedCount() == 0 || form->ProgressPanel->isVisible()) return;
      if (step == 0) Report("rescanning");
      step = 1;
      rescanning = true;
      form->R1Click();
      rescanning = false;
      return;
    }
    if (step == 0) {
      form->RadiosView->setCurrentItem(form->RadiosView->topLevelItem(1));
      form->RadiosViewClick();
      form->RadioList->setCurrentIndex(form->RadioListItems->index(0, 0));
      form->RadioListDblClick();
      Report("station started");
      // Without a format the station only plays.
      step = qEnvironmentVariableIsSet("VV_DRIVE_FORMAT") ? 1 : 3;
    } else if (step == 1) {
      if (form->Radio().RadioThreadRunning() || form->Radio().IsVelvanneStopped()) return;
      if (!form->Playback().Titles().FTitleLabel.startsWith(qEnvironmentVariable("VV_DRIVE_TITLE") + QStringLiteral(" - "))) return;
      form->RadioRecordModeList->setCurrentIndex(0);
      form->RadioRecordFormatList->setCurrentIndex(qEnvironmentVariableIntValue("VV_DRIVE_FORMAT"));
      form->RecordRadioBtn->click();
      if (form->RecordRadioBtn->isEnabled()) return;
      Report("recording");
      step = 2;
    } else if (step == 2) {
      if (!music && form->Playback().NowPlaying().PlaybackType() == TPlaybackType::music) {
        music = true;
        Report("playing music");
      }
      if (music && !idle && form->RecordRadioBtn->isEnabled() && !form->StopRadioRecordBtn->isEnabled()) {
        idle = true;
        Report("recording panel idle");
      }
    }
  });
  timer->start(100);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Drive)

int main(int argc, char** argv) { return VelvanneMain(argc, argv); }
