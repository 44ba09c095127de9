// How commands reach the main window: the hub message's codes and the log
// line each writes, and every menu item and button reaching its handler.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "QuietBoxes.h"
#include "player/UnitAbout.h"
#include "player/UnitEQ.h"
#include "player/UnitLog.h"
#include "player/UnitMainGlobals.h"
#include "player/UnitMainMenus.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitSettings.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTreeView>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

// Rows of 30 s of silence.
void AddRows(TMainFormFixture& f, int count) {
  // Each row gets its own copy of the long file, so the rows have different paths. The numbering
  // starts at 0 on every call, so a second call on the same fixture would use the same paths
  // again.
  TMainForm& form = f.Form();
  for (int i = 0; i < count; ++i) {
    const QString path = f.Install().Root() + QString("/music/%1.mp3").arg(i);
    CopyFile(MediaFolder() + "/long.mp3", path);
    auto e = std::make_unique<TPlayItem>();
    e->SetFullFileName(path);
    // Title and length are set by hand, so here neither is taken from the file's tags or its real
    // duration.
    e->SetTitle(QString("Title %1").arg(i));
    e->SetDurationStr("00:00:30.000");
    form.Playlists().Selected()->push_back(std::move(e));
  }
  // The rows went straight into the playlist's own list, so the views are told once, after the
  // last one.
  form.TrackList().RefreshTrackViews();
}

// Selection and current index are two separate states of a Qt view, so both are put on the row.
// ClearAndSelect drops what earlier steps had selected.
void SelectRow(QTreeView* view, int row) {
  view->selectionModel()->select(view->model()->index(row, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->setCurrentIndex(view->model()->index(row, 0));
}

// How many slots a signal of the object reaches.
// (QObject::receivers is protected: reached through a member pointer, which
// needs no cast of the object.)
struct TReceivers : QObject {
  static int Of(QObject* o, const char* signal) {
    // Naming the method through the derived class passes the access check, yet the pointer's type
    // belongs to QObject, which declares it. That is why it can be called on an object that is no
    // TReceivers.
    int (QObject::*receivers)(const char*) const = &TReceivers::receivers;
    return (o->*receivers)(signal);
  }
};

}  // namespace

// Each code writes its line to the log before it acts; a code the hub does
// not know writes nothing and does nothing.  The numbers are the message's
// own and stay.
TEST(Hub, EachCodeHasItsNumberAndWritesItsLogLineFirst) {
  TMainFormFixture f;
  const QByteArray text("Artist - Song");
  // The message carries only the address of these bytes, so text has to outlive every send in the
  // loop.
  const auto textParam = reinterpret_cast<LPARAM>(text.constData());
  const struct {
    // Code comes from the enum where it has a name, Number is written out by hand, so renumbering
    // the enum fails the comparison. A null Line means that nothing may be logged: this holds for
    // the numbers without a name here and also for RepaintStations.
    WPARAM Code;
    WPARAM Number;
    LPARAM Param;
    const char* Line;
  } codes[] = {
      {WPARAM(THubCode::ResetRadioDisplay), 0, 0, "Reset ui"},
      {1, 1, textParam, nullptr},
      {WPARAM(THubCode::BufferingProgress), 2, 42, "update progress"},
      {WPARAM(THubCode::StationName), 3, textParam, "update meta anme"},
      {WPARAM(THubCode::Bitrate), 4, textParam, "update bitrate"},
      {5, 5, textParam, nullptr},
      {6, 6, textParam, nullptr},
      {WPARAM(THubCode::StreamTitle), 7, textParam, "update meta"},
      {WPARAM(THubCode::ConnectionStatus), 8, textParam, "status update"},
      {WPARAM(THubCode::RepaintStations), 9, 0, nullptr},
      {WPARAM(THubCode::StopConnectionAnimation), 10, 0, "stop anim"},
      {WPARAM(THubCode::RadioLyric), 11, 0, "download lyric"},
      {12, 12, textParam, nullptr},
      {WPARAM(THubCode::PlayNextFile), 13, 0, "play next file"},
      {14, 14, textParam, nullptr},
      {1125, 1125, textParam, nullptr},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.Number);
    EXPECT_EQ(c.Code, c.Number);
    const QString caption = f.Form().windowTitle();
    const int before = int(f.LogLines().size());
    SendMessage(MainWindowHandle, WM_PLAYER_HUB, c.Code, c.Param);
    // Only the lines added by this send: with 5 lines before and 7 after, mid(5) gives the last 2.
    // This needs the message to be handled by the time SendMessage returns.
    const QStringList lines = f.LogLines().mid(before);
    if (c.Line) {
      ASSERT_FALSE(lines.isEmpty());
      // Only the first new line is compared, as the code may log more while it acts.
      EXPECT_EQ(lines.first(), QString(c.Line));
    } else {
      EXPECT_TRUE(lines.isEmpty()) << lines.join('|').toStdString();
      EXPECT_EQ(f.Form().windowTitle(), caption);
    }
  }
}

// The handler each item of the menus is made with, written out here apart
// from the table that makes them.
TEST(Menus, EveryItemIsMadeWithItsHandlerAndConnectedOnce) {
  using F = TMainForm;
  // Several names share a handler, as Play1 and TrayPlay1 do, so the map goes from name to
  // handler. GeneralSettings1 is left out because it has a window in place of a handler.
  const std::map<std::string, void (TMainForm::*)()> expected = {
      {"A3", &F::A3Click},           {"A4", &F::A4Click},
      {"s3", &F::s3Click},           {"L1", &F::L1Click},
      {"Exit1", &F::ExitClick},      {"Log1", &F::LogClick},
      {"Music1", &F::MusicViewClick}, {"Radio1", &F::RadioViewClick},
      {"HideQueueList1", &F::HideQueueListClick}, {"HideLeftPanel1", &F::HideLeftPanelClick},
      {"HideRightPanel1", &F::HideRightPanelClick}, {"Play1", &F::PlayBtnClick},
      {"Pause1", &F::PauseBtnClick}, {"Stop1", &F::StopCommand},
      {"Previous1", &F::PrevBtnClick}, {"Next1", &F::NextBtnClick},
      {"V1", &F::V1Click},           {"V2", &F::V2Click},
      {"J1", &F::J1Click},           {"Search1", &F::S2Click},
      {"C1", &F::C1Click},           {"R1", &F::R1Click},
      {"S4", &F::S4Click},           {"D1", &F::D1Click},
      {"R7", &F::R7Click},           {"Homepage1", &F::Homepage1Click},
      {"Morefreetools1", &F::Morefreetools1Click}, {"Contacttechnicalsupport1", &F::Contacttechnicalsupport1Click},
      {"About1", &F::AboutClick},    {"A2", &F::A2Click},
      {"o1", &F::o1Click},           {"R2", &F::R2Click},
      {"S7", &F::S7Click},           {"S8", &F::S8Click},
      {"F2", &F::F2Click},           {"F3", &F::F3Click},
      {"TrayPlay1", &F::PlayBtnClick}, {"TrayPause1", &F::PauseBtnClick},
      {"TrayStop1", &F::StopCommand}, {"TrayVolumeUp1", &F::V1Click},
      {"TrayVolumeDown1", &F::V2Click}, {"TrayExit1", &F::ExitClick},
      {"S6", &F::S6Click},           {"A5", &F::A5Click},
      {"A6", &F::A6Click},           {"R4", &F::R4Click},
      {"P8", &F::P8Click},           {"R5", &F::R5Click},
      {"C3", &F::C3Click},           {"AddFiles2", &F::A3Click},
      {"AddFolder2", &F::A4Click},   {"DeleteAll1", &F::C1Click},
      {"DeleteSelected1", &F::D1Click}, {"SavePlaylist1", &F::s3Click},
      {"LoadPlaylist1", &F::L1Click},
  };
  std::set<std::string> named;
  for (const TMenuItem& item : MainMenuItems()) {
    if (!item.Name) continue;
    named.insert(item.Name);
    if (std::string(item.Name) == "GeneralSettings1") {
      EXPECT_NE(item.Window, nullptr);  // shows the settings window: below
      continue;
    }
    const auto it = expected.find(item.Name);
    // This must stop the test, since the next line reads through the iterator.
    ASSERT_NE(it, expected.end()) << item.Name;
    EXPECT_TRUE(item.Handler == it->second) << item.Name;
  }
  // The loop showed that each name in the table is expected; equal sizes show that no expected
  // name is absent. The 1 is GeneralSettings1: 55 handlers and it make 56.
  EXPECT_EQ(named.size(), expected.size() + 1);

  TMainFormFixture f;
  // A menu listens to its items itself.
  QMenu plain;
  // The count on a plain menu item is measured instead of assumed. An item of the window must have
  // exactly one more: with none more it would do nothing, with two more one click would run two
  // slots.
  const int own = TReceivers::Of(plain.addAction("plain"), SIGNAL(triggered(bool)));
  int items = 0;
  for (QAction* a : f.Form().findChildren<QAction*>()) {
    // Actions without a name and those Qt makes for itself, such as a line edit's clear button,
    // are not from the table and would fail the lookup below.
    if (a->objectName().isEmpty() || a->objectName().startsWith("_q_")) continue;
    ++items;
    EXPECT_TRUE(named.count(a->objectName().toStdString())) << a->objectName().toStdString();
    EXPECT_EQ(TReceivers::Of(a, SIGNAL(triggered(bool))), own + 1) << a->objectName().toStdString();
  }
  // A second action with a known name would pass the lookup above; the count catches it.
  EXPECT_EQ(items, 56);
  EXPECT_EQ(MenuTableFaults(MainMenuItems(), f.Form().findChildren<QAction*>()), QStringList());
}

// What the window refuses to start with.
TEST(Menus, ATableWithAFaultIsNamedFault) {
  TestApp();
  // One good item, one entry without a name, which is no fault, one item with neither handler nor
  // window, and a repeated name.
  const std::vector<TMenuItem> items = {
      {"File", "A3", "Add Files", nullptr, &TMainForm::A3Click},
      {"File", nullptr},
      {"File", "A4", "Add Folder"},
      {"File", "A3", "Add Files again", nullptr, &TMainForm::A3Click},
  };
  // Declared before its actions, so it is destroyed after them. The other way round it would
  // delete its children, which live on the stack.
  QObject window;
  QAction a3(&window), stray(&window), own(&window), unnamed(&window);
  a3.setObjectName("A3");
  stray.setObjectName("Adds1");
  own.setObjectName("_q_qlineeditclearaction");
  // Faults of the table come first, in its order, then the actions it does not know. A4 has no
  // action here either, but only its missing handler is reported; the "_q_" action and the unnamed
  // one are passed over.
  EXPECT_EQ(MenuTableFaults(items, window.findChildren<QAction*>()),
            QStringList({"menu item A4 has no handler", "menu item A3 is in the table twice",
                         "menu item Adds1 is not in the menu table"}));
}

// Each item and button does what its handler does.
TEST(Menus, ItemsAndButtonsReachTheirHandlers) {
  // Declared before the fixture, so it is still there while the fixture is torn down.
  TQuietBoxes boxes;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  AddRows(f, 3);
  // A menu item by its name, or else the button.
  const auto press = [&](const char* name) {
    // Neither trigger() nor click() does anything on a disabled item, so such an item shows up in
    // the checks after the press. The ASSERT leaves only this lambda, not the test.
    if (QAction* a = f.Find<QAction>(name)) return a->trigger();
    QPushButton* b = f.Find<QPushButton>(name);
    ASSERT_NE(b, nullptr) << name;
    b->click();
  };
  const auto status = [&] { return MusicPlayer->PlayerStatus(); };
  auto* volume = f.Find<QSlider>("VolumeBar");
  auto* pages = f.Find<QTabWidget>("FuncPages");

  // The volume: up is towards the bar's top.
  for (const char* name : {"V1", "TrayVolumeUp1"}) {
    volume->setValue(50);
    press(name);
    EXPECT_EQ(volume->value(), 49) << name;
  }
  for (const char* name : {"V2", "TrayVolumeDown1"}) {
    volume->setValue(50);
    press(name);
    EXPECT_EQ(volume->value(), 51) << name;
  }
  // Radio goes first, so that the return to page 0 is a real change.
  press("Radio1");
  EXPECT_EQ(pages->currentIndex(), 1);
  press("Music1");
  EXPECT_EQ(pages->currentIndex(), 0);

  // Playing, pausing, stopping and stepping, from the menu, the tray and the buttons.
  for (const char* name : {"Play1", "TrayPlay1", "PlayBtn"}) {
    SCOPED_TRACE(name);
    // Without the stop, the second and third names would find the row already playing and prove
    // nothing.
    form.StopCommand();
    SelectRow(form.PlayList, 1);
    press(name);
    EXPECT_EQ(status(), psPlaying);
    EXPECT_EQ(form.TrackList().PlayingRow(), 1);
  }
  for (const char* name : {"Pause1", "TrayPause1", "PauseBtn"}) {
    SCOPED_TRACE(name);
    // The same item pauses and resumes. The loop starts with the row left playing above, and each
    // pass leaves it playing for the next name.
    press(name);
    EXPECT_EQ(status(), psPaused);
    press(name);
    EXPECT_EQ(status(), psPlaying);
  }
  for (const char* name : {"Next1", "NextBtn"}) {
    SCOPED_TRACE(name);
    form.StartRow(0);
    press(name);
    EXPECT_EQ(form.TrackList().PlayingRow(), 1);
  }
  for (const char* name : {"Previous1", "PrevBtn"}) {
    SCOPED_TRACE(name);
    form.StartRow(2);
    press(name);
    EXPECT_EQ(form.TrackList().PlayingRow(), 1);
  }
  for (const char* name : {"Stop1", "TrayStop1", "StopBtn"}) {
    SCOPED_TRACE(name);
    form.StartRow(0);
    // If nothing played, the check after the press would hold without the button doing anything.
    ASSERT_EQ(status(), psPlaying);
    press(name);
    EXPECT_NE(status(), psPlaying);
  }

  // The queue: add, play from it, remove and clear.
  SelectRow(form.PlayList, 2);
  press("A2");
  SelectRow(form.PlayList, 0);
  press("A2");
  ASSERT_EQ(form.QueueList->model()->rowCount(), 2);
  SelectRow(form.QueueList, 0);
  // Two entries are queued so that one is left after this press, and C3 then has something to
  // bring to 0.
  press("R5");
  EXPECT_EQ(form.QueueList->model()->rowCount(), 1);
  press("C3");
  EXPECT_EQ(form.QueueList->model()->rowCount(), 0);
  press("S4");
  // Only row 0 was selected before the press, so 3 selected rows, all that AddRows made, come from
  // it.
  EXPECT_EQ(form.PlayList->selectionModel()->selectedRows().size(), 3);

  // The panels.
  for (const char* name : {"HideQueueList1", "HideLeftPanel1", "HideRightPanel1"}) {
    SCOPED_TRACE(name);
    // One side is made a std::string because == on two char pointers would compare addresses, not
    // the text.
    QWidget* panel = f.Find<QWidget>(name == std::string("HideQueueList1") ? "QueueList"
                                     : name == std::string("HideLeftPanel1") ? "CategoryPages"
                                                                            : "LyricPanel");
    ASSERT_TRUE(panel->isVisible());
    press(name);
    EXPECT_FALSE(panel->isVisible());
    press(name);
    EXPECT_TRUE(panel->isVisible());
  }
  for (const char* name : {"LeftPanelBtn", "RightPanelBtn"}) {
    SCOPED_TRACE(name);
    QWidget* panel = f.Find<QWidget>(name == std::string("LeftPanelBtn") ? "CategoryPages" : "LyricPanel");
    // The panel is visible here because the loop above showed it again with its second press.
    press(name);
    EXPECT_FALSE(panel->isVisible());
    press(name);
    EXPECT_TRUE(panel->isVisible());
  }

  // The other windows.
  const struct {
    const char* Name;
    QWidget* Window;
  } windows[] = {{"Log1", &f.LogWindow()},         {"LogsBtn", &f.LogWindow()}, {"GeneralSettings1", &f.Settings()},
                 {"SettingsBtn", &f.Settings()}, {"EQBtn", &f.EQ()},          {"About1", AboutForm}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.Name);
    // Hidden first, as a window may be open already and two names can share one, as Log1 and
    // LogsBtn do.
    w.Window->hide();
    press(w.Name);
    EXPECT_TRUE(w.Window->isVisible());
    w.Window->hide();
  }
  // About1 is last in the list, so no earlier press meets a disabled window, and the buttons below
  // need it enabled again.
  form.Panels().EnableMainWindow(true);  // the About window disabled it

  // The buttons that open a pop-up.
  const struct {
    const char* Button;
    const char* Menu;
  } popups[] = {{"AddMenuBtn", "AddMenu"}, {"RemoveMenuBtn", "RemoveMenu"}, {"PlaylistMenuBtn", "PlaylistMenu"}};
  for (const auto& p : popups) {
    SCOPED_TRACE(p.Button);
    QMenu* menu = f.Find<QMenu>(p.Menu);
    press(p.Button);
    // The menu may open only after click() has returned, so its visibility is waited for.
    EXPECT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    menu->hide();
  }
}

// Both exits close the window.
TEST(Menus, ExitItemsClose) {
  for (const char* name : {"Exit1", "TrayExit1"}) {
    SCOPED_TRACE(name);
    // A new window for each name, since the first exit has closed the other.
    TMainFormFixture f;
    ASSERT_TRUE(f.Form().isVisible());
    f.Find<QAction>(name)->trigger();
    EXPECT_FALSE(f.Form().isVisible());
  }
}
