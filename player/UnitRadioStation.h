#pragma once
// One station of a radio category, as its category file holds it.

#include <QByteArray>
#include <QString>

struct TRadioStation {
  QString Name;
  QByteArray URL;  // stored and passed as 8-bit text
  QString Web;
};
