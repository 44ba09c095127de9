#pragma once
// The add commands: files, folders, drops and the files of the command line
// or of a later start turned into rows of the selected playlist; re-scan and
// "Remove files that don't exist"; the exchange files (".ppf", ".m3u",
// ".m3u8").  It also holds the one loop scope of every loop that handles the
// window's messages while it runs: the depth that hand-overs wait on, and the
// checks that stop a loop.  The window's controls are lent to it; what it
// needs of the window goes through THooks.  Main thread only.

#include "player/UnitHandOvers.h"
#include "player/UnitMainMessages.h"
#include "player/UnitPlaylistStore.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QWidget;
class TElidedLabel;
class TPlaybackControl;
class TTagReader;
class TTrackListView;
struct TAddResult;

class TAddCommands {
 public:
  // Every call on the main thread; the form fills each one.
  struct THooks {
    std::function<void(const QString& text)> Log;
    std::function<void()> ProcessMessages;  // the window's pending messages
    std::function<QWidget*()> Window;       // the parent of dialogs and message boxes
    std::function<void()> ShowRowCount;     // the track list's item count follows the selected playlist
    std::function<void()> RepaintRows;      // the track list's rows are drawn again
    std::function<void()> ReLayOut;
    std::function<void(bool enable)> EnableMainWindow;
    std::function<void()> StopPlayback;     // the Stop command
    // The log window shown, and Escape kept from closing it (held) or let
    // close it again.
    std::function<void(bool held)> HoldLog;
    std::function<void()> BringToFront;
    // The music page shown, and the selected playlist's last row started.
    std::function<void()> PlayLastRow;
  };
  // The form's, lent once the layout has made them (all of them given).
  struct TControls {
    // Shown while a command runs: where it is, and how far.
    QWidget* ProgressPanel;
    TElidedLabel* ProgressLabel;
    QLabel* ProgressCountLabel;
    // Off while an add runs.
    QWidget* PlaylistListPanel;
    QWidget* ShortcutPanel;
    // The track list, and the status bar's count after an add.
    QWidget* PlayList;
    TElidedLabel* StatusPanel0;
  };

  TAddCommands(TPlaylistStore& playlists, TPlaybackControl& playback, TTrackListView& trackList,
               const TWindowMessageGuard& window, THooks hooks);
  ~TAddCommands();
  TAddCommands(const TAddCommands&) = delete;
  TAddCommands& operator=(const TAddCommands&) = delete;

  void Lend(const TControls& controls) { FControls = controls; }
  // The window's creation and destruction.
  void CreateTagReader();
  void DestroyTagReader();

  // --- state ------------------------------------------------------------
  bool StopAddFiles() const { return FStopAddFiles; }
  void SetStopAddFiles(bool stop) { FStopAddFiles = stop; }
  const QString& LastDir() const { return FLastDir; }
  void SetLastDir(const QString& dir) { FLastDir = dir; }
  bool MusicSearchRunning() const { return FMusicSearchRunning; }

  // --- the commands -------------------------------------------------------
  void AddFiles();                             // "Add Files"
  void AddFolder();                            // "Add Folder"
  void Abort();                                // "Abort"
  void AddDropped(const QStringList& paths);   // files and folders from the desktop
  void Rescan();                               // "Re-scan"
  void RemoveMissing();                        // "Remove files that don't exist"
  void SaveSelectedPlaylist();                 // "Save playlist"
  void LoadPlaylistFile();                     // "Load playlist"
  // Adds the paths to the selected playlist, then starts its last row.
  void RunAddLoop(const QStringList& paths, bool handOver);
  // A later start's files: added now, or once the running loops end.
  void HandOver(const QStringList& arguments);
  // The command line's files wait for the first paint (or StartCommandLineAdd
  // from a timer); hand-overs that come first wait for them.
  void WaitForFirstPaint(const QStringList& arguments);
  void StartCommandLineAdd();
  // Rows of hand-overs not read yet, by name, before the close's saves.
  void KeepUnaddedHandOvers();

  // --- one file -------------------------------------------------------------
  bool AddFile(const QString& fileName);
  void AddCueSheet(const QString& CueSheetPath);
  void RescanItem(int32_t Index);
  // A file the folder search found: its folder shown, then added.
  void AddFoundFile(const QString& FileName);
  // The entry values of one file; false when the path cannot be stored.
  bool ReadEntry(const QString& fileName, bool losslessRule, TPlayItem& item);

  // --- adding's steps -------------------------------------------------------
  // "Done of Total" in the progress panel, written at most every 100 ms
  // (the first and the last always); shown while the caller handles the
  // window's messages.
  void ShowProgressCount(int64_t Done, int64_t Total);
  // Reads the files on worker threads and appends their rows in order to
  // the selected playlist, handling the window's messages meanwhile, until
  // all are added or stopped() answers true; gives the number of rows.
  // progressed(n): the first n paths are done.
  int32_t AddPathsInOrder(const QStringList& paths, const std::function<bool()>& stopped,
                          const std::function<void(int)>& progressed = {});
  // The files a folder search finds (masks, sorted, each folder once);
  // names that are not valid UTF-8 are logged.
  QStringList FindMusicFiles(const QString& folder);
  // The same search without handling messages: it ends (cut set) once
  // stopped returns true; progress, when given, shows each folder.
  QStringList FindMusicFiles(const QString& folder, const std::function<bool()>& stopped, bool& cut, QLabel* progress);
  // A command-line or handed-over path that adding takes: a folder, or a
  // file with an extension the folder search takes.  Any other is logged.
  bool AcceptsArgument(const QString& path);
  static QStringList MakeAbsolute(const QStringList& paths);

  void SavePpfPlaylist(const QString& FileName);
  void SaveM3UPlaylist(const QString& FileName, bool UTF8);
  void LoadPpfPlaylist(const QString& FileName);
  void LoadM3UPlaylist(const QString& FileName);

  // --- the loop scope ---------------------------------------------------------
  // A scope over the depth and the window's life; commandStopped is the
  // command's own stop.  Every loop that handles messages holds one.
  TMessageLoopScope MessageLoop(std::function<bool()> commandStopped = {});
  // Runs the hand-overs that waited for a loop to end.
  void RunPendingHandOvers();

 private:
  // Adding state: progress panel shown, button panels off.
  void EnterAddingState();
  void LeaveAddingState(const QString& statusSeparator);
  void SearchMusicFolder(const QString& folder);
  int32_t AppendAddResult(TAddResult& result);
  // "<what> n of N" in the progress panel's label.
  void ShowRowProgress(const QString& what, int done, int total);
  // A row loop goes on only while its playlist is still the selected one
  // and the window is open.
  bool StillWorkingOn(int32_t playlistIndex, const TPlayItemList* list, uint64_t generation) const;
  TLoopPlaylist LoopPlaylist() const;
  void WatchSelectedPlaylist(TMessageLoopScope& loop);
  void NewShuffleOrder();
  // The selected playlist is saved within a moment.
  void PlaylistChanged();
  void Log(const QString& text) const;
  void ProcessMessages() const;
  void ShowRowCount() const;

  TPlaylistStore& FPlaylistStore;
  TPlaybackControl& FPlayback;
  TTrackListView& FTrackList;
  const TWindowMessageGuard& FMessageGuard;
  THooks FHooks;
  TControls FControls{};  // none until Lend
  std::unique_ptr<TTagReader> FTagReader;
  bool FStopAddFiles = true;
  QString FLastDir;
  bool FMusicSearchRunning = false;
  bool FMusicSearchAborted = false;
  int FAddLoopDepth = 0;  // loops that handle messages while they run (TMessageLoopScope)
  THandOvers FHandOvers;
  QStringList FCommandLinePaths;  // waiting for the first paint
  // Set while FCommandLinePaths wait; after FAddLoopDepth, as it holds it.
  std::optional<TMessageLoopScope> FCommandLineWait;
  QElapsedTimer FProgressShown;
};
