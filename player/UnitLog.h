#pragma once
// The program's log window.

#include "player/UnitLogLines.h"

#include <QDialog>
#include <QPlainTextEdit>

class TLogForm : public QDialog {
  Q_OBJECT
 public:
  // Lines the window keeps.
  static constexpr int kLogHistoryLines = 10000;
  explicit TLogForm(QWidget* parent = nullptr);

  QPlainTextEdit* LogList;
  bool ESCCanClose = false;

  // A plain line, the window stays as it is.
  void AddLine(const QString& text);
  // "[date time] text", and the window is shown when hidden.
  void AddError(const QString& text);

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// Created at start-up as the fourth form; lives until the end.
extern TLogForm* LogForm;

