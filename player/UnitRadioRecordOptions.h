#pragma once
// Where radio recordings go and the bitrate the encoders get; kept in the
// section "radiorecord" of settings.ini.

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

class TRadioRecordOptionsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TRadioRecordOptionsForm(QWidget* parent = nullptr);

  QLineEdit* RecordSaveEdit;
  QComboBox* BitrateList;
  QPushButton* Button1;  // "Open"
  QPushButton* Button2;  // "Close"

  void FormCreate();
  void FormClose();
  void LoadRecordOptions();
  void SaveRecordOptions();
  // documents folder + application title + separator
  static QString DefaultRecordFolder();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

extern TRadioRecordOptionsForm* RadioRecordOptionsForm;
