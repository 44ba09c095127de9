#pragma once
// The equaliser window; its bands come with the equaliser.

#include <QDialog>

class TEQForm : public QDialog {
  Q_OBJECT
 public:
  explicit TEQForm(QWidget* parent = nullptr);
};

extern TEQForm* EQForm;
