#pragma once
// The main window's panels: which side panels and lists are shown, which
// page, whether the window's own controls take input, and where the volume
// bar's focus goes.  The window owns one by value and lends it the
// controls; what it needs of the window comes through THooks.  Main thread
// only.

#include <QSet>
#include <functional>

class QAction;
class QMainWindow;
class QObject;
class QPushButton;
class QTabWidget;
class QWidget;

class TPanelLayout {
 public:
  struct THooks {
    // The window's lists are sized to what is shown now.
    std::function<void()> FormResize;
  };

  // A panel that hides, with its menu item and its button (none for the
  // queue list).
  struct TShown {
    QWidget* Panel = nullptr;
    QAction* Item = nullptr;
    QPushButton* Button = nullptr;
  };
  // The window's controls this drives; they outlive this object's use of them.
  struct TControls {
    QMainWindow* Window = nullptr;
    QWidget* VolumeBar = nullptr;
    QTabWidget* CategoryPages = nullptr;
    QTabWidget* FuncPages = nullptr;
    TShown QueueList;
    TShown LeftPanel;   // the category pages
    TShown RightPanel;  // the lyric panel
  };

  TPanelLayout() = default;
  TPanelLayout(const TPanelLayout&) = delete;
  TPanelLayout& operator=(const TPanelLayout&) = delete;

  void Lend(const TControls& controls, THooks hooks);

  // The queue list or a side panel, shown or hidden with the splitter
  // handle beside it, its menu item and button following.
  enum class TPanel { QueueList, LeftPanel, RightPanel };
  void SetPanelShown(TPanel panel, bool hidden);
  void HideQueueListClick();
  void HideLeftPanelClick();
  void HideRightPanelClick();
  void MusicViewClick();
  void RadioViewClick();
  // The window's own controls and menus; the windows it owns stay enabled.
  void EnableMainWindow(bool enable);
  bool MainWindowEnabled() const;
  // Gives the volume bar the focus while the window is enabled and shown,
  // so that the wheel sets the volume.
  void FocusVolumeBar();
  // Every control of the top bar and the progress panel gives the volume
  // bar the focus when the mouse enters it, so that the wheel sets the
  // volume.
  void FocusOnEnter(QObject* control) { FFocusOnEnter.insert(control); }
  bool FocusesOnEnter(QObject* watched) const { return FFocusOnEnter.contains(watched); }
  // Widens the window by one pixel and narrows it again (a layout pass).
  void ReLayOut();
  // The first change of the function pages lays the radio page out.
  void FuncPagesChange();
  // The first change of the function pages is still to come.
  bool FirstPageChangePending() const { return FFirstPageChange; }
  void SetFirstPageChangePending() { FFirstPageChange = true; }

 private:
  const TShown& Shown(TPanel panel) const;
  void Toggle(TPanel panel);

  TControls FControls;
  THooks FHooks;
  bool FFirstPageChange = true;
  QSet<QObject*> FFocusOnEnter;
};
