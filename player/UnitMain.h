#pragma once
// Velvanne's main window: a shell over the objects that own the program's
// state, made in the order they are declared.  It keeps the handlers as
// entry points and the controls as members lent to the objects that drive
// them; all list and playlist state lives on the main thread.

#include "player/UnitAddCommands.h"
#include "player/UnitCompanions.h"
#include "player/UnitCoverPanel.h"
#include "player/UnitLyricsPanel.h"
#include "player/UnitMainHosts.h"
#include "player/UnitMainMenus.h"
#include "player/UnitMainMessages.h"
#include "player/UnitMainViews.h"
#include "player/UnitPanelLayout.h"
#include "player/UnitPlaybackControl.h"
#include "player/UnitPlayerOptions.h"
#include "player/UnitPlayingDisplay.h"
#include "player/UnitPlaylistStore.h"
#include "player/UnitRadioControl.h"
#include "player/UnitRadioDisplay.h"
#include "player/UnitRecordingControl.h"
#include "player/UnitTrackListView.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <vector>

class QAction;
class QComboBox;
class QLineEdit;
class QListWidget;
class QMimeData;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStandardItemModel;
class QSystemTrayIcon;
class QTabWidget;
class QTreeView;
class QTreeWidget;
class TSkinManager;

class TMainForm : public QMainWindow {
  Q_OBJECT
  // First made, last gone: every object below may read it.
  TPlayerOptions FOptions;
  TLyricsPanel FLyricsPanel{FOptions};
  TCoverPanel FCoverPanel{FOptions};
  // Its launchers, lists and pipe server are made by FormCreate and go in
  // FormDestroy; the update check's thread ends with it.
  TCompanions FCompanions;
  // What the other windows are given to reach the main window by.
  TMainFormHosts FHosts{*this};
  // Which panels and pages show, the window's input and the volume bar's
  // focus; BuildLayout lends it the controls.
  TPanelLayout FPanels;

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // The options the settings window edits, and the profile's paths.
  TPlayerOptions& Options() { return FOptions; }
  const TPlayerOptions& Options() const { return FOptions; }
  // The lyric panel: what the lyric downloader reports to.
  TLyricsPanel& Lyrics() { return FLyricsPanel; }
  // The cover box: what the cover reader reports to.
  TCoverPanel& Cover() { return FCoverPanel; }
  // The companion programs, the pipe server and the update check.
  TCompanions& Companions() { return FCompanions; }
  // Handed to each window the main block or the form makes.
  TMainFormHosts& Hosts() { return FHosts; }
  // The side panels, the pages, the window's input and the volume bar's focus.
  TPanelLayout& Panels() { return FPanels; }
  // Adding, re-scan, the exchange files and the loop scope of every loop
  // that handles messages.
  TAddCommands& Adding() { return FAdding; }
  const TAddCommands& Adding() const { return FAdding; }
  // The stations, the connection and its thread, and the watch.
  TRadioControl& Radio() { return FRadio; }
  const TRadioControl& Radio() const { return FRadio; }
  // What the window shows of the playing station, hub code by hub code.
  TRadioDisplay& RadioDisplay() { return FRadioDisplay; }

  // --- controls ---------------------------------------------------------
  // Top bar.
  QWidget* TopBarPnl = nullptr;
  QPushButton* PlayBtn = nullptr;
  QPushButton* StopBtn = nullptr;
  QPushButton* PauseBtn = nullptr;
  QPushButton* PrevBtn = nullptr;
  QPushButton* NextBtn = nullptr;
  QWidget* InfoPanel = nullptr;
  QLabel* TitleLabel = nullptr;
  TElidedLabel* InfoLabel = nullptr;
  QComboBox* PlaybackOrderList = nullptr;
  QPushButton* EQBtn = nullptr;
  QPushButton* SearchBtn = nullptr;
  QPushButton* SettingsBtn = nullptr;
  QPushButton* LogsBtn = nullptr;
  TTrackBar* VolumeBar = nullptr;
  QWidget* sPanel5 = nullptr;  // holds the position bar and label
  TTrackBar* PositionBar = nullptr;
  QLabel* PositionLabel = nullptr;
  // Left: playlists and radio categories.
  QSplitter* PanelSplitter = nullptr;  // category pages | function pages | lyric panel
  QTabWidget* CategoryPages = nullptr;
  QWidget* PlaylistListPanel = nullptr;
  QPushButton* AddPlaylistBtn = nullptr;
  QPushButton* RemovePlaylistBtn = nullptr;
  QPushButton* RenamePlaylistBtn = nullptr;
  QTreeView* PlaylistView = nullptr;
  QStandardItemModel* PlaylistViewItems = nullptr;
  QTreeWidget* RadiosView = nullptr;
  // Centre: track list, queue, radio page.
  QTabWidget* FuncPages = nullptr;
  QSplitter* QueueSplitter = nullptr;
  QTreeView* PlayList = nullptr;
  TOwnerDataModel* PlayListItems = nullptr;
  QTreeView* QueueList = nullptr;
  TOwnerDataModel* QueueListItems = nullptr;
  QWidget* ShortcutPanel = nullptr;
  QPushButton* LeftPanelBtn = nullptr;
  QPushButton* AddMenuBtn = nullptr;
  QPushButton* RemoveMenuBtn = nullptr;
  QPushButton* SearchMenuBtn = nullptr;
  QPushButton* PlaylistMenuBtn = nullptr;
  QPushButton* RightPanelBtn = nullptr;
  QWidget* RadioRecordPanel = nullptr;
  QComboBox* RadioRecordFormatList = nullptr;
  QComboBox* RadioRecordModeList = nullptr;
  QPushButton* RecordRadioBtn = nullptr;
  QPushButton* StopRadioRecordBtn = nullptr;
  QPushButton* RadioRecordingOptionsBtn = nullptr;
  QPushButton* RadioRecordOutputFolderBtn = nullptr;
  QTreeView* RadioList = nullptr;
  TOwnerDataModel* RadioListItems = nullptr;
  QProgressBar* RadioConnectionBar = nullptr;
  // Right: lyric and cover.
  QWidget* LyricPanel = nullptr;
  QComboBox* LyricSourceList = nullptr;
  QLineEdit* LyricTitleEdit = nullptr;
  QLineEdit* LyricArtistEdit = nullptr;
  QPushButton* ReloadLyricTitleBtn = nullptr;
  QPushButton* LyricSearchBtn = nullptr;
  QListWidget* LyricList = nullptr;
  TElidedLabel* LyricStatusLabel = nullptr;
  QWidget* CoverPanel = nullptr;
  TPictureLabel* CoverImage = nullptr;
  QPushButton* PrevArtworkBtn = nullptr;
  QPushButton* NextArtworkBtn = nullptr;
  TElidedLabel* CoverArtInfoLabel = nullptr;
  // Bottom.
  QWidget* ProgressPanel = nullptr;
  TElidedLabel* ProgressLabel = nullptr;
  QLabel* ProgressCountLabel = nullptr;  // "n of N" of a running command
  QPushButton* AbortBtn = nullptr;
  TElidedLabel* StatusPanel0 = nullptr;
  QLabel* StatusPanel1 = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  // Menus and their items (object names as the handlers call them).
  TPopupMenus Menus;
  QAction* HideQueueList1 = nullptr;
  QAction* HideLeftPanel1 = nullptr;
  QAction* HideRightPanel1 = nullptr;

  // --- life cycle ---------------------------------------------------------
  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  void AppInstancesCmdLineReceived(const QStringList& arguments);

 signals:
  // The window's first exposure has been painted and shown.
  void FirstPainted();
  // The window starts closing: nothing is to be handed to it any more.
  void Closing();
  // The closing steps are done.
  void Closed();

 public:

  // Steps owned by the playback, playlist, settings, adding and radio code.
  void LoadPlaylists();
  void SavePlaylists();
  void LoadPlayerSettings();
  void SavePlayerSettings();
  void GenerateShuffleList();
  bool AddFile(const QString& fileName);
  void PlayItem(int32_t row);
  void PlayItemUIUpdate();
  void StopCommand();
  void HandlePlaybackFromBassThread();

  // --- window shell ------------------------------------------------------
  // A plain line in the log window.
  void Log(const QString& s);
  void FormResize();
  void Splitter2Moved();
  // The window's pending messages, unless it is gone; and so for ms.
  void ProcessMessages();
  void PumpFor(int ms);
  // Whether the window runs, shows, closes or is gone.
  const TWindowMessageGuard& MessageGuard() const { return FMessageGuard; }
  // An event filter that calls into the form: deleted before any of it goes.
  void AddFormFilter(QObject* filter) { FFormFilters.emplace_back(filter); }
  void HideQueueListClick();
  void HideLeftPanelClick();
  void HideRightPanelClick();
  void MusicViewClick();
  void RadioViewClick();
  void LogClick();
  void AboutClick();
  void ExitClick();

  // --- playlist store ---------------------------------------------------
  void SavePlaylistIndex();
  static QString NewPlaylistFileName();
  void AddPlaylistBtnClick();
  void RemovePlaylistBtnClick();
  void RenamePlaylistBtnClick();
  void PlaylistViewClick();
  void PlaylistViewCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index);
  void PlaylistViewResize();
  // The playlists, their files and the selected one.
  TPlaylistStore& Playlists() { return FPlaylistStore; }
  const TPlaylistStore& Playlists() const { return FPlaylistStore; }
  // The selected playlist changed in a way the window shows (rows, their
  // order, the queue, a counter): saved within a moment, several changes
  // at once.
  void PlaylistChanged();

  // --- track list and queue views -----------------------------------------
  // Row data, drawing and the drag of the track list and the queue list.
  TTrackListView& TrackList() { return FTrackList; }
  const TTrackListView& TrackList() const { return FTrackList; }
  void JumpToCurrentItem();
  void PlayListDblClick();

  // --- track list and queue commands, exchange files, search ----------------
  void PlayListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index);
  void ChangePlaylistColumnNames();
  void ScrollToItem(int32_t ItemIndex);
  // Starts dragging the first selected row; false when none is selected.
  bool PlayListStartDrag();
  bool PlayListDragOver(const QMimeData* data) const;
  void PlayListDragDrop(const QPoint& pos);
  void A2Click();
  void o1Click();
  void R2Click();
  void S7Click();
  void S8Click();
  void C1Click();
  void D1Click();
  void S4Click();
  void J1Click();
  void P8Click();
  void QueueListDblClick();
  void R5Click();
  void C3Click();
  void S2Click();
  void s3Click();
  void L1Click();
  void PlaylistMenuBtnClick();

  // --- adding files -------------------------------------------------------
  void AddCueSheet(const QString& CueSheetPath);
  int32_t GetMediaDuration(const QString& FileName);
  void RescanItem(int32_t Index);
  void A3Click();
  void A4Click();
  void AbortBtnClick();
  void MusicSearchFindFile(const QString& FileName);
  void MusicSearchProgress();
  void DragDropDrop(const QStringList& paths);
  void R1Click();
  void R7Click();

  // --- local playback ----------------------------------------------------
  // The engine, the shuffle order, the timers and what plays.
  TPlaybackControl& Playback() { return FPlayback; }
  const TPlaybackControl& Playback() const { return FPlayback; }
  // The title label and caption of what plays, and the stopped display.
  TPlayingDisplay& PlayingDisplay() { return FPlayingDisplay; }

  void PlayBtnClick();
  void PauseBtnClick();
  void NextBtnClick();
  void PrevBtnClick();
  void PlaybackOrderListChange();
  void PositionBarMouseDown(const QPoint& pos);
  void PositionTimerTimer();
  void ProgressTimerTimer();
  void LabelScrollTimerTimer();
  void VolumeBarChange();
  void VolumeBarMouseDown(const QPoint& pos);
  void V1Click();
  void V2Click();
  void FormMouseWheelUp();
  void FormMouseWheelDown();
  void StartRow(int32_t row);  // PlayItem, then PlayItemUIUpdate

  // Radio operations the playback commands call.
  void StopRadio();
  void PauseRadio();
  void ResumeRadio();
  void SetRadioVolume(int32_t Volume);
  // The recording control's stop, as the playback and radio code call it.
  void StopRadioRecording();

  // --- settings, skins and the equaliser -----------------------------------
  // The skins of every window; made by SetSkinFolder at creation.
  TSkinManager* sSkinManager1 = nullptr;
  // The equaliser window's sliders to the engine's bands.
  void UpdateEQ();
  void EnableEQ();
  void DisableEQ();
  // Skin manager on or off; the views' text colours follow.
  void SetSkinActive(bool active);
  // --- companion programs, pipe broadcasts and the update check ----------
  void F2Click();
  void F3Click();
  void PipeServerPipeConnect(TPipeComponent* Sender, uint32_t Pipe);
  void FormActivate();
  void LastFMLaunchTimerTimer();
  void LaunchScrobbler();
  // Builds the address of "version.txt" and starts its download.
  void UpdateThreadExecute();
  void UpdateCheckerDoneStream(const QByteArray& Stream);
  void Homepage1Click();
  void Morefreetools1Click();
  void Contacttechnicalsupport1Click();
  // --- cover art -----------------------------------------------------------
  void ShowCover(const QString& picture);
  void NextArtworkBtnClick();
  void PrevArtworkBtnClick();

  // The hub message from worker threads and sound callbacks.
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);

  // --- radio recording ---------------------------------------------------
  // The recording, its encoders and files; the panel's controls are lent.
  TRecordingControl& Recording() { return FRecording; }
  const TRecordingControl& Recording() const { return FRecording; }
  void RecordRadioBtnClick();
  void StopRadioRecordBtnClick();
  void RadioRecordingOptionsBtnClick();
  void RadioRecordOutputFolderBtnClick();

  // --- radio stations and radio playback -----------------------------------
  void RadiosViewClick();
  void RadioListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index);
  void RadiosViewCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index);
  void RadiosViewResize();
  void RadioListDblClick();
  void RadioListMouseEnter();
  void RadioListMouseLeave();
  void S6Click();  // "Station info"
  void A5Click();  // "Add to favourites"
  void A6Click();  // "Add a radio"
  void R4Click();  // "Remove selected"

  void PlayRadio(const QByteArray& URL);
  void RadioResetUI();

 private:
  // The radio's title, caption and status; made before the radio control,
  // which calls into it until its thread is joined, and gone after it.
  TRadioDisplay FRadioDisplay{FPlayback, FPlayingDisplay, FRecording, FLyricsPanel, FPlaylistStore};
  // Lent the playback control before it is made, and gone after it, as
  // its thread always went; ConnectRadio lends it the radio page's lists
  // and bar, FormCreate makes its station list, the close ends its thread
  // and FormDestroy frees the stations.
  TRadioControl FRadio;

 public:

  // --- lyrics --------------------------------------------------------------
  static QString CreateLyricFileName(const QString& Title, const QString& Artist, const QString& Album);
  void UpdateLyricBoxWidth() { FLyricsPanel.UpdateLyricBoxWidth(); }
  void LyricSearchBtnClick();
  void LyricTitleEditKeyDown(int key);
  void ReloadLyricTitleBtnClick();
  void LyricPanelResize();
  void LyricListMouseEnter();
  void LyricListMouseLeave();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Start-up and shutdown steps whose objects come with their own units.
  void CreateEngine();
  void SetSkinFolder(const QString& folder);
  // The controls, menus and pop-ups (UnitMainLayout.cpp builds them).
  void BuildLayout();
  // Built empty with the form; BuildLayout makes its timers and lends it
  // the position bar and label, FormCreate makes the engine, FormDestroy
  // switches the timers off and frees the engine before the sound layer.
  TPlaybackControl FPlayback;
  // The title and caption of what plays; ConnectPlayback lends it the controls.
  TPlayingDisplay FPlayingDisplay{FOptions, FPlayback, FCoverPanel, FLyricsPanel};
  void LoadBrandingInfo();
  void Fatal(const QString& text, const QString& caption = QStringLiteral("Fatal Error"));

  // The window's message handle: the hub's messages come to WndProc by it.
  HWND FWinHandle = 0;
  TWindowMessageGuard FMessageGuard;
  // Its saver's thread starts with the form; FormDestroy closes it right
  // after the engine goes, and the saver's thread ends with the form.
  TPlaylistStore FPlaylistStore;
  // Over the store and the playback control, so made after both and gone
  // before them; ConnectTrackList lends it the lists.
  TTrackListView FTrackList{FOptions, FPlaylistStore, FPlayback};
  // Over the store, the playback control and the track list, so made after
  // them and gone before them; ConnectCommands lends it the progress panel
  // and the panels an add turns off.
  TAddCommands FAdding;
  // ConnectRecording lends it the panel's controls; FormClose shuts it
  // down right after the Stop command.
  TRecordingControl FRecording;
  // Event filters that call into the form: deleted before any of it goes, as
  // the widgets they watch still get events while Qt deletes the children.
  std::vector<QPointer<QObject>> FFormFilters;
};

extern TMainForm* MainForm;
