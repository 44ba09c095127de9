#pragma once
// Where and how radio recordings are written.

#include <QDialog>

class TRadioRecordOptionsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TRadioRecordOptionsForm(QWidget* parent = nullptr);
};

extern TRadioRecordOptionsForm* RadioRecordOptionsForm;
