#pragma once
// Adding a station to a radio category.

#include <QDialog>

class TNewRadioForm : public QDialog {
  Q_OBJECT
 public:
  explicit TNewRadioForm(QWidget* parent = nullptr);
};

extern TNewRadioForm* NewRadioForm;
