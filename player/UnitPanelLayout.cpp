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

void TPanelLayout::Lend(const TControls& controls, THooks hooks) {
  FControls = controls;
  FHooks = std::move(hooks);
}

void TPanelLayout::SetPanelShown(QWidget* panel, QAction* item, QPushButton* button, bool hidden) {
  panel->setVisible(!hidden);
  // The splitter beside the panel goes and comes with it.
  auto* splitter = qobject_cast<QSplitter*>(panel->parentWidget());
  if (splitter) {
    const int i = splitter->indexOf(panel);
    splitter->handle(i == 0 ? 1 : i)->setVisible(!hidden);
  }
  item->setChecked(hidden);
  if (button) button->setChecked(hidden);
  FHooks.FormResize();
}

void TPanelLayout::HideQueueListClick() {
  SetPanelShown(FControls.QueueList, FControls.HideQueueList1, nullptr, !FControls.QueueList->isHidden());
}

void TPanelLayout::HideLeftPanelClick() {
  SetPanelShown(FControls.CategoryPages, FControls.HideLeftPanel1, FControls.LeftPanelBtn,
                !FControls.CategoryPages->isHidden());
}

void TPanelLayout::HideRightPanelClick() {
  SetPanelShown(FControls.LyricPanel, FControls.HideRightPanel1, FControls.RightPanelBtn,
                !FControls.LyricPanel->isHidden());
}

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

bool TPanelLayout::MainWindowEnabled() const { return FControls.Window->centralWidget()->isEnabled(); }

void TPanelLayout::FocusVolumeBar() {
  if (MainWindowEnabled() && FControls.Window->isVisible()) FControls.VolumeBar->setFocus();
}

void TPanelLayout::ReLayOut() {
  QMainWindow* window = FControls.Window;
  window->resize(window->width() + 1, window->height());
  window->resize(window->width() - 1, window->height());
}

void TPanelLayout::FuncPagesChange() {
  if (!FFirstPageChange) return;
  FFirstPageChange = false;
  ReLayOut();
}
