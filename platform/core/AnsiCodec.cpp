/*
 * Converts between QString and the bytes of stored text, through one table for the range 0x80 to
 * 0x9F that both directions share. Encoding searches the table and decoding indexes it, so bytes
 * decoded by AnsiDecode come back unchanged from AnsiEncode. DecodeTextFile looks for a byte-order
 * mark first, then tries strict UTF-8, then falls back to Windows-1252, which accepts any byte.
 */
#include "platform/core/AnsiCodec.h"

#include <QStringDecoder>

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the unassigned ones.
constexpr char16_t kHigh[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

char EncodeUnit(char16_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  for (int i = 0; i < 32; ++i) {
    // An unassigned slot stands for the C1 control of its own value: U+0081 gives 0x81, as U+20AC
    // gives 0x80. U+0080 matches no slot and becomes '?'.
    if (kHigh[i] == 0 ? (u == 0x80 + i) : (kHigh[i] == u)) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

QByteArray AnsiEncode(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // A surrogate pair is one character: one '?'.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      out.append('?');
      ++i;
      continue;
    }
    out.append(EncodeUnit(c.unicode()));
  }
  return out;
}

QString AnsiDecode(const char* data, qsizetype size) {
  QString out(size, Qt::Uninitialized);
  QChar* d = out.data();
  for (qsizetype i = 0; i < size; ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would turn negative and miss
    // the table.
    const auto b = static_cast<unsigned char>(data[i]);
    if (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] != 0)
      d[i] = QChar(kHigh[b - 0x80]);
    else
      d[i] = QChar(b);
  }
  return out;
}

QString AnsiDecode(const QByteArray& bytes) { return AnsiDecode(bytes.constData(), bytes.size()); }

bool Utf8DecodeStrict(const QByteArray& bytes, QString* out) {
  // Stateless makes a sequence cut off at the end count as an error instead of being held for a
  // next call.
  QStringDecoder dec(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QString s = dec.decode(bytes);
  if (dec.hasError()) return false;
  // On failure out keeps its old value; a null out only asks whether the bytes are valid.
  if (out) *out = std::move(s);
  return true;
}

QString Utf8OrAnsiDecode(const QByteArray& bytes) {
  QString text;
  return Utf8DecodeStrict(bytes, &text) ? text : AnsiDecode(bytes);
}

QString DecodeTextFile(const QByteArray& bytes) {
  const QByteArrayView view(bytes);
  if (view.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(view.sliced(3));
  const bool le = view.startsWith("\xFF\xFE");
  if (le || view.startsWith("\xFE\xFF")) {
    QStringDecoder dec(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE, QStringConverter::Flag::Stateless);
    return dec.decode(view.sliced(2));
  }
  return Utf8OrAnsiDecode(bytes);
}
