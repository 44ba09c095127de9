#pragma once
// The settings window.  The names of the profile's sections and keys are in
// UnitSettingsKeys.h.

#include "player/UnitSettingsKeys.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class TSettingsHost;

// Lower-case hexadecimal MD5 of the text's UTF-8 bytes.
QString HashLastFMPassword(const QString& password);
// The answer of the update check: -1 unless it is one line holding an
// integer.
int ParseVersionAnswer(const QByteArray& body);

class TSettingsForm : public QDialog {
  Q_OBJECT
 public:
  // host: the main window's side; null for a window alone.
  TSettingsForm(QWidget* parent, TSettingsHost* host);
  ~TSettingsForm() override;

  // The scrobbling account as loaded or saved.
  QString LastFMUser;
  QString LastFMHashedPass;

  QTabWidget* PageControl1 = nullptr;
  // General.
  QCheckBox* CheckUpdateBtn = nullptr;
  QPushButton* Button2 = nullptr;
  QComboBox* WindowTitleList = nullptr;
  QComboBox* PlaylistItemTextList = nullptr;
  // Playback.
  QCheckBox* PlayCursorBtn = nullptr;
  QCheckBox* PlayJumpBtn = nullptr;
  QSpinBox* BufferEdit = nullptr;
  // Cover.
  QCheckBox* LoadArtBtn = nullptr;
  QComboBox* CoverArtList = nullptr;
  // Lyric.
  QCheckBox* LyricBtn = nullptr;
  QCheckBox* ShowDownloadedLyrics = nullptr;
  QCheckBox* LogLyricFailBtn = nullptr;
  // Look.
  QComboBox* SkinsList = nullptr;
  QGroupBox* SkinColorsGroup = nullptr;
  QSlider* HueBar = nullptr;
  QSlider* SaturationBar = nullptr;
  QSlider* BrightnessBar = nullptr;
  QLabel* HueLabel = nullptr;
  QLabel* SaturationLabel = nullptr;
  QLabel* BrightnessLabel = nullptr;
  // Last.fm.
  QCheckBox* LastFMEnableBtn = nullptr;
  QLineEdit* LastFMUserEdit = nullptr;
  QLineEdit* LastFMPassEdit = nullptr;
  QPushButton* LastFMSaveBtn = nullptr;
  // Below the tabs.
  QPushButton* Button1 = nullptr;

  void LoadSettings();
  void SaveSettings();
  void LoadArtBtnClick();
  void SkinsListChange();
  void HueBarChange();
  void SaturationBarChange();
  void BrightnessBarChange();
  void PlaylistItemTextListChange();
  void BufferEditChange();
  void LastFMSaveBtnClick();
  // "Check now": fetches the home page's "version.txt".
  void Button2Click();
  bool UpdateCheckRunning() const { return FUpdateReply != nullptr; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Every way of closing (OK, the close box, Escape) ends here.
  void done(int result) override;

 private:
  void BuildLayout();
  void LoadSkinsList();
  // Copies the options other features follow into the options object.
  void PushOptions();
  void UpdateCheckerDone();
  QString ProfileFile(const QString& name) const;

  TSettingsHost* FHost;
  QNetworkAccessManager* FUpdateChecker = nullptr;
  QNetworkReply* FUpdateReply = nullptr;
};

extern TSettingsForm* SettingsForm;
