// Loaded into a real Quorrel process (LD_PRELOAD) by the companion tests:
// writes what its window shows, its title and the rows of "InfoList" as
// "field<TAB>value" lines, to $VIEWER_PROBE_OUT whenever that changes.
#include <QApplication>
#include <QFile>
#include <QSaveFile>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

namespace {
QByteArray Shown() {
  QByteArray out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* list = w->findChild<QTreeWidget*>(QStringLiteral("InfoList"));
    if (!list) continue;
    out += w->windowTitle().toUtf8() + '\n';
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      out += (list->topLevelItem(i)->text(0) + u'\t' + list->topLevelItem(i)->text(1)).toUtf8() + '\n';
  }
  return out;
}

void StartProbe() {
  const QString path = qEnvironmentVariable("VIEWER_PROBE_OUT");
  if (path.isEmpty()) return;
  auto* timer = new QTimer(qApp);
  auto* last = new QByteArray;
  QObject::connect(timer, &QTimer::timeout, [path, last] {
    const QByteArray now = Shown();
    if (now == *last) return;
    *last = now;
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(now) == now.size()) f.commit();
  });
  timer->start(50);
}
}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
