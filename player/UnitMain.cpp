/*
 * Takes the main window from construction through showing and closing to its end. The constructor
 * publishes the window in MainForm before BuildLayout and FormCreate run, so code called from them
 * can already use the pointer. The guard in FMessages decides whether a show or close event runs
 * its steps.
 */
#include "player/UnitMain.h"
#include "player/UnitMainWiring.h"

#include "player/UnitLastFMToolLauncher.h"
#include "player/UnitLyricDownloader.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitSettingsKeys.h"
#include "player/UnitSubProcessLauncher.h"
#include "player/UnitTermination.h"
#include "metadata/UnitArtworkReader.h"
#include "metadata/UnitTagReader.h"

#include <QCloseEvent>
#include <QApplication>

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent),
      FCompanions(FOptions, CompanionHooks(*this)),
      FRadio(FOptions, FPlayback, RadioHooks(*this)),
      FPlaylistStore(PlaylistStoreHooks()),
      FAdding(FPlaylistStore, FPlayback, FTrackList, FMessages.Guard(), AddCommandHooks(*this)),
      FRecording(RecordingHooks(*this)) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("..."));
  MainForm = this;
  SetProfileBoxParent(this);
  BuildLayout();
  FormCreate();
}

TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  FMessages.DeleteFilters();
  FormDestroy();
  // A window made later may have taken the pointer over, and then it is left alone.
  if (MainForm == this) {
    MainForm = nullptr;
    SetProfileBoxParent(nullptr);
  }
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (FMessages.Guard().BeginShow()) FormShow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  StartCloseClock();
  if (FMessages.Guard().BeginClose()) {
    emit Closing();
    FormClose();
    emit Closed();
  }
  // Accepted even when the guard skips the steps.
  event->accept();
}
