#pragma once
// Files the platform tests write and read back.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

// The whole file, empty when it cannot be read.
inline QByteArray ReadAll(const QString& p) {
  QFile f(p);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteAll(const QString& p, const QByteArray& b) {
  QFile f(p);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(b);
}

// A file name of exactly bytes UTF-8 bytes: as many of unit as fit, "x"s
// for the rest, then ext.
inline QString NameOfBytes(int bytes, const QString& unit, const QString& ext) {
  QString name;
  while (QFile::encodeName(name + unit + ext).size() <= bytes) name += unit;
  while (QFile::encodeName(name + ext).size() < bytes) name += QLatin1Char('x');
  return name + ext;
}
