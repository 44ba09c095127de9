#pragma once
// Velvanne's main window: a shell over the objects that own the program's
// state.  It keeps the handlers as entry points and inherits the controls,
// which it lends to the objects that drive them; all list and playlist
// state lives on the main thread.

#include "player/UnitAddCommands.h"
#include "player/UnitCompanions.h"
#include "player/UnitCoverPanel.h"
#include "player/UnitLyricsPanel.h"
#include "player/UnitMainControls.h"
#include "player/UnitMainHosts.h"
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
#include <QStringList>

class QMimeData;

class TMainForm : public QMainWindow, public TMainFormControls {
  Q_OBJECT
  // Made in this order and gone in the reverse one; an object may keep a
  // reference to one made after it only if it goes first.  BuildLayout and
  // FormCreate start what each needs of the window; FormDestroy stops the
  // timers and the engine, then the saver, then frees the rest.
  TPlayerOptions FOptions;  // read by every object below
  TLyricsPanel FLyricsPanel{FOptions};
  TCoverPanel FCoverPanel{FOptions};
  TCompanions FCompanions;  // the update check's thread ends with it
  TMainFormHosts FHosts{*this};
  TPanelLayout FPanels;
  // Called into by the radio thread until it is joined, so gone after it.
  TRadioDisplay FRadioDisplay{FPlayback, FPlayingDisplay, FRecording, FLyricsPanel, FPlaylistStore};
  // Lent the playback control before it is made and gone after it, as its
  // thread always went.
  TRadioControl FRadio;
  TPlaybackControl FPlayback;
  TPlayingDisplay FPlayingDisplay{FOptions, FPlayback, FCoverPanel, FLyricsPanel};
  HWND FWinHandle = 0;  // the hub's messages come to WndProc by it
  TFormMessages FMessages;
  TPlaylistStore FPlaylistStore;  // its saver's thread ends with it
  TTrackListView FTrackList{FOptions, FPlaylistStore, FPlayback};
  TAddCommands FAdding;          // over the store, the playback and the track list
  TRecordingControl FRecording;  // FormClose shuts it down right after Stop

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // The objects, for the other windows, the wiring and the tests.
  TPlayerOptions& Options() { return FOptions; }  // edited by the settings window
  const TPlayerOptions& Options() const { return FOptions; }
  TLyricsPanel& Lyrics() { return FLyricsPanel; }  // the lyric downloader reports to it
  TCoverPanel& Cover() { return FCoverPanel; }     // the cover reader reports to it
  TCompanions& Companions() { return FCompanions; }
  TMainFormHosts& Hosts() { return FHosts; }  // handed to each window the shell makes
  TPanelLayout& Panels() { return FPanels; }
  TRadioDisplay& RadioDisplay() { return FRadioDisplay; }
  TRadioControl& Radio() { return FRadio; }
  const TRadioControl& Radio() const { return FRadio; }
  TPlaybackControl& Playback() { return FPlayback; }
  const TPlaybackControl& Playback() const { return FPlayback; }
  TPlayingDisplay& PlayingDisplay() { return FPlayingDisplay; }
  TFormMessages& Messages() { return FMessages; }  // the window's stage, pump and filters
  TPlaylistStore& Playlists() { return FPlaylistStore; }
  const TPlaylistStore& Playlists() const { return FPlaylistStore; }
  TTrackListView& TrackList() { return FTrackList; }
  const TTrackListView& TrackList() const { return FTrackList; }
  TAddCommands& Adding() { return FAdding; }  // also the scope of every pumping loop
  const TAddCommands& Adding() const { return FAdding; }
  TRecordingControl& Recording() { return FRecording; }
  const TRecordingControl& Recording() const { return FRecording; }

  // --- life cycle and the window ------------------------------------------
  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  void AppInstancesCmdLineReceived(const QStringList& arguments);
  // The hub message from worker threads and sound callbacks.
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
  void Log(const QString& s);  // a plain line in the log window
  void FormResize();
  void Splitter2Moved();
  void HideQueueListClick();
  void HideLeftPanelClick();
  void HideRightPanelClick();
  void MusicViewClick();
  void RadioViewClick();
  void LogClick();
  void AboutClick();
  void ExitClick();

 signals:
  void FirstPainted();  // the first exposure has been painted and shown
  void Closing();       // nothing is to be handed to the window any more
  void Closed();        // the closing steps are done

 public:
  // --- playlists, the track list and the queue ------------------------------
  void LoadPlaylists();
  void SavePlaylists();
  void SavePlaylistIndex();
  static QString NewPlaylistFileName();
  // The selected playlist changed in a way the window shows: saved within
  // a moment, several changes at once.
  void PlaylistChanged();
  void AddPlaylistBtnClick();
  void RemovePlaylistBtnClick();
  void RenamePlaylistBtnClick();
  void PlaylistViewClick();
  void PlaylistViewCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index);
  void PlaylistViewResize();
  void JumpToCurrentItem();
  void PlayListDblClick();
  void PlayListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index);
  void ChangePlaylistColumnNames();
  void ScrollToItem(int32_t ItemIndex);
  bool PlayListStartDrag();  // false when no row is selected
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
  bool AddFile(const QString& fileName);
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
  void GenerateShuffleList();
  void PlayItem(int32_t row);
  void PlayItemUIUpdate();
  void StartRow(int32_t row);  // PlayItem, then PlayItemUIUpdate
  void StopCommand();
  void HandlePlaybackFromBassThread();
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

  // --- settings, skins and the equaliser -----------------------------------
  void LoadPlayerSettings();
  void SavePlayerSettings();
  void UpdateEQ();  // the equaliser window's sliders to the engine's bands
  void EnableEQ();
  void DisableEQ();
  void SetSkinActive(bool active);  // the views' text colours follow

  // --- companion programs, pipe broadcasts and the update check ----------
  void F2Click();
  void F3Click();
  void PipeServerPipeConnect(TPipeComponent* Sender, uint32_t Pipe);
  void FormActivate();
  void LastFMLaunchTimerTimer();
  void LaunchScrobbler();
  void UpdateThreadExecute();  // builds the address of "version.txt" and starts its download
  void UpdateCheckerDoneStream(const QByteArray& Stream);
  void Homepage1Click();
  void Morefreetools1Click();
  void Contacttechnicalsupport1Click();

  // --- cover art and lyrics -------------------------------------------------
  void ShowCover(const QString& picture);
  void NextArtworkBtnClick();
  void PrevArtworkBtnClick();
  static QString CreateLyricFileName(const QString& Title, const QString& Artist, const QString& Album);
  void UpdateLyricBoxWidth() { FLyricsPanel.UpdateLyricBoxWidth(); }
  void LyricSearchBtnClick();
  void LyricTitleEditKeyDown(int key);
  void ReloadLyricTitleBtnClick();
  void LyricPanelResize();
  void LyricListMouseEnter();
  void LyricListMouseLeave();

  // --- radio stations, radio playback and recording ---------------------------
  void PlayRadio(const QByteArray& URL);
  void RadioResetUI();
  void StopRadio();
  void PauseRadio();
  void ResumeRadio();
  void SetRadioVolume(int32_t Volume);
  void StopRadioRecording();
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
  void RecordRadioBtnClick();
  void StopRadioRecordBtnClick();
  void RadioRecordingOptionsBtnClick();
  void RadioRecordOutputFolderBtnClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildLayout();  // the controls, menus and pop-ups (UnitMainLayout.cpp)
  void CreateEngine();
  void SetSkinFolder(const QString& folder);
  void LoadBrandingInfo();
  void Fatal(const QString& text, const QString& caption = QStringLiteral("Fatal Error"));
};

extern TMainForm* MainForm;
