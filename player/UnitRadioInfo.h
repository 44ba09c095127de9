#pragma once
// The details of the selected station, with its web page and stream link.

#include <QDialog>

class QLabel;
class QPushButton;

class TRadioInfoForm : public QDialog {
  Q_OBJECT
 public:
  explicit TRadioInfoForm(QWidget* parent = nullptr);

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
};
