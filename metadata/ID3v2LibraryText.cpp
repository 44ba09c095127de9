// ID3v2 text, comment and lyrics frames: bodies to strings and back.
#include "metadata/ID3v2Library.h"

#include "metadata/TagBytes.h"
#include "platform/core/AnsiCodec.h"

namespace {

// Both constants pass their length explicitly. For the zero pair this is essential, since a length
// taken from the C string would stop at the first zero and give an empty array.
const QByteArray kBOMLE("\xFF\xFE", 2);
const QByteArray kZero2("\0\0", 2);

// Reads two bytes without a bounds check, so a caller must first see Remaining() >= 2. The bytes
// 00 41 give U+0041 as big-endian and U+4100 as little-endian.
char16_t Unit(const uint8_t* p, bool bigEndian) {
  return bigEndian ? char16_t(p[0] << 8 | p[1]) : char16_t(p[1] << 8 | p[0]);
}

// Two-byte units to the end of the body: a zero unit inside separates
// values (CR LF), a zero unit at the very end is dropped.
QString UnitsAsValues(TByteCursor& in, bool bigEndian) {
  // An odd byte left at the end is ignored. Units are appended one by one without interpretation,
  // so surrogate pairs pass through intact.
  QString text;
  while (in.Remaining() >= 2) {
    const char16_t u = Unit(in.Here(), bigEndian);
    in.Skip(2);
    // The unit is already skipped here, so Remaining() tells whether a further whole unit follows:
    // A 0 B 0 becomes "A", CR LF, "B", with nothing added for the last zero.
    if (u != 0) text.append(QChar(u));
    else if (in.Remaining() >= 2) text.append(QLatin1String("\r\n"));
  }
  return text;
}

// Bytes to the end: the same rule with single zero bytes.
QByteArray BytesAsValues(TByteCursor& in) {
  // Works on raw bytes before decoding. That suits UTF-8 as well, because no multi-byte sequence
  // contains a zero byte and CR LF is plain ASCII.
  QByteArray bytes;
  while (!in.AtEnd()) {
    const uint8_t b = *in.Here();
    in.Skip(1);
    if (b != 0) bytes.append(static_cast<char>(b));
    else if (!in.AtEnd()) bytes.append("\r\n");
  }
  return bytes;
}

// Bytes up to and including a zero byte, or to the end.
QByteArray BytesToTerminator(TByteCursor& in) {
  // The terminator is consumed but not returned, so the cursor then stands on the next field.
  // GetUnicodeContent relies on this to read the description and then the text with two calls.
  QByteArray bytes;
  uint8_t b;
  while (in.ReadU8(b) && b != 0) bytes.append(static_cast<char>(b));
  return bytes;
}

// The two-byte counterpart of BytesToTerminator: the zero unit is consumed, and a body that ends
// without one still yields what was read.
QString UnitsToTerminator(TByteCursor& in, bool bigEndian) {
  QString text;
  while (in.Remaining() >= 2) {
    const char16_t u = Unit(in.Here(), bigEndian);
    in.Skip(2);
    if (u == 0) break;
    text.append(QChar(u));
  }
  return text;
}

// Unlike UnitsAsValues, zero units leave no line break and do not end the text: A 0 B 0 gives
// "AB".
QString UnitsSkippingZeros(TByteCursor& in, bool bigEndian) {
  QString text;
  while (in.Remaining() >= 2) {
    const char16_t u = Unit(in.Here(), bigEndian);
    in.Skip(2);
    if (u != 0) text.append(QChar(u));
  }
  return text;
}

// A byte-order mark of a content frame: FF FE and FE FF choose, anything
// else keeps the earlier choice.
void ReadContentBOM(TByteCursor& in, bool& bigEndian) {
  // The two bytes are consumed whichever they are; with fewer than two left, the byte order stays
  // as it was.
  uint8_t m[2];
  if (!in.Read(m, 2)) return;
  if (m[0] == 0xFF && m[1] == 0xFE) bigEndian = false;
  else if (m[0] == 0xFE && m[1] == 0xFF) bigEndian = true;
}

// Both decoders take the bytes as stored, so any splitting at zero bytes has to be done before
// this call.
QString DecodeBytes(const QByteArray& bytes, bool utf8) { return utf8 ? QString::fromUtf8(bytes) : AnsiDecode(bytes); }

// Folds only a to z. Bytes of multi-byte UTF-8 characters fall outside that range and stay
// unchanged, so "Note" and "NOTE" compare equal while "é" and "É" do not.
QByteArray AsciiUpper(const QString& text) {
  QByteArray out = text.toUtf8();
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The list text of the string-list class: a line break is CR LF, CR or LF;
// a break at the end opens no further item.
QStringList TextToList(const QString& text) {
  QStringList list;
  QString line;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != u'\r' && c != u'\n') {
      line.append(c);
      continue;
    }
    // Steps over the LF of a CR LF pair so that it counts as one break: "a\r\nb" gives two items,
    // while "a\n\rb" gives three, the middle one empty.
    if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
    list.append(line);
    line.clear();
  }
  // Only an unfinished, non-empty line is still to be added: "a\n" gives one item, "a\n\n" gives
  // "a" and an empty item, and empty text gives an empty list.
  if (!line.isEmpty()) list.append(line);
  return list;
}

// Copies exactly three bytes, zeros included, so the description in a content frame starts at a
// fixed offset of 4.
QByteArray Language(const TLanguageID& id) { return QByteArray(reinterpret_cast<const char*>(id.data()), 3); }

}  // namespace

// ---------------------------------------------------------------- text frames

QString TID3v2Tag::GetUnicodeText(int FrameIndex, bool ReturnNativeText) const {
  // This check also serves the overload by identifier, which hands over the result of FrameExists
  // unchecked, negative when there is no such frame.
  if (!ValidIndex(FrameIndex)) return QString();
  const QByteArray& body = Frames[FrameIndex]->Body();
  if (body.isEmpty()) return QString();
  TByteCursor in(body);
  uint8_t encoding = 0;
  in.ReadU8(encoding);
  // A body "Abc" starts with 0x41, which is no encoding value, so reading restarts at 0 and the
  // "A" is kept as text.
  if (encoding > ID3V2_ENCODING_UTF8) {
    // No encoding byte: the whole body is single-byte text.
    in.Seek(0);
    encoding = ID3V2_ENCODING_ANSI;
  }
  // ReturnNativeText matters only for UTF-8 bodies: it sends their bytes through the ANSI decoder
  // instead. UTF-16 bodies ignore it.
  if (encoding == ID3V2_ENCODING_ANSI || encoding == ID3V2_ENCODING_UTF8)
    return DecodeBytes(BytesAsValues(in), encoding == ID3V2_ENCODING_UTF8 && !ReturnNativeText);
  // Stands for UTF-16 without a mark, which ID3v2 defines as big-endian. With a mark, only FE FF
  // keeps it; any other pair selects little-endian.
  bool bigEndian = true;
  if (encoding == ID3V2_ENCODING_UTF16_BOM) {
    uint8_t m[2];
    if (!in.Read(m, 2)) return QString();
    bigEndian = m[0] == 0xFE && m[1] == 0xFF;
  }
  return UnitsAsValues(in, bigEndian);
}

QString TID3v2Tag::GetUnicodeText(const QString& FrameID, bool ReturnNativeText) const {
  return GetUnicodeText(FrameExists(StrToFrameID(FrameID)), ReturnNativeText);
}

// Splits the text at the CR LF that GetUnicodeText puts between values, so line breaks inside a
// single value separate items too. False means no items: a missing frame or empty text.
bool TID3v2Tag::GetUnicodeTextMultiple(int FrameIndex, QStringList& List) const {
  List = TextToList(GetUnicodeText(FrameIndex, false));
  return !List.isEmpty();
}

bool TID3v2Tag::GetUnicodeTextMultiple(const QString& FrameID, QStringList& List) const {
  return GetUnicodeTextMultiple(FrameExists(StrToFrameID(FrameID)), List);
}

namespace {
// The setters by identifier write into the first frame of that identifier,
// or a new one.
template <typename Tag>
int FrameForWriting(Tag& tag, const QString& FrameID) {
  // An existing frame keeps its index and has its body replaced by the caller; a new frame is
  // added before the text is set. The setter then checks the index it receives.
  const TFrameID id = StrToFrameID(FrameID);
  const int index = tag.FrameExists(id);
  return index >= 0 ? index : tag.AddFrame(id);
}
}  // namespace

bool TID3v2Tag::SetUnicodeText(int FrameIndex, const QString& Text) {
  if (!ValidIndex(FrameIndex)) return false;
  // Layout is encoding byte, mark, text, zero unit. "Hi" becomes 01 FF FE 48 00 69 00 00 00, and
  // GetUnicodeText drops the final zero unit again.
  QByteArray body("\x01", 1);
  body.append(kBOMLE);
  AppendUTF16LE(body, Text);
  body.append(kZero2);
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetUnicodeText(const QString& FrameID, const QString& Text) {
  return SetUnicodeText(FrameForWriting(*this, FrameID), Text);
}

bool TID3v2Tag::SetUnicodeTextMultiple(int FrameIndex, const QStringList& List) {
  if (!ValidIndex(FrameIndex)) return false;
  // One mark at the front covers all items, and each item ends with its own zero unit. "A", "B"
  // reads back as two items; an empty item between others survives, but one at the end does not
  // come back, as TextToList opens no item after a final break.
  QByteArray body("\x01", 1);
  body.append(kBOMLE);
  for (const QString& item : List) {
    AppendUTF16LE(body, item);
    body.append(kZero2);
  }
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetUnicodeTextMultiple(const QString& FrameID, const QStringList& List) {
  return SetUnicodeTextMultiple(FrameForWriting(*this, FrameID), List);
}

bool TID3v2Tag::SetText(int FrameIndex, const QString& Text) {
  if (!ValidIndex(FrameIndex)) return false;
  // Encoding byte 0, the ANSI bytes and one zero byte, which BytesAsValues drops when reading.
  Frames[FrameIndex]->SetBody(QByteArray(1, '\0') + AnsiEncode(Text) + QByteArray(1, '\0'));
  return true;
}

bool TID3v2Tag::SetText(const QString& FrameID, const QString& Text) {
  return SetText(FrameForWriting(*this, FrameID), Text);
}

// Writes the same body as SetText, encoding byte and terminator included.
bool TID3v2Tag::SetRawText(int FrameIndex, const QString& Text) { return SetText(FrameIndex, Text); }

bool TID3v2Tag::SetRawText(const QString& FrameID, const QString& Text) { return SetText(FrameID, Text); }

bool TID3v2Tag::SetUTF8Text(int FrameIndex, const QString& Text) {
  if (!ValidIndex(FrameIndex)) return false;
  Frames[FrameIndex]->SetBody(QByteArray("\x03", 1) + Text.toUtf8() + QByteArray(1, '\0'));
  return true;
}

bool TID3v2Tag::SetUTF8Text(const QString& FrameID, const QString& Text) {
  return SetUTF8Text(FrameForWriting(*this, FrameID), Text);
}

bool TID3v2Tag::SetTLEN(int FrameIndex, int TLEN) {
  if (!ValidIndex(FrameIndex)) return false;
  // The number is stored as decimal digits without a terminator: 215000 gives a zero byte and six
  // digits, 7 bytes in all.
  Frames[FrameIndex]->SetBody(QByteArray(1, '\0') + QByteArray::number(TLEN));
  return true;
}

bool TID3v2Tag::SetTLEN(const QString& FrameID, int TLEN) { return SetTLEN(FrameForWriting(*this, FrameID), TLEN); }

// ---------------------------------------------------------------- content frames

QString TID3v2Tag::GetUnicodeContent(int FrameIndex, TLanguageID& LanguageID, QString& Description) const {
  // Both outputs are reset before any check, so an invalid index does not leave the caller with
  // values from an earlier call.
  LanguageID = TLanguageID{};
  Description.clear();
  if (!ValidIndex(FrameIndex)) return QString();
  const QByteArray& body = Frames[FrameIndex]->Body();
  TByteCursor in(body);
  uint8_t encoding = 0;
  // Encoding and language take the first four bytes; a shorter body has no content to return.
  if (!in.ReadU8(encoding) || !in.Read(LanguageID.data(), 3)) return QString();
  if (encoding == ID3V2_ENCODING_ANSI || encoding == ID3V2_ENCODING_UTF8) {
    const bool utf8 = encoding == ID3V2_ENCODING_UTF8;
    // The two reads share one cursor and must stay in this order, since the first leaves it just
    // past the description's terminator.
    Description = DecodeBytes(BytesToTerminator(in), utf8);
    return DecodeBytes(BytesToTerminator(in), utf8);
  }
  // An unknown encoding gives empty text here, with no fallback to single-byte text as in
  // GetUnicodeText. The language has already been filled in by then.
  if (encoding != ID3V2_ENCODING_UTF16_BOM && encoding != ID3V2_ENCODING_UTF16BE) return QString();
  // With encoding 1 the order starts as little-endian and holds until a mark changes it.
  bool bigEndian = encoding == ID3V2_ENCODING_UTF16BE;
  const bool marks = encoding == ID3V2_ENCODING_UTF16_BOM;
  // Writers such as lame store an empty description as a bare terminator,
  // without a mark; the text and its own mark follow.
  const bool bareEmpty = marks && in.Remaining() >= 2 && in.Here()[0] == 0 && in.Here()[1] == 0;
  // For 00 00 FF FE 41 00 this skips the terminator, and the mark before the text is then read
  // below, giving "A". Reading a mark here would consume the terminator as if it were one, and the
  // description would run on into the text.
  if (bareEmpty) in.Skip(2);
  else if (marks) ReadContentBOM(in, bigEndian);
  if (!bareEmpty) Description = UnitsToTerminator(in, bigEndian);
  // The text carries its own mark, which may choose another byte order than the description's.
  if (marks) ReadContentBOM(in, bigEndian);
  return UnitsSkippingZeros(in, bigEndian);
}

QString TID3v2Tag::GetUnicodeContent(const QString& FrameID, TLanguageID& LanguageID, QString& Description) const {
  return GetUnicodeContent(FrameExists(StrToFrameID(FrameID)), LanguageID, Description);
}

QString TID3v2Tag::GetUnicodeComment(int FrameIndex, TLanguageID& LanguageID, QString& Description) const {
  return GetUnicodeContent(FrameIndex, LanguageID, Description);
}
QString TID3v2Tag::GetUnicodeComment(const QString& FrameID, TLanguageID& LanguageID, QString& Description) const {
  return GetUnicodeContent(FrameID, LanguageID, Description);
}
QString TID3v2Tag::GetUnicodeLyrics(int FrameIndex, TLanguageID& LanguageID, QString& Description) const {
  return GetUnicodeContent(FrameIndex, LanguageID, Description);
}
QString TID3v2Tag::GetUnicodeLyrics(const QString& FrameID, TLanguageID& LanguageID, QString& Description) const {
  return GetUnicodeContent(FrameID, LanguageID, Description);
}

bool TID3v2Tag::SetContent(int FrameIndex, const QString& Content, const TLanguageID& LanguageID,
                           const QString& Description) {
  if (!ValidIndex(FrameIndex)) return false;
  // The description is stored before the content, the reverse of the parameter order, and its zero
  // byte is what separates the two on reading.
  QByteArray body(1, '\0');
  body += Language(LanguageID) + AnsiEncode(Description) + QByteArray(1, '\0') + AnsiEncode(Content) +
          QByteArray(1, '\0');
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetContent(const QString& FrameID, const QString& Content, const TLanguageID& LanguageID,
                           const QString& Description) {
  return SetContent(FrameForWriting(*this, FrameID), Content, LanguageID, Description);
}

bool TID3v2Tag::SetUTF8Content(int FrameIndex, const QString& Content, const TLanguageID& LanguageID,
                               const QString& Description) {
  if (!ValidIndex(FrameIndex)) return false;
  QByteArray body("\x03", 1);
  body += Language(LanguageID) + Description.toUtf8() + QByteArray(1, '\0') + Content.toUtf8() +
          QByteArray(1, '\0');
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetUTF8Content(const QString& FrameID, const QString& Content, const TLanguageID& LanguageID,
                               const QString& Description) {
  return SetUTF8Content(FrameForWriting(*this, FrameID), Content, LanguageID, Description);
}

bool TID3v2Tag::SetUnicodeContent(int FrameIndex, const QString& Content, const TLanguageID& LanguageID,
                                  const QString& Description) {
  if (!ValidIndex(FrameIndex)) return false;
  // Description and content each get a mark and a zero unit, even when empty. An empty description
  // with content "A" takes 14 bytes: 1 encoding, 3 language, 4 for the description and 6 for the
  // content.
  QByteArray body("\x01", 1);
  body += Language(LanguageID) + kBOMLE;
  AppendUTF16LE(body, Description);
  body += kZero2 + kBOMLE;
  AppendUTF16LE(body, Content);
  body += kZero2;
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetUnicodeContent(const QString& FrameID, const QString& Content, const TLanguageID& LanguageID,
                                  const QString& Description) {
  return SetUnicodeContent(FrameForWriting(*this, FrameID), Content, LanguageID, Description);
}

bool TID3v2Tag::SetUnicodeComment(int FrameIndex, const QString& Comment, const TLanguageID& LanguageID,
                                  const QString& Description) {
  return SetUnicodeContent(FrameIndex, Comment, LanguageID, Description);
}
bool TID3v2Tag::SetUnicodeComment(const QString& FrameID, const QString& Comment, const TLanguageID& LanguageID,
                                  const QString& Description) {
  return SetUnicodeContent(FrameID, Comment, LanguageID, Description);
}
bool TID3v2Tag::SetUnicodeLyrics(int FrameIndex, const QString& Lyrics, const TLanguageID& LanguageID,
                                 const QString& Description) {
  return SetUnicodeContent(FrameIndex, Lyrics, LanguageID, Description);
}
bool TID3v2Tag::SetUnicodeLyrics(const QString& FrameID, const QString& Lyrics, const TLanguageID& LanguageID,
                                 const QString& Description) {
  return SetUnicodeContent(FrameID, Lyrics, LanguageID, Description);
}

int TID3v2Tag::FindUnicodeCommentByDescription(const QString& Description, TLanguageID& LanguageID,
                                               QString& Comment) const {
  // Returns the first COMM frame whose description matches, ignoring ASCII case. The language
  // plays no part in the match; it is only reported.
  const QByteArray wanted = AsciiUpper(Description);
  for (int i = 0; i < FrameCount(); ++i) {
    if (!FrameIDIsText(Frames[i]->ID, QStringLiteral("COMM"))) continue;
    QString description;
    // Overwrites LanguageID for every comment frame visited, so it has to be reset after the loop
    // when nothing matched. Comment is assigned only on a match.
    const QString text = GetUnicodeContent(i, LanguageID, description);
    if (AsciiUpper(description) == wanted) {
      Comment = text;
      return i;
    }
  }
  Comment.clear();
  LanguageID = TLanguageID{};
  return -1;
}

bool TID3v2Tag::SetUnicodeCommentByDescription(const QString& Description, const TLanguageID& LanguageID,
                                               const QString& Comment) {
  TLanguageID language;
  QString existing;
  // The language and text found are discarded; only the index counts. A matching frame is
  // rewritten whole, taking the caller's language and spelling of the description, so "NOTE"
  // replaces a stored "Note".
  int index = FindUnicodeCommentByDescription(Description, language, existing);
  if (index < 0) index = AddFrame(QStringLiteral("COMM"));
  return SetUnicodeComment(index, Comment, LanguageID, Description);
}
