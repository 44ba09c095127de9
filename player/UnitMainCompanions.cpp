// The viewer, the tag editor and the scrobbling tool, and the Help menu's
// links.
#include "player/UnitCompanions.h"
#include "player/UnitMain.h"
#include "player/UnitMainWiring.h"

#include "player/UnitLastFMToolLauncher.h"
#include "player/UnitLog.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitPlayerOptions.h"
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
  // Backslashes are held back and counted, because how many must be written depends on the
  // character that follows them.
  qsizetype slashes = 0;
  for (QChar c : argument) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    // Before a quote the held backslashes are doubled and one more escapes the quote, so 1 becomes
    // 3; before any other character they go out unchanged, so the one in C:\x stays single.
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
    // Returning false lets the event go on to the window; the watcher only listens.
    return false;
  }

 private:
  TMainForm* FForm;
};

}  // namespace

// --- the companions' own state ---------------------------------------------

TCompanions::TCompanions(const TPlayerOptions& options, THooks hooks) : FOptions(options), FHooks(std::move(hooks)) {
  LastFMLaunchTimer = new QTimer(&FContext);
  LastFMLaunchTimer->setObjectName(QStringLiteral("LastFMLaunchTimer"));
  LastFMLaunchTimer->setInterval(1000);
  // FContext is both the timer's parent and the connection's context, so neither the timer nor the
  // callback outlives it.
  QObject::connect(LastFMLaunchTimer, &QTimer::timeout, &FContext, [this] { LastFMLaunchTimerTimer(); });
}

TCompanions::~TCompanions() {
  // ShutDown may have closed the pipe server already, so ShutDownPipeServer has to bear a second
  // call.
  UpdateChecker.reset();
  ShutDownPipeServer();
}

// Must run before files are shown, tags edited or the scrobbler launched: those methods use the
// launchers and lists without a null check, and ShutDown takes them away again.
void TCompanions::Create() {
  FLastFMToolLauncher = std::make_unique<TLastFMToolLauncher>();
  FWendrakeLauncher = std::make_unique<TSubProcessLauncher>();
  ActivatePipeServer();
  FTagFiles = std::make_unique<QStringList>();
  FInfoFiles = std::make_unique<QStringList>();
}

void TCompanions::ShutDown() {
  FLastFMToolLauncher.reset();
  FWendrakeLauncher.reset();
  FTagFiles.reset();
  FInfoFiles.reset();
  ShutDownPipeServer();
}

void TCompanions::ShowFileInformation(const QString& path) {
  // Both lists are emptied first, so only the latest request, for information or for tags, is
  // pending.
  FTagFiles->clear();
  FInfoFiles->clear();
  FInfoFiles->append(path);
  // The path goes over the pipe once the viewer connects; a viewer that is
  // connected already gets it now.
  if (!FWendrakeLauncher->IsRunning()) {
    FWendrakeLauncher->Start(QString(), CompanionPath(QStringLiteral("quorrel")));
  } else if (PipeServer() && PipeServer()->ClientCount() > 0) {
    if (BroadcastText(QStringLiteral("Quorrel:") + path)) {
      // Once sent, the path is no longer pending; after a failed broadcast it stays in the list.
      FInfoFiles->clear();
    } else {
      LogLine(QStringLiteral("Unable to broadcast info message."));
      if (FHooks.ShowLog) FHooks.ShowLog();
    }
  }
}

void TCompanions::EditTags(const QStringList& paths) {
  FTagFiles->clear();
  FInfoFiles->clear();
  FTagFiles->append(paths);
  // Both companions share this launcher, so while either runs the paths are only stored.
  if (!FWendrakeLauncher->IsRunning()) FWendrakeLauncher->Start(QString(), CompanionPath(QStringLiteral("wendrake")));
}

void TCompanions::StartLastFMLaunchTimer() {
  if (!FOptions.FLastFMEnabled) return;
  // Counting starts afresh, so seconds played before this call do not count towards the launch.
  FLastFMLaunchCounter = 0;
  LastFMLaunchTimer->start();
}

void TCompanions::LastFMLaunchTimerTimer() {
  // Only seconds of actual playing count.
  if (!FHooks.Playing || !FHooks.Playing()) return;
  // Ticks 1 to 29 return here and the 30th goes on, about 30 seconds of playing. A pause keeps the
  // count, since it returns before the increment.
  if (++FLastFMLaunchCounter < 30) return;
  LastFMLaunchTimer->stop();
  LaunchScrobbler();
}

void TCompanions::LaunchScrobbler() {
  QString user, hash;
  if (!FOptions.FLastFMEnabled || !FHooks.LastFMAccount || !FHooks.LastFMAccount(user, hash)) return;
  user = Trim(user);
  // Either a user or a hash is enough to go on, but artist and song must both be known.
  if (user.isEmpty() && hash.isEmpty()) return;
  if (FLastFMArtist.isEmpty() || FLastFMSong.isEmpty()) return;
  FLastFMToolLauncher->Stop();
  // Argument order matters to the receiver: a blank, user, hash, artist, song. Quoting keeps a
  // name such as A B together as one argument, so the later ones do not shift.
  const QString commandLine = QStringList{Quoted(QStringLiteral(" ")), Quoted(user), Quoted(hash),
                                          Quoted(FLastFMArtist), Quoted(FLastFMSong)}
                                  .join(u' ');
  FLastFMToolLauncher->Start(commandLine, CompanionPath(QStringLiteral("lastfm/corvessa")));
}

// --- the form's side ---------------------------------------------------------

TCompanions::THooks CompanionHooks(TMainForm& f) {
  // The form calls this while its later members, the playback among them, are not yet constructed.
  // The hooks therefore only keep the reference and look things up when they are called.
  TCompanions::THooks hooks;
  hooks.Running = [&f] { return f.Messages().Guard().Running(); };
  hooks.Playing = [&f] {
    const TMusicPlayer* engine = f.Playback().Engine();
    // Without an engine the answer is false, so the launch timer's tick is not counted.
    return engine && engine->PlayerStatus2() == psPlaying;
  };
  hooks.Skins = [&f]() -> const TSkinManager* { return f.sSkinManager1; };
  hooks.LastFMAccount = [](QString& user, QString& hash) {
    // Without a settings window there is no account to hand over, and LaunchScrobbler gives up on
    // false.
    if (!SettingsForm) return false;
    user = SettingsForm->LastFMUser;
    hash = SettingsForm->LastFMHashedPass;
    return true;
  };
  hooks.ShowLog = [] {
    if (LogForm) LogForm->show();
  };
  hooks.Window = [&f]() -> QWidget* { return &f; };
  return hooks;
}

void ConnectCompanions(TMainForm& f) {
  auto* watcher = new TActivateWatcher(&f);
  // Registered with the messages object as well, whose DeleteFilters the form's destructor calls
  // before FormDestroy.
  f.Messages().AddFilter(watcher);
  f.installEventFilter(watcher);
}

void TMainForm::F3Click() {
  if (const TPlayItem* entry = FPlaylistStore.EntryAt(FTrackList.SelectedTrackRow())) FCompanions.ShowFileInformation(entry->FullFileName());
}

void TMainForm::F2Click() {
  if (FTrackList.SelectedTrackRow() < 0) return;
  QList<int> rows;
  for (const QModelIndex& index : PlayList->selectionModel()->selectedRows()) rows << index.row();
  // The selection model need not give rows in list order; sorting turns 5, 2, 9 into 2, 5, 9, so
  // the tag editor's paths follow the playlist.
  std::sort(rows.begin(), rows.end());
  QStringList paths;
  for (int row : rows)
    if (const TPlayItem* entry = FPlaylistStore.EntryAt(row)) paths << entry->FullFileName();
  FCompanions.EditTags(paths);
}

void TMainForm::LastFMLaunchTimerTimer() { FCompanions.LastFMLaunchTimerTimer(); }
void TMainForm::LaunchScrobbler() { FCompanions.LaunchScrobbler(); }

void TMainForm::Homepage1Click() { OpenLink(GlobalVars.HelpHomePageLink); }
void TMainForm::Morefreetools1Click() { OpenLink(GlobalVars.HelpMoreFreeToolsLink); }
void TMainForm::Contacttechnicalsupport1Click() { OpenLink(GlobalVars.HelpSupportLink); }
