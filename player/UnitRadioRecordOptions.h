#pragma once
// Where radio recordings go and the bitrate the encoders get; kept in the
// section "radiorecord" of settings.ini.

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class TRecordOptionsHost;

class TRadioRecordOptionsForm : public QDialog {
  Q_OBJECT
 public:
  // host: the main window's side; null for a window alone.
  TRadioRecordOptionsForm(QWidget* parent, TRecordOptionsHost* host);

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

 private:
  QString SettingsFile() const;
  TRecordOptionsHost* FHost;
};

extern TRadioRecordOptionsForm* RadioRecordOptionsForm;
