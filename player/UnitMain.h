#pragma once
// Velvanne's main window: it owns the playlists, the engine and every object
// the program works with, and runs all list and playlist state on the main
// thread.

#include "player/UnitMainGlobals.h"
#include "player/UnitTagTypes.h"

#include <QMainWindow>
#include <QStringList>
#include <memory>
#include <vector>

class QLabel;
class QSlider;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QTreeView;
class QTreeWidget;
class QPushButton;
class QWidget;
class TLyricDownloader;
class TSubProcessLauncher;
class TLastFMToolLauncher;
class TTagWriter;
class TArtworkReader;

// One named playlist: one line of "playlists.dat".
class TPlaylistFile {
 public:
  QString Name;
  QString PlaylistFile;          // full path of the file with the entries and queue
  int32_t CurrentItemIndex = -1;  // row last started, -1 = none
};

// One station of the current radio category.
struct TRadioStation {
  QString Name;
  QByteArray URL;  // stored and passed as 8-bit text
  QString Web;
};

// The local file being played.
struct TCurrentItemInfo {
  QString FullFileName;
  int64_t DurationBass = 0;    // decoded length in bytes, as the engine reports it
  int32_t DurationAsSecInt = 0;  // whole seconds
  QString InfoStr;
};

enum class TPlaybackType { music, radio };

// Carries the dragged row of the track list.
class TMyDragObject {
 public:
  int32_t ItemIndex = -1;
};

using TPlayItemList = std::vector<std::unique_ptr<TPlayItem>>;
using TQueueList = std::vector<int32_t>;

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // --- shared state (main thread only) -----------------------------------
  std::vector<std::unique_ptr<TPlaylistFile>> FPlayListFiles;
  std::vector<std::unique_ptr<TPlayItemList>> FPlaylists;
  std::vector<std::unique_ptr<TQueueList>> FQueueLists;
  int32_t FSelectedPlaylistIndex = 0;
  int32_t FActivePlaylistIndex = -1;
  std::unique_ptr<std::vector<int32_t>> FShuffleIndexes;
  int32_t FShuffleIndex = -1;
  TPlaybackType FPlaybackType = TPlaybackType::music;
  TCurrentItemInfo FCurrentItemInfo;
  bool FStoppedByUser = false;
  std::unique_ptr<std::vector<TRadioStation>> FRadioStations;
  int32_t FCurrentRadioIndex = -1;
  int32_t FCategoryIndex = 0;
  QString FAppDataFolder;  // ends with the separator
  bool PortableMode = false;
  bool FStopAddFiles = true;
  QString FLastDir;
  QString FTitleLabel, FArtistLabel, FAlbumLabel;
  QString FSelfCaption;
  QString FLyricAlbumStr;
  QString FLastFMArtist, FLastFMSong;
  std::unique_ptr<QStringList> FTagFiles, FInfoFiles;
  QString ArtworkFileName;
  std::unique_ptr<TTagWriter> FTagWriter;
  std::unique_ptr<TArtworkReader> FArtworkReader;
  std::unique_ptr<TLyricDownloader> FLyricDownloader;
  std::unique_ptr<TLastFMToolLauncher> FLastFMToolLauncher;
  std::unique_ptr<TSubProcessLauncher> FWendrakeLauncher;
  QString FLamePath, FOggEncPath, FOpusEncPath, FFDKPath;
  HWND FWinHandle = 0;
  bool FFirstPageChange = true;
  QString FPlacementFile;  // "position5.ini"

  // --- controls ---------------------------------------------------------
  QTabWidget* FuncPages = nullptr;
  QTabWidget* CategoryPages = nullptr;
  QTreeView* PlayList = nullptr;
  QTreeView* PlaylistView = nullptr;
  QTreeWidget* RadiosView = nullptr;
  QTreeView* RadioList = nullptr;
  QSlider* PositionBar = nullptr;
  QSlider* VolumeBar = nullptr;
  QLabel* CoverImage = nullptr;
  QWidget* ProgressPanel = nullptr;
  QLabel* ProgressLabel = nullptr;
  QPushButton* AbortBtn = nullptr;
  QLabel* StatusPanel0 = nullptr;
  QLabel* StatusPanel1 = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;

  // --- life cycle ---------------------------------------------------------
  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  void AppInstancesCmdLineReceived(const QStringList& arguments);
  // Adds the paths to the selected playlist, then starts its last row.
  void RunAddLoop(const QStringList& paths, bool handOver);
  bool FormShown() const { return FShown; }

  // Steps owned by the playback, playlist, settings, adding and radio code.
  void LoadPlaylists();
  void SavePlaylists();
  void LoadPlayerSettings();
  void SavePlayerSettings();
  void CopyDefaultRadioCategories();
  void EnsureFavouritesFile();
  void LoadRadioStations();
  void GenerateShuffleList();
  bool AddFile(const QString& fileName);
  void PlayItem(int32_t row);
  void PlayItemUIUpdate();
  void StopCommand();
  void AbortCommand();
  void HandlePlaybackFromBassThread();
  void UpdateFilesStatus();
  int32_t PlayListRowCount() const;
  TPlayItemList* SelectedPlaylist() const;

  // Start-up and shutdown steps whose objects come with their own units.
  void CreateEngine();
  void DestroyEngine();
  void ReleaseAudioLibrary();
  void SetEngineNetworkOptions();
  void ApplyBufferSetting();
  void CreateTagReader();
  void DestroyTagReader();
  void SetSkinFolder(const QString& folder);
  void ActivatePipeServer();
  void ShutDownPipeServer();
  void StartUpdateCheckIfWanted();
  bool RadioThreadRunning() const;
  void EndRadioThread();
  void SelectTrackRow(int32_t row);
  void SelectStationRow(int32_t row);
  void SetTrackListColumnCaptions();
  static QStringList MakeAbsolute(const QStringList& paths);
  static QStringList DecodeRadiosText(const QByteArray& bytes);

  // The hub message from worker threads and sound callbacks.
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();
  void LoadBrandingInfo();
  void RestorePlacement();
  void SavePlacement();
  void Fatal(const QString& text, const QString& caption = QStringLiteral("Fatal Error"));
  void ProcessMessages();
  void PumpFor(int ms);

  bool FShown = false;
  bool FClosed = false;
  bool FDestroyed = false;
  int FAddLoopDepth = 0;
  std::vector<QStringList> FPendingHandOvers;
};

extern TMainForm* MainForm;

// The termination request of a fatal start-up error: the program ends with
// exit code 1 when its message loop next runs.
void TerminateApplication();
bool TerminationRequested();
