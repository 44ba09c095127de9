#pragma once
// The About window: application name, version and rights line from the
// branding file.

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutForm(QWidget* parent = nullptr);

  QLabel* AppIcon;
  QLabel* LabelAppName;
  QLabel* LabelVersion;
  QLabel* LabelCopyRight;
  QLabel* LabelWarning;
  QPushButton* CloseBtn;

 protected:
  void hideEvent(QHideEvent* event) override;
};

extern TAboutForm* AboutForm;
