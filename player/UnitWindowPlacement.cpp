/*
 * Stores the main window's place and size in an ini section and brings them back onto a screen
 * that exists now. RestorePlacement clamps the stored numbers first and then calls FitToScreen,
 * which also reckons with the window frame. Sizes and positions are those of the client area,
 * without the frame, in both saving and restoring.
 */
#include "player/UnitWindowPlacement.h"

#include "player/UnitSettingsKeys.h"
#include "platform/ui/IniFiles.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <climits>

namespace {
// The window frame's extent on each side; before the window manager has
// framed the window, room for a usual title bar and border.
QMargins FrameMargins(const QWidget* window) {
  // frameGeometry includes the frame and geometry does not: a frame starting at x = 100 around a
  // client area at 104 gives a left margin of 4. All four margins are 0 while there is no frame
  // yet.
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  const QMargins known(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                       frame.bottom() - client.bottom());
  if (!known.isNull()) return known;
  const int border = 4;
  return QMargins(border, border + window->style()->pixelMetric(QStyle::PM_TitleBarHeight), border, border);
}
}  // namespace

void RestorePlacement(QWidget& window, const QString& placementFile) {
  TMemIniFile ini(placementFile);
  CheckProfileIni(ini);
  const QString s = QStringLiteral("MainForm");
  const QScreen* screen = window.screen();
  if (!ini.SectionExists(s)) {
    // Centred on the screen, as far as it fits.
    if (screen) {
      const QRect area = screen->availableGeometry();
      const QSize size = window.size().boundedTo(area.size());
      window.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    FitToScreen(window);
    return;
  }
  // The stored numbers may be any 32-bit values: the far edges are worked
  // out in 64 bits, and the window is clamped to the screen before it is
  // placed.
  const int64_t w = ini.ReadInteger(s, QStringLiteral("Width"), window.width());
  const int64_t h = ini.ReadInteger(s, QStringLiteral("Height"), window.height());
  const int64_t left = ini.ReadInteger(s, QStringLiteral("Left"), window.x());
  const int64_t top = ini.ReadInteger(s, QStringLiteral("Top"), window.y());
  // With a width or height of 100 or less the stored position is dropped too, and only FitToScreen
  // acts.
  if (w > 100 && h > 100) {
    // The screen that holds the stored centre, else the window's own.
    auto toInt = [](int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    if (const QScreen* at = QGuiApplication::screenAt(QPoint(toInt(left + w / 2), toInt(top + h / 2)))) screen = at;
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), window.size());
    const int64_t cw = std::min<int64_t>(w, area.width());
    const int64_t ch = std::min<int64_t>(h, area.height());
    // On a 1920 wide area starting at 0, a window 800 wide stored at 5000 lands at 1120. Since cw
    // and ch never exceed the area, the upper limit is not below the lower one, as std::clamp
    // requires.
    window.setGeometry(int(std::clamp<int64_t>(left, area.left(), int64_t(area.left()) + area.width() - cw)),
                       int(std::clamp<int64_t>(top, area.top(), int64_t(area.top()) + area.height() - ch)), int(cw), int(ch));
  }
  FitToScreen(window);
  // Maximising comes last, so that the fitted place is what the window returns to afterwards.
  if (ini.ReadInteger(s, QStringLiteral("WindowState"), 0) == 2) window.setWindowState(Qt::WindowMaximized);
}

void FitToScreen(QWidget& window) {
  // A centre outside every screen gives null, and the window's own screen is used.
  const QScreen* screen = QGuiApplication::screenAt(window.geometry().center());
  if (!screen) screen = window.screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QMargins frame = FrameMargins(&window);
  const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
  // The minimum is applied after the limit, so it wins when the screen is too small for both.
  const QSize size = window.size().boundedTo(room).expandedTo(window.minimumSizeHint().expandedTo(window.minimumSize()));
  QRect outer(window.geometry().topLeft() - QPoint(frame.left(), frame.top()),
              size.grownBy(frame));
  // Left and top are corrected last and so take priority: a frame 2000 wide on a 1920 area first
  // moves to -80, then back to 0, and runs over on the right instead.
  if (outer.right() > area.right()) outer.moveRight(area.right());
  if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
  if (outer.left() < area.left()) outer.moveLeft(area.left());
  if (outer.top() < area.top()) outer.moveTop(area.top());
  window.setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size));
}

void SavePlacement(const QWidget& window, const QString& placementFile, const QString& appDataFolder) {
  if (appDataFolder.isEmpty() || !QFileInfo(appDataFolder).isDir()) return;
  TMemIniFile ini(placementFile);
  const QString s = QStringLiteral("MainForm");
  // For a maximised window the normal geometry is its place before maximising, so the full-screen
  // size is not stored as its own.
  QRect g = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
  // Never more than the screen holds.
  if (const QScreen* screen = window.screen()) g.setSize(g.size().boundedTo(screen->availableGeometry().size()));
  ini.WriteInteger(s, QStringLiteral("Left"), g.x());
  ini.WriteInteger(s, QStringLiteral("Top"), g.y());
  ini.WriteInteger(s, QStringLiteral("Width"), g.width());
  ini.WriteInteger(s, QStringLiteral("Height"), g.height());
  // RestorePlacement maximises for 2 only; any other number means a normal window.
  ini.WriteInteger(s, QStringLiteral("WindowState"), window.isMaximized() ? 2 : 0);
  ini.UpdateFile();
}
