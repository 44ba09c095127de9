/*
 * Percent-encodes text for addresses, finds the program folder and the branding file, picks titles
 * out of stream metadata, keeps captions in order, and runs the busy cursor and the pacing of long
 * loops. The folder override and the busy depth are plain globals shared by the whole process, so
 * calls that touch them must not overlap between threads. BeginBusyCursor and EndBusyCursor go in
 * pairs, as in OpenLink.
 */
#include "player/UtilFuncs.h"

#include "player/BrandingKey.h"
#include "platform/ui/Shell.h"
#include "platform/ui/SystemFolders.h"

#include <QApplication>
#include <QCursor>
#include <algorithm>
#include <chrono>

namespace {
int gBusyDepth = 0;
// While this is empty, ProgramFolder() falls back to GetProgramFolder().
QString gProgramFolder;

bool IsUnreserved(char16_t u) {
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' ||
         u == u'.' || u == u'_' || u == u'~';
}

void AppendPercent(QString& out, uint byte) { out += QString::asprintf("%%%02X", byte); }

// A right-to-left letter, or a mark that opens or ends a run of its own.
bool TurnsDirection(uint point) {
  switch (QChar::direction(char32_t(point))) {
    case QChar::DirR: case QChar::DirAL:
    case QChar::DirRLE: case QChar::DirRLO: case QChar::DirLRE: case QChar::DirLRO: case QChar::DirPDF:
    case QChar::DirRLI: case QChar::DirLRI: case QChar::DirFSI: case QChar::DirPDI:
      return true;
    default:
      return false;
  }
}
}  // namespace

QString PercentEncode(const QString& text) {
  QString out;
  out.reserve(text.size() * 3);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text.at(i).unicode();
    if (IsUnreserved(u)) {
      out += QChar(u);
    } else if (u <= 0xFF) {
      // One byte per unit, not UTF-8: U+00E9 gives "%E9", not "%C3%A9".
      AppendPercent(out, u);
    } else {
      // A whole character: a surrogate pair counts as one.
      qsizetype len = 1;
      if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) len = 2;
      QByteArray utf8 = text.mid(i, len).toUtf8();
      // Half a pair has no UTF-8 form, so it is written as U+FFFD, "%EF%BF%BD".
      if (len == 1 && QChar::isSurrogate(u)) utf8 = QByteArray("\xEF\xBF\xBD");
      // Without the cast a signed char such as 0xE2 would widen to FFFFFFE2 and print eight
      // digits.
      for (char b : utf8) AppendPercent(out, static_cast<unsigned char>(b));
      i += len - 1;
    }
  }
  return out;
}

QString ProgramFolder() { return gProgramFolder.isEmpty() ? GetProgramFolder() : gProgramFolder; }

void SetProgramFolder(const QString& folder) { gProgramFolder = folder; }

QString GetBrandingFilePath() { return AddTrailingBackslash(ProgramFolder()) + QStringLiteral("tessik.dll"); }

QString DecodeBrandingLine(const QString& line, bool* ok) {
  QString plain;
  const bool good = DecodeBrandingBytes(line, &plain);
  if (ok) *ok = good;
  return good ? plain : QString();
}

void OpenLink(const QString& target) {
  BeginBusyCursor();
  ShellOpen(target);
  EndBusyCursor();
}

std::optional<QByteArray> StreamTitleOfMeta(const QByteArray& meta) {
  static constexpr QByteArrayView kOpen("StreamTitle='");
  const qsizetype open = meta.indexOf(kOpen);
  if (open < 0) return std::nullopt;
  const qsizetype from = open + kOpen.size();
  // Quote and semicolon must stand together, so "StreamTitle='It's A;B';" gives "It's A;B". The
  // size test below keeps the opening quote from counting as the closing one when nothing follows
  // it.
  qsizetype close = meta.indexOf("';", from);
  // A quote that ends the whole text closes the title too.
  if (close < 0 && meta.size() > from && meta.endsWith('\'')) close = meta.size() - 1;
  return close < 0 ? meta.mid(from) : meta.mid(from, close - from);
}

QString IsolatedCaptionText(const QString& text) {
  // Whole code points, because a right-to-left letter above U+FFFF would otherwise show up as two
  // surrogates.
  const QList<uint> points = text.toUcs4();
  return std::any_of(points.begin(), points.end(), TurnsDirection) ? QChar(0x2068) + text + QChar(0x2069) : text;
}

QString AddTrailingBackslash(const QString& text) {
  // Empty text becomes "/", the root folder.
  if (text.endsWith(QLatin1Char('/'))) return text;
  return text + QLatin1Char('/');
}

void BeginBusyCursor() {
  // Qt's override cursor is a stack: push it once for the outermost level.
  if (gBusyDepth++ == 0 && qobject_cast<QApplication*>(QCoreApplication::instance()))
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void EndBusyCursor() {
  // A surplus call is ignored; a negative depth would keep the next outermost BeginBusyCursor from
  // pushing the cursor.
  if (gBusyDepth == 0) return;
  if (--gBusyDepth == 0 && qobject_cast<QApplication*>(QCoreApplication::instance()))
    QApplication::restoreOverrideCursor();
}

int BusyCursorDepth() { return gBusyDepth; }

namespace {
qint64 NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Widened before the multiplication, since 3000 ms is already 3,000,000,000 ns, too much for an
// int. The zero start makes the first Due() true.
TEventPacer::TEventPacer(int intervalMs) : FIntervalNs(qint64(intervalMs) * 1000000), FNextNs(0) {}

bool TEventPacer::Due() {
  const qint64 now = NowNs();
  if (now < FNextNs) return false;
  // Counted from now, not from the missed time, so a late call is not followed by a burst of
  // catching up.
  FNextNs = now + FIntervalNs;
  return true;
}
