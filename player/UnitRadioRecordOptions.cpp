#include "player/UnitRadioRecordOptions.h"

TRadioRecordOptionsForm* RadioRecordOptionsForm = nullptr;

TRadioRecordOptionsForm::TRadioRecordOptionsForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("RadioRecordOptionsForm"));
  setWindowTitle(QStringLiteral("Recording options"));
}
