#pragma once
// The main window's controls, made by BuildLayout (UnitMainLayout.cpp).  The
// window inherits them, as a form inherits its designer's controls, and
// lends them to the objects that drive them.

#include "player/UnitMainMenus.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStandardItemModel;
class QSystemTrayIcon;
class QTabWidget;
class QTreeView;
class QTreeWidget;
class QWidget;
class TElidedLabel;
class TOwnerDataModel;
class TPictureLabel;
class TSkinManager;
class TTrackBar;

struct TMainFormControls {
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
  // The skins of every window; made by SetSkinFolder at creation.
  TSkinManager* sSkinManager1 = nullptr;
};
