#pragma once
// Adding a station to a radio category.

#include <QDialog>

class QLineEdit;
class QPushButton;
class TNewRadioHost;

class TNewRadioForm : public QDialog {
  Q_OBJECT
 public:
  // host: the main window's side; null for a window alone.
  TNewRadioForm(QWidget* parent, TNewRadioHost* host);

  QLineEdit* NameEdit;
  QLineEdit* WebEdit;
  QLineEdit* StreamEdit;
  QPushButton* SaveBtn;
  QPushButton* CancelBtn;
  QString RadioCategory;
  bool Portable = false;

  void FormShow();
  void SaveBtnClick();
  void CancelBtnClick();
  void FormClose();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  TNewRadioHost* FHost;
};

extern TNewRadioForm* NewRadioForm;

// A station field the station file can hold: no ";" and no line break.
bool IsStationFieldText(const QString& text);
