/*
 * Lets the user edit the folder and bitrate for radio recordings and keeps both in the profile's
 * settings.ini. The values are loaded as the constructor ends and saved whenever the window
 * closes; in between, the two input fields are the form's only copy. Without a host there is no
 * settings file, so the form shows its defaults and saves nothing. Closing also enables the main
 * window again.
 */
#include "player/UnitRadioRecordOptions.h"

#include "platform/ui/IniFiles.h"
#include "platform/ui/SystemFolders.h"
#include "player/UnitPlayerOptions.h"
#include "player/UnitWindowHosts.h"
#include "player/UtilFuncs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Null until code outside the class assigns it; neither the constructor nor closing the form
// changes it.
TRadioRecordOptionsForm* RadioRecordOptionsForm = nullptr;

namespace {
// These names are stored in users' settings files: after a rename, saved values are no longer
// found and the defaults return.
const QString kSection = QStringLiteral("radiorecord");
const QString kOutput = QStringLiteral("output");
const QString kBitrate = QStringLiteral("bitrate");
const QString kDefaultBitrate = QStringLiteral("128");
}  // namespace

QString TRadioRecordOptionsForm::SettingsFile() const {
  // An empty name stands for "no host"; loading and saving both test for it.
  return FHost ? FHost->Options().ProfileFile(QStringLiteral("settings.ini")) : QString();
}

TRadioRecordOptionsForm::TRadioRecordOptionsForm(QWidget* parent, TRecordOptionsHost* host)
    : QDialog(parent, Qt::Tool), FHost(host) {
  setObjectName(QStringLiteral("RadioRecordOptionsForm"));
  setWindowTitle(QStringLiteral("Radio Recording Options"));
  RecordSaveEdit = new QLineEdit(this);
  RecordSaveEdit->setObjectName(QStringLiteral("RecordSaveEdit"));
  RecordSaveEdit->setMaxLength(255);
  BitrateList = new QComboBox(this);
  BitrateList->setObjectName(QStringLiteral("BitrateList"));
  // The list only suggests values, and it is the same for each format: 320 is offered although the
  // Opus range in TRecordingControl ends at 256. The range is checked there when a recording
  // starts.
  BitrateList->setEditable(true);
  BitrateList->addItems({QStringLiteral("320"), QStringLiteral("256"), QStringLiteral("192"), QStringLiteral("160"),
                         QStringLiteral("128"), QStringLiteral("112"), QStringLiteral("96"), QStringLiteral("80"),
                         QStringLiteral("65"), QStringLiteral("56"), QStringLiteral("48"), QStringLiteral("32")});
  // This stays in place when there is no settings file, since loading then sets only the folder.
  BitrateList->setCurrentText(kDefaultBitrate);
  Button1 = new QPushButton(QStringLiteral("Open"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("Close"), this);
  Button2->setObjectName(QStringLiteral("Button2"));

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Recording save location:"), this), 0, 0, 1, 2);
  grid->addWidget(RecordSaveEdit, 1, 0);
  grid->addWidget(Button1, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Bitrate (kbps):"), this), 2, 0, 1, 2);
  grid->addWidget(BitrateList, 3, 0);
  grid->addWidget(new QLabel(QStringLiteral("Changes will be effective the next time you start a recording"), this),
                  4, 0, 1, 2);
  grid->addWidget(Button2, 5, 1);

  connect(Button1, &QPushButton::clicked, this, [this] {
    if (FHost) FHost->RadioRecordOutputFolderBtnClick();
  });
  connect(Button2, &QPushButton::clicked, this, &QWidget::close);
  // Must come last, because loading writes into the fields created above.
  FormCreate();
}

void TRadioRecordOptionsForm::FormCreate() { LoadRecordOptions(); }

void TRadioRecordOptionsForm::FormClose() {
  // Saves on each close, changed or not, with the texts as typed.
  SaveRecordOptions();
  if (FHost) FHost->EnableMainWindow(true);
}

void TRadioRecordOptionsForm::closeEvent(QCloseEvent* event) {
  FormClose();
  QDialog::closeEvent(event);
}

QString TRadioRecordOptionsForm::DefaultRecordFolder() {
  // The inner call puts a separator between the documents folder and the application name, the
  // outer one ends the path with another.
  return AddTrailingBackslash(AddTrailingBackslash(GetDocumentsFolder()) + QApplication::applicationName());
}

void TRadioRecordOptionsForm::LoadRecordOptions() {
  const QString def = DefaultRecordFolder();
  const QString file = SettingsFile();
  if (file.isEmpty()) {
    RecordSaveEdit->setText(def);
  } else {
    const TMemIniFile ini(file);
    RecordSaveEdit->setText(ini.ReadString(kSection, kOutput, def));
    BitrateList->setCurrentText(ini.ReadString(kSection, kBitrate, kDefaultBitrate));
  }
  // Only the default folder is made, even when the settings name a different one; a folder typed
  // by the user is not created here.
  if (!QDir(def).exists()) ForceDirectories(def, 0755);
}

void TRadioRecordOptionsForm::SaveRecordOptions() {
  const QString file = SettingsFile();
  if (file.isEmpty()) return;
  TMemIniFile ini(file);
  ini.WriteString(kSection, kOutput, RecordSaveEdit->text());
  ini.WriteString(kSection, kBitrate, BitrateList->currentText());
  // Comes after both values are set, so one update of the file covers the pair.
  ini.UpdateFile();
}
