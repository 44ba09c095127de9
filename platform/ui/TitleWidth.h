#pragma once
// Dialogs wide enough for their title bars: the window manager draws the
// title in its own font beside its icon and buttons, and cuts it with "…"
// where the window is narrower.  Its font is not known here; the
// application's bold font with some room to spare stands in for it.

#include <QString>

class QWidget;

// Pixels across that a window needs for title to show whole.
int TitleBarWidth(const QString& title);

// Keeps window at least TitleBarWidth of its title wide, as far as its
// screen allows (a window of fixed width is widened, not made resizable).
void FitWidthToTitle(QWidget* window);

// From now on every dialog and tool window of the application (not a main
// window, whose title is what plays) is fitted when it is shown and when
// its title changes.
void KeepDialogTitlesWhole();
