#pragma once
// The About window.

#include <QDialog>

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutForm(QWidget* parent = nullptr);
};

extern TAboutForm* AboutForm;
