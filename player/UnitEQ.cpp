/*
 * Runs the equaliser window: the constructor builds the controls, fills the preset list and
 * restores the saved settings. A change of any slider, by hand, by a preset or by loading, ends in
 * sTrackBar1Change, which tells the host to update. The host is optional; without one the window
 * still works, but nothing is applied, loaded from a profile or saved. The settings are written
 * when the dialog is done.
 */
#include "player/UnitEQ.h"

#include "player/UnitLogLines.h"
#include "player/UnitPlayerOptions.h"
#include "player/UnitPlaylistFiles.h"
#include "player/UnitSettingsKeys.h"
#include "player/UnitWindowHosts.h"
#include "player/UtilFuncs.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/IniFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

TEQForm* EQForm = nullptr;

using namespace SettingsKeys;

namespace {
// Reading stops after 1,048,576 bytes, so an oversized file cannot fill the memory.
constexpr qint64 kMaxPresetFileSize = 1 << 20;

// A file that cannot be opened reads as no lines: without "EQ.txt" the list stays empty, and a
// preset without its file becomes all zeros.
QStringList ReadLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return DecodeLines(f.read(kMaxPresetFileSize));
}
}  // namespace

TEQValuesArray ParseEQPreset(const QStringList& lines) {
  TEQValuesArray values{};
  if (lines.size() != TEQForm::kBandCount) return values;
  // One bad line voids the whole preset: bands already parsed are given up for zeros, so a preset
  // never comes out half read.
  for (int i = 0; i < TEQForm::kBandCount; ++i)
    if (!TryStrToInt(lines.at(i), values[size_t(i)])) return TEQValuesArray{};
  return values;
}

TEQForm::TEQForm(QWidget* parent, TEQHost* host) : QDialog(parent), FHost(host) {
  setObjectName(QStringLiteral("EQForm"));
  setWindowTitle(QStringLiteral("Equalizer"));

  auto* root = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  EnableEQBtn = new QCheckBox(QStringLiteral("Enable Equalizer"), this);
  EnableEQBtn->setObjectName(QStringLiteral("EnableEQBtn"));
  EnableEQBtn->setChecked(true);
  top->addWidget(EnableEQBtn);
  top->addStretch(1);
  top->addWidget(new QLabel(QStringLiteral("Presets"), this));
  EQPresetsList = new QComboBox(this);
  EQPresetsList->setObjectName(QStringLiteral("EQPresetsList"));
  top->addWidget(EQPresetsList);
  root->addLayout(top);

  sPanel1 = new QWidget(this);
  sPanel1->setObjectName(QStringLiteral("sPanel1"));
  auto* panel = new QVBoxLayout(sPanel1);
  auto* bands = new QHBoxLayout;
  for (int i = 0; i < kBandCount; ++i) {
    auto* s = new QSlider(Qt::Vertical, sPanel1);
    s->setObjectName(QStringLiteral("sTrackBar%1").arg(i + 1));
    s->setRange(-kSliderLimit, kSliderLimit);
    s->setTickPosition(QSlider::NoTicks);
    s->setInvertedAppearance(true);  // the minimum stands at the top
    s->setMinimumHeight(150);
    s->setToolTip(QStringLiteral("0"));
    // Connected before FormCreate runs, so values restored from the settings also set the hint and
    // reach the host, while the constructor is still running.
    connect(s, &QSlider::valueChanged, this, [this, s] { sTrackBar1Change(s); });
    sTrackBars[size_t(i)] = s;
    bands->addWidget(s);
  }
  panel->addLayout(bands);
  sLabel1 = new QLabel(QStringLiteral(
                           " 31       63        87       125      175     250      350     500       700      1K       1.4K  "
                           "   2K       2.8K      4K      5.6K      8K      11K     16K"),
                       sPanel1);
  sLabel1->setObjectName(QStringLiteral("sLabel1"));
  panel->addWidget(sLabel1);
  root->addWidget(sPanel1, 1);

  // clicked comes only from the user, not from setChecked, which is why LoadEQSettings calls the
  // handler itself.
  connect(EnableEQBtn, &QCheckBox::clicked, this, &TEQForm::EnableEQBtnClick);
  connect(EQPresetsList, &QComboBox::currentIndexChanged, this, &TEQForm::EQPresetsListChange);
  FormCreate();
}

TEQForm::~TEQForm() = default;

void TEQForm::FormCreate() {
  FEQFiles = std::make_unique<std::vector<TEQFile>>();
  const QString folder = AddTrailingBackslash(ProgramFolder());
  // A combo box makes the first item added its current one; blocked, this does not count as
  // choosing a preset.
  const QSignalBlocker quiet(EQPresetsList);
  for (const QString& name : ReadLines(folder + QStringLiteral("EQ.txt"))) {
    TEQFile preset;
    preset.FileName = folder + QStringLiteral("EQ/") + name + QStringLiteral(".txt");
    EQPresetsList->addItem(name);
    // A name that reaches out of the folder gets no file.
    if (!name.contains(u'/') && name != u"..") preset.EQValues = ParseEQPreset(ReadLines(preset.FileName));
    // Each name gets an entry, even one without a usable file, because the position in the box is
    // the index into this vector.
    FEQFiles->push_back(preset);
  }
  // Comes after the list is filled, since the stored preset number is checked against its count.
  LoadEQSettings();
}

QString TEQForm::SettingsFile() const {
  return FHost ? FHost->Options().ProfileFile(kSettingsFile) : QString();
}

void TEQForm::LoadEQSettings() {
  const TMemIniFile ini(SettingsFile());
  EnableEQBtn->setChecked(ini.ReadBool(kEq, kEnable, true));
  EnableEQBtnClick();
  {
    // The stored preset is shown, not applied: the sliders below hold the
    // values last used.
    const QSignalBlocker quiet(EQPresetsList);
    const int32_t preset = ini.ReadInteger(kEq, kPreset, 0);
    // With 3 presets a stored 5 selects nothing, as does the -1 saved when none was selected.
    EQPresetsList->setCurrentIndex(preset >= 0 && preset < EQPresetsList->count() ? preset : -1);
  }
  // Keys run from "1" to "18". The slider clamps a stored value to its range, and one equal to its
  // present value sends no signal.
  for (int i = 0; i < kBandCount; ++i)
    sTrackBars[size_t(i)]->setValue(ini.ReadInteger(kEq, QString::number(i + 1), 0));
}

void TEQForm::SaveEQSettings() {
  const QString path = SettingsFile();
  if (path.isEmpty()) return;
  TMemIniFile ini(path);
  ini.WriteBool(kEq, kEnable, EnableEQBtn->isChecked());
  ini.WriteInteger(kEq, kPreset, EQPresetsList->currentIndex());
  for (int i = 0; i < kBandCount; ++i) ini.WriteInteger(kEq, QString::number(i + 1), sTrackBars[size_t(i)]->value());
  if (!ini.UpdateFile()) LogLine(QStringLiteral("Unable to save settings: ") + path);
}

// The sign is turned: position -600 gives +6 dB, and the limits of 1500 give 15 dB either way. A
// band outside 0 to 17 has no gain.
float TEQForm::BandGain(int band) const {
  if (band < 0 || band >= kBandCount) return 0.0f;
  return float(-sTrackBars[size_t(band)]->value()) / 100.0f;
}

void TEQForm::sTrackBar1Change(QSlider* slider) {
  slider->setToolTip(QString::number(double(-slider->value()) / 100.0));
  if (FHost) FHost->UpdateEQ();
}

void TEQForm::EQPresetsListChange() {
  const int index = EQPresetsList->currentIndex();
  // The index is -1 when nothing is selected; the sliders then stay as they are.
  if (index < 0 || index >= int(FEQFiles->size())) return;
  const TEQValuesArray values = (*FEQFiles)[size_t(index)].EQValues;
  // Each slider that really moves calls the host's UpdateEQ, so one preset can cause up to 18
  // updates, the earlier ones with the bands only partly set.
  for (int i = 0; i < kBandCount; ++i) sTrackBars[size_t(i)]->setValue(values[size_t(i)]);
}

void TEQForm::EnableEQBtnClick() {
  const bool on = EnableEQBtn->isChecked();
  // Disabling the panel greys out the sliders but keeps their values, so switching on again brings
  // back the same curve.
  sPanel1->setEnabled(on);
  EQPresetsList->setEnabled(on);
  if (!FHost) return;
  if (on)
    FHost->EnableEQ();
  else
    FHost->DisableEQ();
}

void TEQForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!FHost) return;
  // Colours are fetched at every show, so a change in the main window's colours appears the next
  // time this one opens. Starting from the present palette leaves the other roles alone.
  QPalette own = palette();
  // Each colour with the text colour that goes with it.
  const QPalette main = FHost->WindowPalette();
  own.setColor(QPalette::Window, main.color(QPalette::Window));
  own.setColor(QPalette::WindowText, main.color(QPalette::WindowText));
  setPalette(own);
  QPalette list = EQPresetsList->palette();
  const QPalette mainList = FHost->ListPalette();
  list.setColor(QPalette::Base, mainList.color(QPalette::Base));
  list.setColor(QPalette::Text, mainList.color(QPalette::Text));
  EQPresetsList->setPalette(list);
}

void TEQForm::done(int result) {
  // QDialog's accept and reject both come through here, so the settings are saved whichever way
  // the dialog is closed.
  SaveEQSettings();
  QDialog::done(result);
}
