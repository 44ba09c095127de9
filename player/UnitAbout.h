#pragma once
// The About window: application name, version and rights line from the
// branding file.

#include <QDialog>

class QLabel;
class QPushButton;
class TAboutHost;

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  // host: the main window's side; null for a window alone.
  TAboutForm(QWidget* parent, TAboutHost* host);

  QLabel* AppIcon;
  QLabel* LabelAppName;
  QLabel* LabelVersion;
  QLabel* LabelCopyRight;
  QLabel* LabelWarning;
  QPushButton* CloseBtn;

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  TAboutHost* FHost;
};

extern TAboutForm* AboutForm;
