// Writes the scrambled branding file from a plain INI text.
// Usage: brandenc PLAIN.ini OUT [PROGRAM_DIR]
// "@PROGRAM_DIR@" in the plain text is replaced by PROGRAM_DIR.

#include "player/BrandingKey.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: brandenc PLAIN.ini OUT [PROGRAM_DIR]\n");
    return 2;
  }
  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "brandenc: cannot read %s\n", argv[1]);
    return 1;
  }
  QString text = QString::fromUtf8(in.readAll());
  if (argc > 3) text.replace(QStringLiteral("@PROGRAM_DIR@"), QString::fromLocal8Bit(argv[3]));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QByteArray out;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    QString scrambled;
    if (!EncodeBrandingLine(line, &scrambled)) {
      std::fprintf(stderr, "brandenc: a character above 255 in \"%s\"\n", line.toUtf8().constData());
      return 1;
    }
    out += scrambled.toLatin1() + "\r\n";
  }
  QFile dst(QString::fromLocal8Bit(argv[2]));
  if (!dst.open(QIODevice::WriteOnly | QIODevice::Truncate) || dst.write(out) != out.size()) {
    std::fprintf(stderr, "brandenc: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
