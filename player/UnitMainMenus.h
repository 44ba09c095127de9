#pragma once
// The main window's menu items, each made from one row of one table that
// names its handler: an item cannot lose its handler to a misspelt name.

#include <QList>
#include <QStringList>
#include <vector>

class QAction;
class QMenu;
class TMainForm;

// The pop-up menus the table fills, children of the window, under the
// object names the table calls them by.
struct TPopupMenus {
  QMenu* PlayListMenu = nullptr;   // over the track list
  QMenu* TrayMenu = nullptr;       // of the tray icon
  QMenu* RadioListMenu = nullptr;  // over the station list
  QMenu* QueuelistMenu = nullptr;  // over the queue
  QMenu* AddMenu = nullptr;        // below the add button
  QMenu* RemoveMenu = nullptr;     // below the remove button
  QMenu* PlaylistMenu = nullptr;   // below the playlist button
};

struct TMenuItem {
  const char* Menu;   // the menu bar's title ("File") or the pop-up's object name ("TrayMenu")
  const char* Name;   // the item's object name; nullptr for a separator
  const char* Text = nullptr;
  const char* Keys = nullptr;                // the shortcut in portable text
  void (TMainForm::*Handler)() = nullptr;    // what the item does ...
  void (*Window)() = nullptr;                // ... or which other window it shows
  QAction* TMainForm::*Field = nullptr;      // the form's member that keeps the item
};

// Every item of the menu bar and the pop-ups, in the order they are shown.
const std::vector<TMenuItem>& MainMenuItems();

// What is wrong with a table against the named actions a window holds: an
// item without a handler, a name twice, a named action the table does not
// make.  Empty when nothing is.
QStringList MenuTableFaults(const std::vector<TMenuItem>& items, const QList<QAction*>& actions);
