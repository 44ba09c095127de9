#pragma once
// The equaliser window: 18 band sliders, the on/off box and the presets
// shipped beside the program ("EQ.txt" names them, "EQ/<name>.txt" holds
// the 18 slider positions).

#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QWidget;
class TEQHost;

using TEQValuesArray = std::array<int32_t, 18>;  // slider positions, hundredths of a dB

struct TEQFile {
  QString FileName;  // full path of the preset file
  TEQValuesArray EQValues{};
};

// A preset file's 18 positions: all zeros unless it holds exactly 18 lines,
// each an integer.
TEQValuesArray ParseEQPreset(const QStringList& lines);

class TEQForm : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kBandCount = 18;
  static constexpr int kSliderLimit = 1500;

  // host: the main window's side; null for a window alone.
  TEQForm(QWidget* parent, TEQHost* host);
  ~TEQForm() override;

  std::array<QSlider*, kBandCount> sTrackBars{};  // sTrackBar1 to sTrackBar18
  QWidget* sPanel1 = nullptr;                      // holds the sliders
  QLabel* sLabel1 = nullptr;
  QCheckBox* EnableEQBtn = nullptr;
  QComboBox* EQPresetsList = nullptr;
  std::unique_ptr<std::vector<TEQFile>> FEQFiles;

  // The gain of band i in dB. The slider's top (its minimum position) is
  // the largest boost, as its hint shows.
  float BandGain(int band) const;

  void EnableEQBtnClick();
  void EQPresetsListChange();
  void sTrackBar1Change(QSlider* slider);

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void FormCreate();
  void LoadEQSettings();
  void SaveEQSettings();
  QString SettingsFile() const;
  TEQHost* FHost;
};

extern TEQForm* EQForm;
