#pragma once
// Adding a station to a radio category.

#include <QDialog>

class QLineEdit;
class QPushButton;

class TNewRadioForm : public QDialog {
  Q_OBJECT
 public:
  explicit TNewRadioForm(QWidget* parent = nullptr);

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
};

extern TNewRadioForm* NewRadioForm;

// A station field the station file can hold: no ";" and no line break.
bool IsStationFieldText(const QString& text);
