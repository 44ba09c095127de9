#pragma once
// The companion programs (the viewer, the tag editor and the scrobbling
// tool), the pipe server they connect to with every text it sends them,
// and the update check.  The main window owns one and forwards its
// handlers here; what this needs of the window comes through THooks.

#include "pipes/Pipes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;
class QWidget;
class TLastFMToolLauncher;
class TSkinManager;
class TSubProcessLauncher;
class TUpdateChecker;
struct TPlayerOptions;

class TCompanions {
 public:
  // Every call on the main thread; an empty hook answers no.
  struct THooks {
    std::function<bool()> Running;  // the window handles events: not closing, not gone
    std::function<bool()> Playing;  // the music player plays (not paused, stopped, stalled)
    std::function<const TSkinManager*()> Skins;  // null until made
    // The account as the settings window loaded or saved it; false while
    // there is no settings window.
    std::function<bool(QString& user, QString& hash)> LastFMAccount;
    std::function<void()> ShowLog;     // opens the log window
    std::function<QWidget*()> Window;  // the update question's parent
  };

  TCompanions(const TPlayerOptions& options, THooks hooks);
  // The update check's thread ends before anything else goes.
  ~TCompanions();
  TCompanions(const TCompanions&) = delete;
  TCompanions& operator=(const TCompanions&) = delete;

  // The window's creation: the launchers, the pipe server (on), the lists.
  void Create();
  // The window goes: the launchers and the lists are freed, then the
  // pipe server, whose shutdown handles pending events, is shut down.
  void ShutDown();

  // --- companion programs ---
  // "File Information" on a row's file: the viewer starts, or the one
  // connected gets it now.
  void ShowFileInformation(const QString& path);
  // "Tag Editor" on the files, in row order.
  void EditTags(const QStringList& paths);
  // A track starts: its playing seconds are counted anew.
  void StartLastFMLaunchTimer();
  void LastFMLaunchTimerTimer();
  void LaunchScrobbler();

  // --- pipe server ---
  void ActivatePipeServer();
  void ShutDownPipeServer();
  TPipeServer* PipeServer() const { return FPipeServer.get(); }
  // The text to every connected client; false when a write failed.
  bool BroadcastText(const QString& Text);
  void PipeServerPipeConnect(TPipeComponent* Sender, HPIPE Pipe);
  void FormActivate();

  // --- update check ---
  void StartUpdateCheckIfWanted();
  // Builds the address of "version.txt" and starts its download.
  void UpdateThreadExecute();
  void UpdateCheckerDoneStream(const QByteArray& Stream);
  // From the start of the check until its answer has been handled.
  bool UpdateCheckRunning() const { return UpdateChecker != nullptr; }

  // Made by Create, freed by ShutDown.
  std::unique_ptr<TLastFMToolLauncher> FLastFMToolLauncher;
  std::unique_ptr<TSubProcessLauncher> FWendrakeLauncher;
  std::unique_ptr<QStringList> FTagFiles, FInfoFiles;  // waiting for the next client
  QString FLastFMArtist, FLastFMSong;  // of the track that plays
  QTimer* LastFMLaunchTimer = nullptr;  // once a second while a track counts
  int32_t FLastFMLaunchCounter = 0;     // seconds played of the track

 private:
  const TPlayerOptions& FOptions;
  THooks FHooks;
  // Owns the timer; queued calls of the update check go to it, so that
  // they are dropped once it is gone.
  QObject FContext;
  TPipeComponentPtr<TPipeServer> FPipeServer;  // from creation to destruction

 public:
  // The running download; shared_ptr keeps its type in its own source.
  // Last: it goes first, and its thread with it.
  std::shared_ptr<TUpdateChecker> UpdateChecker;
};
