#include "metadata/APEv2Library.h"

#include <cmath>

QString SizeToText(int64_t size) {
  if (size < 1024) return QString::number(size) + QStringLiteral(" Byte");
  static const char* const kUnits[] = {" KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
  int unit = 0;
  long double scaled = static_cast<long double>(size) / 1024.0L;
  while (unit < 7 && scaled >= 1024.0L) {
    scaled /= 1024.0L;
    ++unit;
  }
  // Four significant digits, then shown with exactly two decimals.
  const int digits = static_cast<int>(std::floor(std::log10(static_cast<double>(scaled)))) + 1;
  const double step = std::pow(10.0, digits - 4);
  const double rounded = std::round(static_cast<double>(scaled) / step) * step;
  return QString::number(rounded, 'f', 2) + QLatin1String(kUnits[unit]);
}

bool CheckAPEv2ID(TStream& stream) {
  char id[8];
  if (!stream.ReadBuffer(id, 8)) return false;
  return QByteArray(id, 8) == "APETAGEX";
}
