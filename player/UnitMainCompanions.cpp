// The viewer, the tag editor and the scrobbling tool, and the Help menu's
// links.
#include "player/UnitMain.h"

#include "player/UnitLastFMToolLauncher.h"
#include "player/UnitLog.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitSettings.h"
#include "player/UnitSubProcessLauncher.h"
#include "player/UtilFuncs.h"
#include "player/globals.h"
#include "pipes/Pipes.h"
#include "platform/core/TextUtils.h"

#include <QAction>
#include <QEvent>
#include <QItemSelectionModel>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

namespace {

// Our builds of the companions carry no ".exe".
QString CompanionPath(const QString& relative) { return AddTrailingBackslash(ProgramFolder()) + relative; }

// Always quoted, and escaped so that the Windows split gives it back whole.
QString Quoted(const QString& argument) {
  QString out = QStringLiteral("\"");
  qsizetype slashes = 0;
  for (QChar c : argument) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    out += QString(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
    out += c;
    slashes = 0;
  }
  out += QString(slashes * 2, u'\\');
  out += u'"';
  return out;
}

// Activation of the main window, as the window library reports it.
class TActivateWatcher : public QObject {
 public:
  explicit TActivateWatcher(TMainForm* form) : QObject(form), FForm(form) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FForm && event->type() == QEvent::WindowActivate) FForm->FormActivate();
    return false;
  }

 private:
  TMainForm* FForm;
};

}  // namespace

void TMainForm::ConnectCompanions() {
  LastFMLaunchTimer = new QTimer(this);
  LastFMLaunchTimer->setObjectName(QStringLiteral("LastFMLaunchTimer"));
  LastFMLaunchTimer->setInterval(1000);
  connect(LastFMLaunchTimer, &QTimer::timeout, this, &TMainForm::LastFMLaunchTimerTimer);

  auto* watcher = new TActivateWatcher(this);
  FFormFilters.emplace_back(watcher);
  installEventFilter(watcher);
}

void TMainForm::F3Click() {
  const int32_t row = SelectedTrackRow();
  const TPlayItem* entry = EntryAt(row);
  if (!entry) return;
  FTagFiles->clear();
  FInfoFiles->clear();
  FInfoFiles->append(entry->FullFileName());
  // The path goes over the pipe once the viewer connects; a viewer that is
  // connected already gets it now.
  if (!FWendrakeLauncher->IsRunning()) {
    FWendrakeLauncher->Start(QString(), CompanionPath(QStringLiteral("quorrel")));
  } else if (PipeServer() && PipeServer()->ClientCount() > 0) {
    if (BroadcastText(QStringLiteral("Quorrel:") + entry->FullFileName())) {
      FInfoFiles->clear();
    } else {
      LogLine(QStringLiteral("Unable to broadcast info message."));
      if (LogForm) LogForm->show();
    }
  }
}

void TMainForm::F2Click() {
  if (SelectedTrackRow() < 0) return;
  FTagFiles->clear();
  FInfoFiles->clear();
  QList<int> rows;
  for (const QModelIndex& index : PlayList->selectionModel()->selectedRows()) rows << index.row();
  std::sort(rows.begin(), rows.end());
  for (int row : rows)
    if (const TPlayItem* entry = EntryAt(row)) FTagFiles->append(entry->FullFileName());
  if (!FWendrakeLauncher->IsRunning()) FWendrakeLauncher->Start(QString(), CompanionPath(QStringLiteral("wendrake")));
}

void TMainForm::StartLastFMLaunchTimer() {
  if (!FOptions.FLastFMEnabled) return;
  FLastFMLaunchCounter = 0;
  LastFMLaunchTimer->start();
}

void TMainForm::LastFMLaunchTimerTimer() {
  // Only seconds of actual playing count.
  if (!FPlayback.Engine() || FPlayback.Engine()->PlayerStatus2() != psPlaying) return;
  if (++FLastFMLaunchCounter < 30) return;
  LastFMLaunchTimer->stop();
  LaunchScrobbler();
}

void TMainForm::LaunchScrobbler() {
  if (!FOptions.FLastFMEnabled || !SettingsForm) return;
  // The account as the settings window loaded or saved it.
  const QString user = Trim(SettingsForm->LastFMUser);
  const QString hash = SettingsForm->LastFMHashedPass;
  if (user.isEmpty() && hash.isEmpty()) return;
  if (FLastFMArtist.isEmpty() || FLastFMSong.isEmpty()) return;
  FLastFMToolLauncher->Stop();
  const QString commandLine = QStringList{Quoted(QStringLiteral(" ")), Quoted(user), Quoted(hash),
                                          Quoted(FLastFMArtist), Quoted(FLastFMSong)}
                                  .join(u' ');
  FLastFMToolLauncher->Start(commandLine, CompanionPath(QStringLiteral("lastfm/corvessa")));
}

void TMainForm::Homepage1Click() { OpenLink(GlobalVars.HelpHomePageLink); }
void TMainForm::Morefreetools1Click() { OpenLink(GlobalVars.HelpMoreFreeToolsLink); }
void TMainForm::Contacttechnicalsupport1Click() { OpenLink(GlobalVars.HelpSupportLink); }
