// The main window's shell: controls, menus, toggles, log and About.
#include "MainFormFixture.h"
#include "player/UnitAbout.h"
#include "player/UnitLog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeView>
#include <gtest/gtest.h>

// Checks the main window from outside, by finding its controls and menu items by name and
// comparing their texts, sizes, states and visibility. Each test builds its own window through the
// fixture, so toggles and log lines do not carry over. The later tests trigger menu actions or
// click buttons and then check that the panels, page controls, log window and About window follow,
// and that menu item and button stay in step.
TEST(MainWindow, ControlsCarryTheirNamesAndHints) {
  TMainFormFixture f;
  const struct {
    const char* name;
    const char* hint;
  } buttons[] = {{"PlayBtn", "Play"},
                 {"StopBtn", "Stop"},
                 {"PauseBtn", "Pause"},
                 {"PrevBtn", "Previous"},
                 {"NextBtn", "Next"},
                 {"EQBtn", "Equalizer Settings"},
                 {"SearchBtn", "Search"},
                 {"SettingsBtn", "Settings"},
                 {"LogsBtn", "Logs"},
                 {"AddMenuBtn", "Add files menu"},
                 {"RemoveMenuBtn", "Remove tracks menu"},
                 {"SearchMenuBtn", "Search in playlist"},
                 {"PlaylistMenuBtn", "Playlist menu"},
                 {"AddPlaylistBtn", "Add a new playlist"},
                 {"RemovePlaylistBtn", "Remove selected playlist"},
                 {"RenamePlaylistBtn", "Rename selected playlist"}};
  for (const auto& b : buttons) {
    // Looked up by object name, and the ASSERT below stops the test before a missing button is
    // dereferenced for its hint.
    auto* w = f.Find<QPushButton>(b.name);
    ASSERT_NE(w, nullptr) << b.name;
    EXPECT_EQ(w->toolTip(), QString(b.hint)) << b.name;
  }
  for (const char* name : {"PlayBtn", "StopBtn", "PauseBtn", "PrevBtn", "NextBtn"})
    EXPECT_EQ(f.Find<QPushButton>(name)->size(), QSize(50, 52)) << name;
  for (const char* name : {"TopBarPnl", "InfoPanel", "TitleLabel", "InfoLabel", "PlaybackOrderList", "VolumeBar",
                           "PositionBar", "PositionLabel", "CategoryPages", "PlaylistView", "RadiosView", "FuncPages",
                           "PlayList", "QueueList", "ShortcutPanel", "LeftPanelBtn", "RightPanelBtn", "RadioList",
                           "RadioRecordPanel", "RadioConnectionBar", "LyricPanel", "CoverImage", "CoverArtInfoLabel",
                           "ProgressPanel", "ProgressLabel", "AbortBtn", "PlaylistListPanel"})
    EXPECT_NE(f.Find<QWidget>(name), nullptr) << name;
  EXPECT_EQ(f.Find<QLabel>("PositionLabel")->text(), QString("00:00:00/00:00:00/00:00:00"));
  EXPECT_EQ(f.Find<QWidget>("TopBarPnl")->height(), 80);
  EXPECT_FALSE(f.Find<QWidget>("ProgressPanel")->isVisible());
  // isVisibleTo asks whether the bar would show if the form were shown, so the answer does not
  // hinge on the form being on screen.
  EXPECT_FALSE(f.Find<QWidget>("RadioConnectionBar")->isVisibleTo(&f.Form()));
  auto* order = f.Find<QComboBox>("PlaybackOrderList");
  // An ASSERT, since the item at index 2 is read next and would be an empty text in a shorter
  // list.
  ASSERT_EQ(order->count(), 4);
  EXPECT_EQ(order->itemText(2), QString("Repeat Track"));
  EXPECT_EQ(order->currentText(), QString("Normal"));  // the settings' default
  EXPECT_EQ(f.Form().StatusPanel1->text(), QString("100%"));
}

TEST(MainWindow, MenuItemsHaveTheirShortcuts) {
  TMainFormFixture f;
  const struct {
    const char* text;
    const char* keys;
  } items[] = {{"Add Files", "Ctrl+Shift+A"},    {"Add Folder", "Ctrl+Shift+F"},
               {"Music", "Ctrl+1"},              {"Radio", "Ctrl+2"},
               {"Play", "Ctrl+P"},               {"Pause", "Ctrl+Space"},
               {"Stop", "Ctrl+S"},               {"Previous", "Ctrl+Left"},
               {"Next", "Ctrl+Right"},           {"Volume Up", "Ctrl+Up"},
               {"Volume Down", "Ctrl+Down"},     {"Jump to current song", "Ctrl+J"},
               {"Search", "F3"},                 {"Clear", "Shift+Del"},
               {"Select All", "Ctrl+A"},         {"Delete Selected", "Del"},
               {"Add to queue", "Ctrl+Q"}};
  for (const auto& item : items) {
    bool found = false;
    // Several actions may share a text, so those without a shortcut are passed over and each one
    // with a shortcut has to match. The flag catches the case where none was left to compare.
    for (QAction* a : f.Form().findChildren<QAction*>()) {
      if (a->text() != QString(item.text) || a->shortcut().isEmpty()) continue;
      found = true;
      EXPECT_EQ(a->shortcut(), QKeySequence(QString(item.keys))) << item.text;
    }
    EXPECT_TRUE(found) << item.text;
  }
  // This action is found by its object name, not its text. It must exist but stay hidden.
  auto* tagEditor = f.Form().findChild<QAction*>("F2");
  ASSERT_NE(tagEditor, nullptr);
  EXPECT_FALSE(tagEditor->isVisible());
}

TEST(MainWindow, PanelTogglesHideThePanelWithItsSplitterAndMarkTheItem) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  auto* queueSplitter = f.Find<QSplitter>("QueueSplitter");
  ASSERT_TRUE(form.QueueList->isVisible());
  form.HideQueueList1->trigger();
  EXPECT_FALSE(form.QueueList->isVisible());
  EXPECT_TRUE(form.HideQueueList1->isChecked());
  // Handle 1 is the one in front of the splitter's second widget. It has to go with the panel, or
  // a bar that can be dragged would remain with nothing beside it.
  EXPECT_FALSE(queueSplitter->handle(1)->isVisible());
  form.HideQueueList1->trigger();
  EXPECT_TRUE(form.QueueList->isVisible());
  EXPECT_FALSE(form.HideQueueList1->isChecked());
  EXPECT_TRUE(queueSplitter->handle(1)->isVisible());

  // The left panel's button stays down while the panel is hidden; clicking
  // it brings the panel back and releases it.
  form.HideLeftPanel1->trigger();
  EXPECT_FALSE(form.CategoryPages->isVisible());
  EXPECT_TRUE(form.LeftPanelBtn->isChecked());
  EXPECT_FALSE(form.PanelSplitter->handle(1)->isVisible());
  form.LeftPanelBtn->click();
  EXPECT_TRUE(form.CategoryPages->isVisible());
  EXPECT_FALSE(form.LeftPanelBtn->isChecked());
  EXPECT_FALSE(form.HideLeftPanel1->isChecked());

  // The other direction for the right panel: the button hides it and the menu item has to follow.
  form.RightPanelBtn->click();
  EXPECT_FALSE(form.LyricPanel->isVisible());
  EXPECT_TRUE(form.HideRightPanel1->isChecked());
  EXPECT_TRUE(form.RightPanelBtn->isChecked());
}

TEST(MainWindow, ViewSwitchesSetBothPageControls) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  // Noted before the switch, because changing to the radio pages must not resize the window.
  const int width = form.width();
  form.findChild<QAction*>("Radio1")->trigger();
  EXPECT_EQ(form.FuncPages->currentIndex(), 1);
  EXPECT_EQ(form.CategoryPages->currentIndex(), 1);
  // A first page change must not be left pending after the switch, so the flag is read once both
  // page controls have moved.
  EXPECT_FALSE(form.Panels().FirstPageChangePending());
  EXPECT_EQ(form.width(), width);
  form.findChild<QAction*>("Music1")->trigger();
  EXPECT_EQ(form.FuncPages->currentIndex(), 0);
  EXPECT_EQ(form.CategoryPages->currentIndex(), 0);
}

TEST(MainWindow, EscapeClosesTheLogOnlyAfterItWasShown) {
  TMainFormFixture f;
  TLogForm& log = f.LogWindow();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Shown directly and not through the menu action, which would set ESCCanClose; this way Escape
  // can be tried while the flag is off.
  log.setVisible(true);
  log.ESCCanClose = false;  // as while a removal runs
  QApplication::sendEvent(&log, &esc);
  EXPECT_TRUE(log.isVisible());
  log.hide();

  // A plain line only fills the log; the window stays hidden until the user opens it or an error
  // arrives.
  f.Form().Log("plain line");
  EXPECT_FALSE(log.isVisible());
  f.Form().findChild<QAction*>("Log1")->trigger();
  EXPECT_TRUE(log.isVisible());
  EXPECT_TRUE(log.ESCCanClose);
  QApplication::sendEvent(&log, &esc);
  EXPECT_FALSE(log.isVisible());

  // An error brings the log up by itself, with no menu action.
  LogError("went wrong");
  EXPECT_TRUE(log.isVisible());
  const QStringList lines = f.LogLines();
  // Two lines in all, so opening and closing the window logs nothing. The ASSERT guards the
  // indexing below: the plain line is stored as given, while the error gets a prefix in brackets.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QString("plain line"));
  EXPECT_TRUE(lines[1].startsWith("[")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith("] went wrong")) << lines[1].toStdString();
}

TEST(MainWindow, AboutWindowKeepsTheMainWindowFromInput) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  // trigger returns while the About window is still open, so it does not block in an event loop of
  // its own and the checks can go on.
  form.findChild<QAction*>("About1")->trigger();
  ASSERT_TRUE(AboutForm->isVisible());
  EXPECT_FALSE(form.Panels().MainWindowEnabled());
  EXPECT_FALSE(form.PlayList->isEnabled());
  // The main window is disabled as a whole; the About window must not be disabled with it, or its
  // Close button could not be clicked.
  EXPECT_TRUE(AboutForm->isEnabled());
  EXPECT_TRUE(AboutForm->CloseBtn->isEnabled());
  EXPECT_EQ(AboutForm->LabelAppName->text(), QString("Velvanne"));
  EXPECT_EQ(AboutForm->LabelVersion->text(), QString("Version 1.0.0"));
  EXPECT_TRUE(AboutForm->LabelCopyRight->text().contains("The Velvanne developers"));
  EXPECT_EQ(AboutForm->size(), QSize(419, 231));
  // Closing has to give input back to the main window, otherwise it would stay dead after About is
  // gone.
  AboutForm->CloseBtn->click();
  EXPECT_FALSE(AboutForm->isVisible());
  EXPECT_TRUE(form.Panels().MainWindowEnabled());
}
