/*
 * Asks the user for texts, files and folders, each function by the same path: a handler set
 * through SetDialogHandler answers if there is one, otherwise a modal Qt dialog opens. Both ways
 * bring a cancelled dialog to the same result, so callers need not know which one answered.
 */
#include "player/UnitDialogs.h"

#include <QFileDialog>
#include <QInputDialog>

namespace {
TDialogHandler gHandler;

// The Qt dialog's filters of a "Name|*.a;*.b|Name|*.c" filter, in order.
QStringList QtFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  // Parts are taken in pairs, so "Name|*.a;*.b" becomes "Name (*.a *.b)"; a last name without a
  // pattern is left out.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
               QLatin1Char(')');
  return out;
}
}  // namespace

void SetDialogHandler(TDialogHandler handler) { gHandler = std::move(handler); }

QString InputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& offered) {
  if (gHandler) {
    const QStringList answer = gHandler({TDialogKind::InputQuery, caption, prompt, offered, QString()});
    // OK with an emptied field gives a list holding one empty text, which is not the empty list of
    // a cancel.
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

QString OpenFileDialog(QWidget* parent, const QString& filter) {
  if (gHandler) {
    const QStringList answer = gHandler({TDialogKind::OpenFile, QString(), QString(), QString(), filter});
    return answer.isEmpty() ? QString() : answer.first();
  }
  return QFileDialog::getOpenFileName(parent, QString(), QString(), QtFilters(filter).join(QStringLiteral(";;")));
}

QString SaveFileDialog(QWidget* parent, const QString& filter, int* filterIndex) {
  *filterIndex = 0;
  if (gHandler) {
    const QStringList answer = gHandler({TDialogKind::SaveFile, QString(), QString(), QString(), filter});
    // A handler may add the filter's number as a second text; without it value(1) is empty and the
    // index stays 0.
    if (answer.isEmpty()) return {};
    *filterIndex = answer.value(1).toInt();
    return answer.first();
  }
  const QStringList filters = QtFilters(filter);
  // Qt takes this as the filter to start with and writes the chosen one back.
  QString selected = filters.value(0);
  const QString name = QFileDialog::getSaveFileName(parent, QString(), QString(), filters.join(QStringLiteral(";;")),
                                                    &selected, QFileDialog::DontConfirmOverwrite);
  // The entry is found again by its text: the second filter has index 1 and gives 2. A text not in
  // the list gives -1 + 1 = 0, the same as no choice.
  if (!name.isEmpty()) *filterIndex = int(filters.indexOf(selected)) + 1;
  return name;
}
