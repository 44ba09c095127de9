#include "player/UnitEQ.h"

TEQForm* EQForm = nullptr;

TEQForm::TEQForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("EQForm"));
  setWindowTitle(QStringLiteral("Equalizer"));
}
