// ID3v2 further frame accessors: URL, user-defined text and URL, time
// stamps, popularimeter, unique file identifier, list frames, the private
// bit-rate, frame-count and sample-cache frames, album colours, the play
// counter, the play time, unsynchronisation of all frames and copying a tag.
#include "metadata/ID3v2Library.h"

#include "metadata/ID3v1Library.h"
#include "metadata/TagBytes.h"
#include "platform/core/AnsiCodec.h"
#include "platform/core/TextUtils.h"

#include <QDate>
#include <QTime>
#include <cmath>

namespace {

// The lengths are given because a literal would otherwise end at its first zero byte and leave the
// two zero constants empty. kZero1 ends a string of single bytes and also serves as the encoding
// byte 0; kZero2 ends a UTF-16 string.
const QByteArray kBOMLE("\xFF\xFE", 2);
const QByteArray kZero1("\0", 1);
const QByteArray kZero2("\0\0", 2);

// Characters as bytes: each character's low byte.
QByteArray LowBytes(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  // A character above U+00FF loses its high byte: U+20AC is stored as AC. Such text needs the
  // UTF-8 or UTF-16 setters.
  for (QChar c : text) out.append(static_cast<char>(c.unicode() & 0xFF));
  return out;
}

// Adds neither mark nor terminator; the callers put kBOMLE and kZero2 around the result
// themselves.
QByteArray UTF16(const QString& text) {
  QByteArray out;
  AppendUTF16LE(out, text);
  return out;
}

// The zero is consumed but not returned, so the cursor stands at the next field. Without a zero
// the rest of the body is taken.
QByteArray BytesToZero(TByteCursor& in) {
  QByteArray bytes;
  uint8_t b;
  while (in.ReadU8(b) && b != 0) bytes.append(static_cast<char>(b));
  return bytes;
}

// Needs two readable bytes at p. The bytes 00 41 are "A" in big-endian order but U+4100 in
// little-endian order.
char16_t Unit(const uint8_t* p, bool bigEndian) {
  return bigEndian ? char16_t(p[0] << 8 | p[1]) : char16_t(p[1] << 8 | p[0]);
}

QString UnitsToZero(TByteCursor& in, bool bigEndian) {
  QString text;
  // Goes by whole units, so the zero byte inside an ASCII character does not end the string. A
  // single byte left at the end is not read.
  while (in.Remaining() >= 2) {
    const char16_t u = Unit(in.Here(), bigEndian);
    in.Skip(2);
    if (u == 0) break;
    text.append(QChar(u));
  }
  return text;
}

// FE FF means big-endian, anything else little-endian.
bool ReadMark(TByteCursor& in) {
  // Starts as zeros, so a body that ends before the mark counts as little-endian.
  uint8_t m[2] = {0, 0};
  in.Read(m, 2);
  return m[0] == 0xFE && m[1] == 0xFF;
}

// One string of the encoding, up to its terminator.
QString ReadString(TByteCursor& in, uint8_t encoding, bool bigEndian) {
  if (encoding == ID3V2_ENCODING_UTF16_BOM || encoding == ID3V2_ENCODING_UTF16BE) return UnitsToZero(in, bigEndian);
  // An encoding byte that none of the constants covers ends up here too and is read as Latin-1.
  const QByteArray bytes = BytesToZero(in);
  return encoding == ID3V2_ENCODING_UTF8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// The rest of the body as values: a terminator inside becomes CR LF, one at
// the very end is dropped.
QString ReadValues(TByteCursor& in, uint8_t encoding, bool bigEndian) {
  if (encoding == ID3V2_ENCODING_UTF16_BOM || encoding == ID3V2_ENCODING_UTF16BE) {
    QString text;
    while (in.Remaining() >= 2) {
      const char16_t u = Unit(in.Here(), bigEndian);
      in.Skip(2);
      // The unit is already skipped, so what remains tells an inner terminator from the last one.
      // "a", zero, "b", zero becomes "a", CR LF, "b".
      if (u != 0) text.append(QChar(u));
      else if (in.Remaining() >= 2) text.append(QLatin1String("\r\n"));
    }
    return text;
  }
  // The line breaks go in before decoding. That works for UTF-8 too, because zero, CR and LF never
  // occur inside a multi-byte character.
  QByteArray bytes;
  while (!in.AtEnd()) {
    const uint8_t b = *in.Here();
    in.Skip(1);
    if (b != 0) bytes.append(static_cast<char>(b));
    else if (!in.AtEnd()) bytes.append("\r\n");
  }
  return encoding == ID3V2_ENCODING_UTF8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// A description after the encoding byte; for encoding 1 its mark first.
QString ReadDescription(TByteCursor& in, uint8_t encoding) {
  // Encoding 2 has no mark and is big-endian by definition. For the single-byte encodings
  // ReadString ignores the flag.
  const bool bigEndian = encoding == ID3V2_ENCODING_UTF16_BOM ? ReadMark(in) : true;
  return ReadString(in, encoding, bigEndian);
}

// Folds only a to z, whatever the locale, so "é" and "É" stay different. Both texts are copied and
// neither argument is changed.
bool SameAsciiCase(const QString& a, const QString& b) {
  auto upper = [](QString s) {
    for (QChar& c : s)
      if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 'a' + 'A');
    return s;
  };
  return upper(a) == upper(b);
}

// The list text: a line break is CR LF, CR or LF.
QStringList Lines(const QString& text) {
  QStringList list;
  QString line;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != u'\r' && c != u'\n') {
      line.append(c);
      continue;
    }
    // Steps over the LF of a CR LF pair, which would otherwise count as a second break and add an
    // empty entry.
    if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
    list.append(line);
    line.clear();
  }
  // A break at the very end adds no empty entry, while empty lines in between are kept: "a", two
  // breaks, "b" gives three entries.
  if (!line.isEmpty()) list.append(line);
  return list;
}

// Gives the index of the frame to write to and adds the frame when the tag has none. The setters
// that take a frame ID go through here, so they can create a frame, while the getters only look
// one up.
template <typename Tag>
int FrameForWriting(Tag& tag, const QString& FrameID) {
  const TFrameID id = StrToFrameID(FrameID);
  const int index = tag.FrameExists(id);
  return index >= 0 ? index : tag.AddFrame(id);
}

// 80-bit extended values, least significant byte first.
QByteArray EncodeExtended(long double value) {
  QByteArray out(10, '\0');
  // Zero and NaN are both stored as ten zero bytes, so reading either back gives 0.
  if (value == 0 || std::isnan(value)) return out;
  uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  uint64_t mantissa = 0;
  uint16_t exponent = 0x7FFF;
  if (!std::isinf(value)) {
    int e = 0;
    const long double m = std::frexp(std::fabs(value), &e);  // [0.5, 1)
    // Scaling by 64 bits puts the leading one of the mantissa into the top bit, which this format
    // stores explicitly.
    mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    // The fraction from frexp lies below 1 and not between 1 and 2, so its exponent is one too
    // high for this format. 128 is 0.5 times 2 to the 8th, which gives 7 + 16383 = 0x4006 and the
    // bytes 00 seven times, 80, 06, 40.
    exponent = static_cast<uint16_t>(e - 1 + 16383);
  } else {
    mantissa = uint64_t(1) << 63;
  }
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((mantissa >> (8 * i)) & 0xFF);
  const uint16_t top = sign | exponent;
  out[8] = static_cast<char>(top & 0xFF);
  out[9] = static_cast<char>(top >> 8);
  return out;
}

// The reverse of EncodeExtended; b must point to ten bytes. Infinity and NaN clear isNumber and
// return 0, so a caller that has to tell them from a stored zero looks at the flag.
long double DecodeExtended(const uint8_t* b, bool& isNumber) {
  uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | b[i];
  const int top = b[8] | (b[9] << 8);
  const int exponent = top & 0x7FFF;
  isNumber = exponent != 0x7FFF;
  if (!isNumber || (exponent == 0 && mantissa == 0)) return 0;
  // For 128 the mantissa is 2 to the 63rd and the power 16390 - 16383 - 63 = -56, which leaves 2
  // to the 7th.
  const long double value = std::ldexp(static_cast<long double>(mantissa), exponent - 16383 - 63);
  return (top & 0x8000) ? -value : value;
}

// The format settings' decimal separator of the stored texts.
constexpr QChar kDecimalSeparator = u'.';

bool ParseDecimal(QString text, long double& value) {
  text.replace(kDecimalSeparator, u'.');
  bool ok = false;
  value = text.toDouble(&ok);
  return ok;
}

// Day 0 of a TDateTime. 1 January 1900 is therefore day 2, and the fraction of a value is the time
// of day.
const QDate kEpoch(1899, 12, 30);

}  // namespace

// ---------------------------------------------------------------- URL frames

QString TID3v2Tag::GetURL(int FrameIndex) const {
  if (!ValidIndex(FrameIndex)) return QString();
  return QString::fromLatin1(Frames[FrameIndex]->Body());
}

// When there is no such frame, the index found is refused by ValidIndex and the empty result comes
// back. The other getters by frame ID rely on the same check.
QString TID3v2Tag::GetURL(const QString& FrameID) const { return GetURL(FrameExists(StrToFrameID(FrameID))); }

bool TID3v2Tag::SetURL(int FrameIndex, const QString& URL) {
  if (!ValidIndex(FrameIndex)) return false;
  // A URL frame has neither encoding byte nor terminator; the body is the address alone.
  Frames[FrameIndex]->SetBody(LowBytes(URL));
  return true;
}

bool TID3v2Tag::SetURL(const QString& FrameID, const QString& URL) {
  return SetURL(FrameForWriting(*this, FrameID), URL);
}

// ---------------------------------------------------------------- user-defined URL

QString TID3v2Tag::GetUnicodeUserDefinedURLLink(int FrameIndex, QString& Description) const {
  // Cleared before the checks, so a failed call does not leave the caller with an older
  // description.
  Description.clear();
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().isEmpty()) return QString();
  TByteCursor in(Frames[FrameIndex]->Body());
  uint8_t encoding = 0;
  in.ReadU8(encoding);
  Description = ReadDescription(in, encoding);
  // The encoding byte governs only the description. The URL is read as single bytes, up to a zero
  // or the end of the body.
  return AnsiDecode(BytesToZero(in));
}

QString TID3v2Tag::GetUnicodeUserDefinedURLLink(const QString& FrameID, QString& Description) const {
  return GetUnicodeUserDefinedURLLink(FrameExists(StrToFrameID(FrameID)), Description);
}

bool TID3v2Tag::SetUserDefinedURLLink(int FrameIndex, const QString& URL, const QString& Description) {
  if (!ValidIndex(FrameIndex)) return false;
  // The first zero is the encoding byte and the second ends the description. The URL runs to the
  // end of the body and needs no terminator.
  Frames[FrameIndex]->SetBody(kZero1 + LowBytes(Description) + kZero1 + LowBytes(URL));
  return true;
}

bool TID3v2Tag::SetUTF8UserDefinedURLLink(int FrameIndex, const QString& URL, const QString& Description) {
  if (!ValidIndex(FrameIndex)) return false;
  Frames[FrameIndex]->SetBody(QByteArray("\x03", 1) + Description.toUtf8() + kZero1 + URL.toUtf8() + kZero1);
  return true;
}

bool TID3v2Tag::SetUnicodeUserDefinedURLLink(int FrameIndex, const QString& URL, const QString& Description) {
  if (!ValidIndex(FrameIndex)) return false;
  // Only the description is UTF-16. For the description "a" the body is 01, FF FE, 61 00, 00 00
  // and then the URL in single bytes.
  Frames[FrameIndex]->SetBody(QByteArray("\x01", 1) + kBOMLE + UTF16(Description) + kZero2 + LowBytes(URL));
  return true;
}

bool TID3v2Tag::SetUserDefinedURLLink(const QString& FrameID, const QString& URL, const QString& Description) {
  return SetUserDefinedURLLink(FrameForWriting(*this, FrameID), URL, Description);
}
bool TID3v2Tag::SetUTF8UserDefinedURLLink(const QString& FrameID, const QString& URL, const QString& Description) {
  return SetUTF8UserDefinedURLLink(FrameForWriting(*this, FrameID), URL, Description);
}
bool TID3v2Tag::SetUnicodeUserDefinedURLLink(const QString& FrameID, const QString& URL,
                                             const QString& Description) {
  return SetUnicodeUserDefinedURLLink(FrameForWriting(*this, FrameID), URL, Description);
}

// Returns the first WXXX frame whose description is equal, case included, or -1 with an empty URL.
int TID3v2Tag::FindUnicodeUserDefinedURLLinkByDescription(const QString& Description, QString& URL) const {
  URL.clear();
  for (int i = 0; i < FrameCount(); ++i) {
    if (!FrameIDIsText(Frames[i]->ID, QStringLiteral("WXXX"))) continue;
    QString description;
    const QString url = GetUnicodeUserDefinedURLLink(i, description);
    if (description == Description) {
      URL = url;
      return i;
    }
  }
  return -1;
}

// Only the first matching frame is changed. It is written anew in UTF-16, whatever encoding it had
// before.
bool TID3v2Tag::SetUnicodeUserDefinedURLLinkByDescription(const QString& Description, const QString& URL) {
  QString old;
  int index = FindUnicodeUserDefinedURLLinkByDescription(Description, old);
  if (index < 0) index = AddFrame(QStringLiteral("WXXX"));
  return SetUnicodeUserDefinedURLLink(index, URL, Description);
}

// ---------------------------------------------------------------- user-defined text

QString TID3v2Tag::GetUnicodeUserDefinedTextInformation(int FrameIndex, QString& Description) const {
  Description.clear();
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().isEmpty()) return QString();
  TByteCursor in(Frames[FrameIndex]->Body());
  uint8_t encoding = 0;
  in.ReadU8(encoding);
  // ReadString would take an unknown encoding for Latin-1, so it is refused here and both results
  // stay empty.
  if (encoding > ID3V2_ENCODING_UTF8) return QString();
  Description = ReadDescription(in, encoding);
  // In encoding 1 the value carries a mark of its own, which must be consumed here and may name
  // another byte order than that of the description.
  const bool bigEndian = encoding == ID3V2_ENCODING_UTF16_BOM ? ReadMark(in) : true;
  return ReadValues(in, encoding, bigEndian);
}

bool TID3v2Tag::GetUnicodeUserDefinedTextInformationMultiple(int FrameIndex, QString& Description,
                                                             QStringList& List) const {
  const QString text = GetUnicodeUserDefinedTextInformation(FrameIndex, Description);
  List = Lines(text);
  // False means there is no text, which covers a missing frame as well as one with an empty value.
  return !text.isEmpty();
}

bool TID3v2Tag::GetUnicodeUserDefinedTextInformationMultiple(const QString& FrameID, QString& Description,
                                                             QStringList& List) const {
  return GetUnicodeUserDefinedTextInformationMultiple(FrameExists(StrToFrameID(FrameID)), Description, List);
}

bool TID3v2Tag::SetUserDefinedTextInformation(int FrameIndex, const QString& Description, const QString& Text) {
  if (!ValidIndex(FrameIndex)) return false;
  Frames[FrameIndex]->SetBody(kZero1 + LowBytes(Description) + kZero1 + LowBytes(Text));
  return true;
}

bool TID3v2Tag::SetUTF8UserDefinedTextInformation(int FrameIndex, const QString& Description, const QString& Text) {
  if (!ValidIndex(FrameIndex)) return false;
  Frames[FrameIndex]->SetBody(QByteArray("\x03", 1) + Description.toUtf8() + kZero1 + Text.toUtf8() + kZero1);
  return true;
}

bool TID3v2Tag::SetUnicodeUserDefinedTextInformation(int FrameIndex, const QString& Description,
                                                     const QString& Text) {
  if (!ValidIndex(FrameIndex)) return false;
  // Each of the two strings gets its own mark, because the getter reads one before the description
  // and another before the value.
  Frames[FrameIndex]->SetBody(QByteArray("\x01", 1) + kBOMLE + UTF16(Description) + kZero2 + kBOMLE + UTF16(Text) +
                              kZero2);
  return true;
}

bool TID3v2Tag::SetUnicodeUserDefinedTextInformationMultiple(int FrameIndex, const QString& Description,
                                                             const QStringList& List) {
  if (!ValidIndex(FrameIndex)) return false;
  // The mark before the first value serves the whole list; the values after it are written without
  // one.
  QByteArray body = QByteArray("\x01", 1) + kBOMLE + UTF16(Description) + kZero2 + kBOMLE;
  // The terminators separate the values. "a" and "b" are stored as 61 00 00 00 62 00 00 00, which
  // the getter joins with CR LF and Lines takes apart again. An item that contains a line break
  // itself comes back as several.
  for (const QString& item : List) body += UTF16(item) + kZero2;
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetUnicodeTXXX(int FrameIndex, const QString& Description, const QString& Text) {
  return SetUnicodeUserDefinedTextInformation(FrameIndex, Description, Text);
}

bool TID3v2Tag::SetUserDefinedTextInformation(const QString& FrameID, const QString& Description,
                                              const QString& Text) {
  return SetUserDefinedTextInformation(FrameForWriting(*this, FrameID), Description, Text);
}
bool TID3v2Tag::SetUTF8UserDefinedTextInformation(const QString& FrameID, const QString& Description,
                                                  const QString& Text) {
  return SetUTF8UserDefinedTextInformation(FrameForWriting(*this, FrameID), Description, Text);
}
bool TID3v2Tag::SetUnicodeUserDefinedTextInformation(const QString& FrameID, const QString& Description,
                                                     const QString& Text) {
  return SetUnicodeUserDefinedTextInformation(FrameForWriting(*this, FrameID), Description, Text);
}
bool TID3v2Tag::SetUnicodeUserDefinedTextInformationMultiple(const QString& FrameID, const QString& Description,
                                                             const QStringList& List) {
  return SetUnicodeUserDefinedTextInformationMultiple(FrameForWriting(*this, FrameID), Description, List);
}

// Descriptions are compared without regard to ASCII case, unlike those of WXXX frames. The first
// match wins; without one the result is -1 and Text is empty.
int TID3v2Tag::FindTXXXByDescription(const QString& Description, QString& Text) const {
  Text.clear();
  for (int i = 0; i < FrameCount(); ++i) {
    if (!FrameIDIsText(Frames[i]->ID, QStringLiteral("TXXX"))) continue;
    QString description;
    const QString text = GetUnicodeUserDefinedTextInformation(i, description);
    if (SameAsciiCase(description, Description)) {
      Text = text;
      return i;
    }
  }
  return -1;
}

int TID3v2Tag::FindTXXXByDescriptionMultiple(const QString& Description, QStringList& List) const {
  QString text;
  const int index = FindTXXXByDescription(Description, text);
  // Tested by index and not by text, though a frame with an empty value gives an empty list as
  // well.
  List = index >= 0 ? Lines(text) : QStringList();
  return index;
}

bool TID3v2Tag::SetUnicodeTXXXByDescription(const QString& Description, const QString& Text) {
  QString old;
  int index = FindTXXXByDescription(Description, old);
  if (index < 0) index = AddFrame(QStringLiteral("TXXX"));
  // Writes the description again together with the text, so a frame found under "Mood" takes over
  // the spelling "MOOD" if that is what the caller passed.
  return SetUnicodeTXXX(index, Description, Text);
}

bool TID3v2Tag::SetUnicodeTXXXByDescriptionMultiple(const QString& Description, const QStringList& List) {
  QString old;
  int index = FindTXXXByDescription(Description, old);
  if (index < 0) index = AddFrame(QStringLiteral("TXXX"));
  return SetUnicodeUserDefinedTextInformationMultiple(index, Description, List);
}

// Looks through frames of any ID that have the layout of a TXXX frame and compares descriptions
// exactly. A frame with an empty body or an unknown encoding has an empty description and so
// matches an empty Description.
int TID3v2Tag::FindCustomFrame(const QString& FrameID, const QString& Description) const {
  const TFrameID id = StrToFrameID(FrameID);
  for (int i = 0; i < FrameCount(); ++i) {
    if (Frames[i]->ID != id) continue;
    QString description;
    GetUnicodeUserDefinedTextInformation(i, description);
    if (description == Description) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- time stamps

QString FormatFrameTime(TDateTime DateTime) {
  // The whole part is the day and the rest the time. 2.5 is split into day 2 and 43200 seconds,
  // written as 1900-01-01T12:00:00.
  const double days = std::floor(DateTime);
  const QDate date = kEpoch.addDays(static_cast<qint64>(days));
  const int seconds = static_cast<int>(std::lround((DateTime - days) * 86400.0)) % 86400;
  auto two = [](int v) { return v < 10 ? QStringLiteral("0%1").arg(v) : QString::number(v); };
  return two(date.year()) + "-" + two(date.month()) + "-" + two(date.day()) + "T" + two(seconds / 3600) + ":" +
         two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

TDateTime ParseFrameTime(const QString& Text) {
  auto part = [&Text](int from, int length) {
    int32_t v = 0;
    // Positions count from 1, as in "2004-05-06T10:20:30". The separators are not looked at, and a
    // part that is missing or not a number counts as 0.
    return TryStrToInt(Text.mid(from - 1, length), v) ? v : 0;
  };
  int year = part(1, 4), month = part(6, 2), day = part(9, 2);
  const int hour = part(12, 2), minute = part(15, 2), second = part(18, 2);
  // Shortened stamps are filled up: "2004-05" means 1 May 2004 at midnight. An empty text gives 1
  // January 2000 and not 0.
  if (year == 0) year = 2000;
  if (month == 0) month = 1;
  if (day == 0) day = 1;
  const QDate date(year, month, day);
  // One part out of range, such as 30 February or hour 24, makes the whole result 0.
  if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
  // Noon on 1 January 1900 gives 2 + 43200 / 86400 = 2.5, the value FormatFrameTime started from.
  return double(kEpoch.daysTo(date)) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

TDateTime TID3v2Tag::GetTime(int FrameIndex) const {
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().isEmpty()) return 0;
  const QByteArray& body = Frames[FrameIndex]->Body();
  TByteCursor in(body);
  uint8_t encoding = 0;
  in.ReadU8(encoding);
  QString text;
  // The terminator may stay in the text. It falls on a separator or behind the last digit, and
  // ParseFrameTime reads neither place. A first byte that is no known encoding is taken as part of
  // the stamp, and the whole body is parsed.
  if (encoding == ID3V2_ENCODING_ANSI) text = QString::fromLatin1(body.mid(1));
  else if (encoding == ID3V2_ENCODING_UTF8) text = QString::fromUtf8(body.mid(1));
  else if (encoding == ID3V2_ENCODING_UTF16BE) text = UnitsToZero(in, true);
  else if (encoding == ID3V2_ENCODING_UTF16_BOM) text = UnitsToZero(in, ReadMark(in));
  else text = QString::fromLatin1(body);
  return ParseFrameTime(text);
}

TDateTime TID3v2Tag::GetTime(const QString& FrameID) const { return GetTime(FrameExists(StrToFrameID(FrameID))); }

bool TID3v2Tag::SetTime(int FrameIndex, TDateTime DateTime) {
  if (!ValidIndex(FrameIndex)) return false;
  // A stamp consists of digits, hyphens, colons and a "T", so encoding 0 is enough for it.
  Frames[FrameIndex]->SetBody(kZero1 + AnsiEncode(FormatFrameTime(DateTime)) + kZero1);
  return true;
}

bool TID3v2Tag::SetTime(const QString& FrameID, TDateTime DateTime) {
  return SetTime(FrameForWriting(*this, FrameID), DateTime);
}

// ---------------------------------------------------------------- popularimeter

bool TID3v2Tag::GetPopularimeter(int FrameIndex, QString& Email, uint8_t& Rating, uint32_t& PlayCounter) const {
  // The results are set before the checks. If the body ends behind the address, the call fails,
  // but Email is already filled in.
  Email.clear();
  Rating = 0;
  PlayCounter = 0;
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().isEmpty()) return false;
  TByteCursor in(Frames[FrameIndex]->Body());
  Email = QString::fromLatin1(BytesToZero(in));
  // The rating byte is required while the counter may be missing, in which case it stays 0.
  if (!in.ReadU8(Rating)) return false;
  // A counter of fewer than four bytes counts what is there.
  while (!in.AtEnd() && in.Position() < in.Size()) {
    uint8_t b = 0;
    in.ReadU8(b);
    // Big-endian: 00 00 01 02 counts 258. Of a counter longer than four bytes the lowest 32 bits
    // remain.
    PlayCounter = (PlayCounter << 8) | b;
  }
  return true;
}

int TID3v2Tag::FindPopularimeter(const QString& Email, uint8_t& Rating, uint32_t& PlayCounter) const {
  for (int i = 0; i < FrameCount(); ++i) {
    QString email;
    // The address is compared last because GetPopularimeter has to fill it in first. The
    // comparison is exact, case included.
    if (FrameIDIsText(Frames[i]->ID, QStringLiteral("POPM")) && GetPopularimeter(i, email, Rating, PlayCounter) &&
        email == Email)
      return i;
    // The call above has already stored the values of this frame, so they are cleared before the
    // next one.
    Rating = 0;
    PlayCounter = 0;
  }
  return -1;
}

bool TID3v2Tag::SetPopularimeter(int FrameIndex, const QString& Email, uint8_t Rating, uint32_t PlayCounter) {
  if (!ValidIndex(FrameIndex)) return false;
  QByteArray body = LowBytes(Email) + kZero1;
  body.append(static_cast<char>(Rating));
  // A counter of 0 is left out of the body, and GetPopularimeter reads its absence as 0 again.
  if (PlayCounter != 0) AppendBE32(body, PlayCounter);
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetPopularimeterByEmail(const QString& Email, uint8_t Rating, uint32_t PlayCounter) {
  uint8_t rating = 0;
  uint32_t counter = 0;
  // The old rating and counter are fetched only because the search returns them; the new values
  // replace both.
  int index = FindPopularimeter(Email, rating, counter);
  if (index < 0) index = AddFrame(QStringLiteral("POPM"));
  return SetPopularimeter(index, Email, Rating, PlayCounter);
}

// ---------------------------------------------------------------- unique file identifier

QString TID3v2Tag::GetUFID(int FrameIndex, QString& OwnerIdentifier) const {
  OwnerIdentifier.clear();
  if (!ValidIndex(FrameIndex)) return QString();
  TByteCursor in(Frames[FrameIndex]->Body());
  OwnerIdentifier = QString::fromLatin1(BytesToZero(in));
  QByteArray identifier = in.Take(in.Remaining());
  // Zero bytes are dropped wherever they stand, not just at the end. The others become one
  // character each, so a binary identifier with zeros inside comes back shorter than it was
  // stored.
  identifier.replace('\0', QByteArray());
  return QString::fromLatin1(identifier);
}

QString TID3v2Tag::GetUFID(const QString& FrameID, QString& OwnerIdentifier) const {
  return GetUFID(FrameExists(StrToFrameID(FrameID)), OwnerIdentifier);
}

bool TID3v2Tag::SetUFID(int FrameIndex, const QString& OwnerIdentifier, const QString& Identifier) {
  if (!ValidIndex(FrameIndex)) return false;
  Frames[FrameIndex]->SetBody(LowBytes(OwnerIdentifier) + kZero1 + LowBytes(Identifier));
  return true;
}

bool TID3v2Tag::SetUFID(const QString& FrameID, const QString& OwnerIdentifier, const QString& Identifier) {
  return SetUFID(FrameForWriting(*this, FrameID), OwnerIdentifier, Identifier);
}

// Owners are compared without regard to ASCII case. The first match wins, and without one
// Identifier is empty and the result -1.
int TID3v2Tag::FindUFIDByOwnerIdentifier(const QString& OwnerIdentifier, QString& Identifier) const {
  Identifier.clear();
  for (int i = 0; i < FrameCount(); ++i) {
    if (!FrameIDIsText(Frames[i]->ID, QStringLiteral("UFID"))) continue;
    QString owner;
    const QString identifier = GetUFID(i, owner);
    if (SameAsciiCase(owner, OwnerIdentifier)) {
      Identifier = identifier;
      return i;
    }
  }
  return -1;
}

bool TID3v2Tag::SetUFIDByOwnerIdentifier(const QString& OwnerIdentifier, const QString& Identifier) {
  QString old;
  int index = FindUFIDByOwnerIdentifier(OwnerIdentifier, old);
  if (index < 0) index = AddFrame(QStringLiteral("UFID"));
  return SetUFID(index, OwnerIdentifier, Identifier);
}

// ---------------------------------------------------------------- list frames

bool TID3v2Tag::GetUnicodeListFrame(int FrameIndex, QStringList& List) const {
  List.clear();
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().isEmpty()) return false;
  TByteCursor in(Frames[FrameIndex]->Body());
  uint8_t encoding = 0;
  in.ReadU8(encoding);
  // One mark at the front sets the byte order of the whole list, matching what SetUnicodeListFrame
  // writes.
  const bool bigEndian = encoding == ID3V2_ENCODING_UTF16_BOM ? ReadMark(in) : true;
  while (!in.AtEnd()) {
    const QString name = ReadString(in, encoding, bigEndian);
    const QString value = ReadString(in, encoding, bigEndian);
    // The strings come in pairs, and each pair becomes one entry with "=" between its halves.
    List.append(name + "=" + value);
  }
  return !List.isEmpty();
}

bool TID3v2Tag::GetUnicodeListFrame(const QString& FrameID, QStringList& List) const {
  return GetUnicodeListFrame(FrameExists(StrToFrameID(FrameID)), List);
}

bool TID3v2Tag::SetUnicodeListFrame(int FrameIndex, const QStringList& List) {
  if (!ValidIndex(FrameIndex)) return false;
  QByteArray body = QByteArray("\x01", 1) + kBOMLE;
  for (const QString& entry : List) {
    // Only the first "=" separates: "a=b=c" is stored as "a" and "b=c". An entry without one gets
    // an empty second string, so "a" is read back as "a=".
    const qsizetype eq = entry.indexOf(u'=');
    body += UTF16(eq < 0 ? entry : entry.left(eq)) + kZero2 + UTF16(eq < 0 ? QString() : entry.mid(eq + 1)) + kZero2;
  }
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetUnicodeListFrame(const QString& FrameID, const QStringList& List) {
  return SetUnicodeListFrame(FrameForWriting(*this, FrameID), List);
}

// ---------------------------------------------------------------- private frames

QString TID3v2Tag::GetSEBRString(int FrameIndex) const {
  if (!ValidIndex(FrameIndex)) return QString();
  // The first ten bytes are the number that EncodeExtended wrote. A body without text behind them
  // gives an empty string.
  QByteArray text = Frames[FrameIndex]->Body().mid(10);
  text.replace('\0', QByteArray());
  return QString::fromLatin1(text);
}

long double TID3v2Tag::GetSEBR(int FrameIndex) const {
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().size() < 10) return 0;
  bool isNumber = false;
  const long double stored = DecodeExtended(Bytes(Frames[FrameIndex]->Body()), isNumber);
  // The binary number takes precedence; the text is consulted only when the number is zero,
  // infinite or NaN.
  if (stored != 0 && isNumber) return stored;
  const QString text = GetSEBRString(FrameIndex);
  // Only a text that begins with "~" is used as a number, so "~128.5" behind ten zero bytes gives
  // 128.5.
  if (!text.startsWith(u'~')) return stored;
  long double value = 0;
  return ParseDecimal(text.mid(1), value) ? value : 0;
}

long double TID3v2Tag::GetSEBR(const QString& FrameID) const { return GetSEBR(FrameExists(StrToFrameID(FrameID))); }

bool TID3v2Tag::SetSEBR(int FrameIndex, const QString& BitRate) {
  if (!ValidIndex(FrameIndex)) return false;
  long double value = 0;
  // A number is derived only from a text with a leading "~". For any other text the ten bytes are
  // zero, and the text itself is stored unchanged either way.
  if (BitRate.startsWith(u'~') && !ParseDecimal(BitRate.mid(1), value)) value = 0;
  Frames[FrameIndex]->SetBody(EncodeExtended(value) + LowBytes(BitRate));
  return true;
}

bool TID3v2Tag::SetSEBR(int FrameIndex, long double BitRate) {
  if (!ValidIndex(FrameIndex)) return false;
  // The text goes along with the binary value at up to 15 significant digits, without a "~", so
  // GetSEBRString has something to show.
  QString text = QString::number(static_cast<double>(BitRate), 'g', 15);
  text.replace(u'.', kDecimalSeparator);
  Frames[FrameIndex]->SetBody(EncodeExtended(BitRate) + LowBytes(text));
  return true;
}

bool TID3v2Tag::SetSEBR(const QString& FrameID, const QString& BitRate) {
  return SetSEBR(FrameForWriting(*this, FrameID), BitRate);
}
bool TID3v2Tag::SetSEBR(const QString& FrameID, long double BitRate) {
  return SetSEBR(FrameForWriting(*this, FrameID), BitRate);
}

int64_t TID3v2Tag::GetSEFC(int FrameIndex) const {
  if (!ValidIndex(FrameIndex)) return -1;
  const QByteArray& body = Frames[FrameIndex]->Body();
  if (body.isEmpty() || body[0] != 1) return -1;
  return StrToIntDef(QString::fromLatin1(body.mid(1)), 0);
}

bool TID3v2Tag::SetSEFC(int FrameIndex, int64_t SEFC) {
  if (!ValidIndex(FrameIndex)) return false;
  Frames[FrameIndex]->SetBody(kZero1 + QByteArray::number(static_cast<qlonglong>(SEFC)));
  return true;
}

TID3v2SampleCache TID3v2Tag::GetSampleCache(int FrameIndex, bool ForceDecompression, uint8_t& Version,
                                            uint32_t& Channels) {
  // On this return Version and Channels keep what the caller had in them; they are set only from
  // here on.
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().isEmpty()) return {};
  TID3v2Frame& frame = *Frames[FrameIndex];
  Version = 1;
  Channels = 2;
  // Unsynchronisation is applied after compression, so it has to be undone before decompressing.
  // Both calls change the stored frame and not a copy, which is why the method is not const.
  if (frame.Unsynchronised) frame.RemoveUnsynchronisation();
  if (frame.Compressed || ForceDecompression) frame.DeCompress();
  TByteCursor in(frame.Body());
  // Four bytes of 0x55 announce a header. Without them the whole body is the cache, reported as
  // version 1 with 2 channels.
  if (frame.Body().startsWith("\x55\x55\x55\x55")) {
    in.Skip(4);
    uint32_t headerLength = 0;
    if (!in.ReadU8(Version) || !in.ReadLE32(headerLength)) return {};
    // The length does not count itself. The channel count takes its first four bytes and the rest
    // is skipped, so a longer header still leads to the data.
    if (Version == 2 && headerLength >= 4 && in.ReadLE32(Channels)) in.Skip(int64_t(headerLength) - 4);
  }
  return in.Take(in.Remaining());
}

bool TID3v2Tag::SetSampleCache(int FrameIndex, const TID3v2SampleCache& SESC, uint32_t Channels) {
  if (!ValidIndex(FrameIndex)) return false;
  // The header GetSampleCache expects: the four mark bytes, version 2, a length of 4 and the
  // channel count as those four bytes.
  QByteArray body("\x55\x55\x55\x55\x02", 5);
  AppendLE32(body, 4);
  AppendLE32(body, Channels);
  Frames[FrameIndex]->SetBody(body + SESC);
  // Unlike the other setters, this one can fail after the body has been replaced: the result is
  // that of the compression.
  return Frames[FrameIndex]->Compress();
}

// ---------------------------------------------------------------- album colours and play counter

bool TID3v2Tag::GetAlbumColors(int FrameIndex, uint32_t& TitleColor, uint32_t& TextColor) const {
  TitleColor = TextColor = 0;
  if (!ValidIndex(FrameIndex)) return false;
  TByteCursor in(Frames[FrameIndex]->Body());
  // Both colours are little-endian, the title first. With only four to seven bytes the call fails,
  // though TitleColor has been read by then.
  return in.ReadLE32(TitleColor) && in.ReadLE32(TextColor);
}

bool TID3v2Tag::GetAlbumColors(const QString& FrameID, uint32_t& TitleColor, uint32_t& TextColor) const {
  return GetAlbumColors(FrameExists(StrToFrameID(FrameID)), TitleColor, TextColor);
}

bool TID3v2Tag::SetAlbumColors(int FrameIndex, uint32_t TitleColor, uint32_t TextColor) {
  if (!ValidIndex(FrameIndex)) return false;
  QByteArray body;
  AppendLE32(body, TitleColor);
  AppendLE32(body, TextColor);
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetAlbumColors(const QString& FrameID, uint32_t TitleColor, uint32_t TextColor) {
  return SetAlbumColors(FrameForWriting(*this, FrameID), TitleColor, TextColor);
}

uint32_t TID3v2Tag::GetPlayCount(int FrameIndex) const {
  if (!ValidIndex(FrameIndex)) return 0;
  uint32_t count = 0;
  // The counter may have any length. 01 02 counts 258, an empty body 0, and beyond four bytes only
  // the lowest 32 bits remain.
  for (char b : Frames[FrameIndex]->Body()) count = (count << 8) | static_cast<uint8_t>(b);
  return count;
}

uint32_t TID3v2Tag::GetPlayCount(const QString& FrameID) const {
  return GetPlayCount(FrameExists(StrToFrameID(FrameID)));
}

bool TID3v2Tag::SetPlayCount(int FrameIndex, uint32_t PlayCount) {
  if (!ValidIndex(FrameIndex)) return false;
  QByteArray body;
  AppendBE32(body, PlayCount);
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetPlayCount(const QString& FrameID, uint32_t PlayCount) {
  return SetPlayCount(FrameForWriting(*this, FrameID), PlayCount);
}

// ---------------------------------------------------------------- whole tag

double TID3v2Tag::PlayTime() {
  // Zero stands for not yet known. Any other value comes from an audio header or an earlier call
  // and is returned as it is.
  if (FPlayTime != 0) return FPlayTime;
  const QString length = GetUnicodeText(QStringLiteral("TLEN"));
  if (!length.isEmpty()) {
    // TLEN holds milliseconds: "215000" gives 215 seconds. A text that is no number gives 0, and
    // the estimates below are then not tried.
    FPlayTime = StrToInt64Def(length, 0) / 1000.0;
    return FPlayTime;
  }
  if (FSourceFileType != sftMPEG) return 0;
  // With a frame count the time is exact to the frame and needs no bit rate. In version 1, layer
  // III, 10000 frames of 1152 samples at 44100 Hz last about 261.2 seconds.
  if (MPEGInfo.VBR) {
    // Samples per frame by layer and version; not a fixed frame length.
    const int samples = MPEGInfo.Layer == tmpegl1 ? 384
                        : MPEGInfo.Layer == tmpegl3 && MPEGInfo.Version != tmpegv1 ? 576 : 1152;
    FPlayTime = MPEGInfo.SampleRate ? double(MPEGInfo.FrameCount) * samples / MPEGInfo.SampleRate : 0;
    return FPlayTime;
  }
  // Guards the division below.
  if (BitRate <= 0) return 0;
  int64_t audio = GetFileSize64(FileName) - Size;
  TID3v1Tag id3v1;
  // Tags at the end of the file are not audio: the 128 bytes of an ID3v1 tag are taken off, and
  // the lyrics tag with them.
  if (id3v1.LoadFromFile(FileName) == 0) audio -= 128 + id3v1.LyricsTagSize();
  // Bytes times 8 are bits, and kbit/s times 1000 are bits per second: 4800000 bytes at 128 last
  // 300 seconds. The lower bound of 0 keeps a file smaller than its tags from giving a negative
  // time.
  FPlayTime = std::max<int64_t>(audio, 0) / double(BitRate) * 8 / 1000;
  return FPlayTime;
}

void TID3v2Tag::Assign(const TID3v2Tag* ID3v2Tag) {
  // Clearing comes first, so passing null leaves an empty tag.
  Clear();
  if (!ID3v2Tag || ID3v2Tag == this) return;
  // PlayTime is not const because it stores its result, so assigning from a tag may fill in the
  // play time of that tag.
  auto& other = const_cast<TID3v2Tag&>(*ID3v2Tag);
  FileName = other.FileName;
  Loaded = other.Loaded;
  MajorVersion = other.MajorVersion;
  MinorVersion = other.MinorVersion;
  Flags = other.Flags;
  Unsynchronised = other.Unsynchronised;
  ExtendedHeader = other.ExtendedHeader;
  Experimental = other.Experimental;
  FooterPresent = other.FooterPresent;
  Size = other.Size;
  PaddingSize = other.PaddingSize;
  PaddingToWrite = other.PaddingToWrite;
  FSourceFileType = other.FSourceFileType;
  // Each frame is created anew under the same ID and then takes over the content, so the two tags
  // do not share frames.
  for (const auto& f : other.Frames) Frames[AddFrame(f->ID)]->Assign(f.get());
  WAVInfo = other.WAVInfo;
  DSFInfo->Assign(*other.DSFInfo);
  // Calls the method instead of reading the field, so the copy gets the time even when the source
  // has not worked it out yet.
  FPlayTime = other.PlayTime();
  SampleCount = other.SampleCount;
  BitRate = other.BitRate;
}

// ---------------------------------------------------------------- whole tag

bool TID3v2Tag::RemoveUnsynchronisationOnAllFrames() {
  // Other versions are left alone, and that counts as success.
  if (MajorVersion != 3 && MajorVersion != 4) return true;
  // In version 2.3 one flag covers the whole tag. If it is clear, the bytes are already plain, and
  // removing again would damage data in which FF 00 really occurs.
  if (MajorVersion == 3 && !Unsynchronised) return true;
  // In version 2.4 each frame has its own flag, so only the marked ones are changed; in 2.3 it is
  // all of them.
  for (auto& f : Frames)
    if (MajorVersion == 3 || f->Unsynchronised) f->RemoveUnsynchronisation();
  // The flag of the tag has to follow the frames, or a second call on a 2.3 tag would process them
  // again.
  Unsynchronised = false;
  return true;
}

bool TID3v2Tag::ApplyUnsynchronisationOnAllFrames() {
  if (MajorVersion != 3 && MajorVersion != 4) return true;
  // In version 2.4 a frame that already carries the flag is passed over, so no zero bytes are put
  // into it twice.
  for (auto& f : Frames)
    if (MajorVersion == 3 || !f->Unsynchronised) f->ApplyUnsynchronisation();
  Unsynchronised = true;
  return true;
}
