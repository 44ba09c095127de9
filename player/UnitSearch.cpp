#include "player/UnitSearch.h"

TSearchForm* SearchForm = nullptr;

TSearchForm::TSearchForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SearchForm"));
  setWindowTitle(QStringLiteral("Search"));
}
