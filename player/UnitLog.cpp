/*
 * Shows the program's log in a read-only window. LogLine and LogError pass their text to the one
 * TLogForm, or drop it while LogForm is null. Plain lines leave the window's visibility alone,
 * while an error gets a time stamp and brings a hidden window up.
 */
#include "player/UnitLog.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QScrollBar>
#include <QVBoxLayout>

TLogForm* LogForm = nullptr;

TLogForm::TLogForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LogForm"));
  setWindowTitle(QStringLiteral("Log - ESC to close"));
  resize(635, 300);
  LogList = new QPlainTextEdit(this);
  LogList->setObjectName(QStringLiteral("LogList"));
  LogList->setReadOnly(true);
  LogList->setLineWrapMode(QPlainTextEdit::NoWrap);
  LogList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  LogList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The oldest lines go first: a long run must not fill the memory.
  LogList->setMaximumBlockCount(kLogHistoryLines);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(LogList);
}

void TLogForm::AddLine(const QString& text) {
  LogList->appendPlainText(text);
  // Jumps to the newest line even when the user had scrolled up.
  LogList->verticalScrollBar()->setValue(LogList->verticalScrollBar()->maximum());
}

void TLogForm::AddError(const QString& text) {
  const QString stamp = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
  AddLine(QStringLiteral("[") + stamp + QStringLiteral("] ") + text);
  if (!isVisible()) show();
}

void TLogForm::showEvent(QShowEvent* event) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  ESCCanClose = true;
  // Centres on the parent: with its centre at (800, 500), a 635 by 300 window moves to (483, 351).
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  QDialog::showEvent(event);
}

void TLogForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Handled here so that QDialog's own Escape handling, reject(), does not run.
    if (ESCCanClose) hide();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void LogLine(const QString& text) {
  if (LogForm) LogForm->AddLine(text);
}

void LogError(const QString& text) {
  if (LogForm) LogForm->AddError(text);
}
