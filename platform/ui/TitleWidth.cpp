/*
 * Widens windows until their titles fit. One event filter on the application hands dialogs and
 * tool windows to FitWidthToTitle, which measures the title with TitleBarWidth. A window's first
 * minimum width is stored on it as a property, so each later fit starts from that.
 */
#include "platform/ui/TitleWidth.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

// The window's icon and its three buttons, with the gaps between them.
constexpr int kTitleBarRoom = 130;
// Title fonts are often a little larger than the application's.
constexpr int kTitleFontPercent = 115;
// The minimum width the window had of its own, kept for shorter titles.
constexpr char kOwnMinimum[] = "vvOwnMinimumWidth";

class TTitleFitter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((event->type() == QEvent::Show || event->type() == QEvent::WindowTitleChange) && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      const Qt::WindowType type = w->windowType();
      if (w->isWindow() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool) &&
          !qobject_cast<QMainWindow*>(w))
        FitWidthToTitle(w);
    }
    return QObject::eventFilter(watched, event);
  }
};

// Becomes null when the application deletes the fitter, so a later application object can get its
// own.
QPointer<TTitleFitter> gFitter;

}  // namespace

int TitleBarWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);
  // A title 200 pixels across gives 230 + 130 = 360.
  return QFontMetrics(font).horizontalAdvance(title) * kTitleFontPercent / 100 + kTitleBarRoom;
}

void FitWidthToTitle(QWidget* window) {
  if (!window) return;
  const bool fixed = window->minimumWidth() == window->maximumWidth();
  // Stored once only; a later call would take the widened minimum for the window's own.
  if (!window->property(kOwnMinimum).isValid()) window->setProperty(kOwnMinimum, window->minimumWidth());
  const int own = window->property(kOwnMinimum).toInt();
  const int room = window->screen()->availableGeometry().width() - 16;
  // With room 800, a title needing 900 gives 800, but an own minimum of 1000 stays 1000.
  const int wanted = std::max(own, std::min(TitleBarWidth(window->windowTitle()), room));
  if (fixed) {
    // Fixed windows only grow; a shorter title does not narrow them.
    if (window->width() < wanted) window->setFixedWidth(wanted);
  } else if (window->minimumWidth() != wanted) {
    window->setMinimumWidth(wanted);
  }
}

void KeepDialogTitlesWhole() {
  if (gFitter || !qApp) return;
  gFitter = new TTitleFitter(qApp);
  qApp->installEventFilter(gFitter);
}
