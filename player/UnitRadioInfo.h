#pragma once
// The details of the selected station, with its web page and stream link.

#include <QDialog>

class QLabel;
class QPushButton;
class TStationInfoHost;

class TRadioInfoForm : public QDialog {
  Q_OBJECT
 public:
  // host: the main window's side; null for a window alone.
  TRadioInfoForm(QWidget* parent, TStationInfoHost* host);

  QLabel* NameLabel;
  QLabel* WebLabel;
  QLabel* StreamLabel;
  QPushButton* Button1;  // "Close"

  void FormShow();
  void WebLabelClick();
  void StreamLabelClick();
  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TStationInfoHost* FHost;
};
