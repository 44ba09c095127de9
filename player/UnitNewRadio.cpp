#include "player/UnitNewRadio.h"

TNewRadioForm* NewRadioForm = nullptr;

TNewRadioForm::TNewRadioForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("NewRadioForm"));
  setWindowTitle(QStringLiteral("New radio station"));
}
