// Steps of the main window whose behaviour belongs to units that are not
// built yet: each does nothing until its unit lands (see the README).
#include "player/UnitMain.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>


