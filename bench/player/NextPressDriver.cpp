// Loaded into the real program (LD_PRELOAD) by nextpress.sh: presses the
// window's Next button as a mouse does when a line "next SENT_NS" comes on
// the FIFO named by VV_PRESS_FIFO, and writes on standard error
//   press SENT_NS READ_NS STARTED_NS HANDLED_NS
// (CLOCK_MONOTONIC): when the line was written, read by the main thread,
// when the window's caption changed to another track (the engine plays it
// by then) and when the click's handling returned; STARTED_NS is 0 when no
// track started.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {
int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QWidget* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("MainForm")) return w;
  return nullptr;
}

class TPressDriver : public QObject {
 public:
  explicit TPressDriver(int fd) : FFd(fd), FNotifier(fd, QSocketNotifier::Read) {
    connect(&FNotifier, &QSocketNotifier::activated, this, [this] { ReadLines(); });
  }

 private:
  void ReadLines() {
    char chunk[256];
    const ssize_t n = read(FFd, chunk, sizeof chunk);
    if (n <= 0) return;
    FBuffer.append(chunk, n);
    qsizetype end;
    while ((end = FBuffer.indexOf('\n')) >= 0) {
      const QByteArray line = FBuffer.left(end).trimmed();
      FBuffer.remove(0, end + 1);
      if (line.startsWith("next ")) Press(line.mid(5).toLongLong());
    }
  }

  void Press(int64_t sentNs) {
    const int64_t readNs = NowNs();
    QWidget* window = MainWindow();
    auto* button = window ? window->findChild<QAbstractButton*>(QStringLiteral("NextBtn")) : nullptr;
    auto* list = window ? window->findChild<QAbstractItemView*>(QStringLiteral("PlayList")) : nullptr;
    if (!button || !list || !list->selectionModel()) {
      std::fprintf(stderr, "press: no Next button or track list\n");
      return;
    }
    // A start selects its row once the engine plays it (a stop or the
    // start's own deselection selects nothing).
    FStartedNs = 0;
    const QMetaObject::Connection selected =
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this](const QItemSelection& now) {
                  if (FStartedNs == 0 && !now.isEmpty()) FStartedNs = NowNs();
                });
    const QPointF at = QPointF(button->rect().center());
    const QPointF global = QPointF(button->mapToGlobal(at.toPoint()));
    QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &down);
    QApplication::sendEvent(button, &up);  // the click runs the command here
    disconnect(selected);
    std::fprintf(stderr, "press %lld %lld %lld %lld\n", static_cast<long long>(sentNs),
                 static_cast<long long>(readNs), static_cast<long long>(FStartedNs),
                 static_cast<long long>(NowNs()));
    std::fflush(stderr);
  }

  int FFd;
  QSocketNotifier FNotifier;
  QByteArray FBuffer;
  int64_t FStartedNs = 0;
};

void StartDriver() {
  const QByteArray fifo = qgetenv("VV_PRESS_FIFO");
  if (fifo.isEmpty()) return;
  // Read and write: the FIFO never reads as ended between the writer's
  // lines.
  const int fd = open(fifo.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror("VV_PRESS_FIFO");
    return;
  }
  auto* driver = new TPressDriver(fd);
  driver->setParent(QCoreApplication::instance());
}
}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
