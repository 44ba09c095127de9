// The main window's panels and pages, its input switched off and on, and
// the volume bar's focus.
#include "player/UnitPanelLayout.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>

// Until this runs the pointers in FControls are null, and the other methods use them without a
// test, apart from a panel's button.
void TPanelLayout::Lend(const TControls& controls, THooks hooks) {
  FControls = controls;
  FHooks = std::move(hooks);
}

const TPanelLayout::TShown& TPanelLayout::Shown(TPanel panel) const {
  switch (panel) {
    case TPanel::QueueList: return FControls.QueueList;
    case TPanel::LeftPanel: return FControls.LeftPanel;
    case TPanel::RightPanel: break;
  }
  return FControls.RightPanel;
}

void TPanelLayout::SetPanelShown(TPanel panel, bool hidden) {
  const TShown& shown = Shown(panel);
  shown.Panel->setVisible(!hidden);
  // The splitter beside the panel goes and comes with it.
  auto* splitter = qobject_cast<QSplitter*>(shown.Panel->parentWidget());
  if (splitter) {
    const int i = splitter->indexOf(shown.Panel);
    // QSplitter puts handle i in front of widget i, and handle 0 is not a usable one. A panel at
    // index 2 therefore takes handle 2, while the first panel, index 0, takes handle 1 on its far
    // side.
    splitter->handle(i == 0 ? 1 : i)->setVisible(!hidden);
  }
  // The menu item and the button are checked while the panel is hidden, not while it is shown.
  shown.Item->setChecked(hidden);
  if (shown.Button) shown.Button->setChecked(hidden);
  // Comes last, so that the lists are sized with the panel and its handle already switched.
  FHooks.FormResize();
}

// isHidden() asks for the panel's own flag, so the toggle also works while the window itself is
// not visible. A shown panel gives false, which passes hidden = true.
void TPanelLayout::Toggle(TPanel panel) { SetPanelShown(panel, !Shown(panel).Panel->isHidden()); }

void TPanelLayout::HideQueueListClick() { Toggle(TPanel::QueueList); }

void TPanelLayout::HideLeftPanelClick() { Toggle(TPanel::LeftPanel); }

void TPanelLayout::HideRightPanelClick() { Toggle(TPanel::RightPanel); }

void TPanelLayout::MusicViewClick() {
  FControls.CategoryPages->setCurrentIndex(0);
  FControls.FuncPages->setCurrentIndex(0);
}

void TPanelLayout::RadioViewClick() {
  FControls.CategoryPages->setCurrentIndex(1);
  FControls.FuncPages->setCurrentIndex(1);
}

void TPanelLayout::EnableMainWindow(bool enable) {
  QMainWindow* window = FControls.Window;
  // Disabling the QMainWindow itself would disable the windows it owns too
  // (log, About, search), which must stay usable meanwhile.
  window->centralWidget()->setEnabled(enable);
  window->menuBar()->setEnabled(enable);
  window->statusBar()->setEnabled(enable);
}

// The central widget answers for the menu and status bars too, because EnableMainWindow switches
// the three together.
bool TPanelLayout::MainWindowEnabled() const { return FControls.Window->centralWidget()->isEnabled(); }

void TPanelLayout::FocusVolumeBar() {
  if (MainWindowEnabled() && FControls.Window->isVisible()) FControls.VolumeBar->setFocus();
}

void TPanelLayout::ReLayOut() {
  QMainWindow* window = FControls.Window;
  // The two steps cancel out: a width of 800 becomes 801, then 800 again.
  window->resize(window->width() + 1, window->height());
  window->resize(window->width() - 1, window->height());
}

void TPanelLayout::FuncPagesChange() {
  if (!FFirstPageChange) return;
  // Cleared before ReLayOut, so a page change arriving during the resizes returns at once.
  // SetFirstPageChangePending arms it again.
  FFirstPageChange = false;
  ReLayOut();
}
