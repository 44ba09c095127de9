#include "player/UnitDialogs.h"

#include <QFileDialog>
#include <QInputDialog>

namespace {
TDialogHandler gHandler;
}

void SetDialogHandler(TDialogHandler handler) { gHandler = std::move(handler); }

QString InputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& offered) {
  if (gHandler) {
    const QStringList answer = gHandler({TDialogKind::InputQuery, caption, prompt, offered, QString()});
    return answer.isEmpty() ? offered : answer.first();
  }
  bool ok = false;
  const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, offered, &ok);
  return ok ? text : offered;
}

QStringList OpenFilesDialog(QWidget* parent, const QString& startFolder, const QString& filter) {
  if (gHandler) return gHandler({TDialogKind::OpenFiles, QString(), QString(), startFolder, filter});
  return QFileDialog::getOpenFileNames(parent, QString(), startFolder, filter);
}

QString SelectFolderDialog(QWidget* parent, const QString& startFolder) {
  if (gHandler) {
    const QStringList answer = gHandler({TDialogKind::SelectFolder, QString(), QString(), startFolder, QString()});
    return answer.isEmpty() ? QString() : answer.first();
  }
  return QFileDialog::getExistingDirectory(parent, QString(), startFolder);
}
