// The text rules and the fixed-layout "bext" and "cart" records.

#include "containers/WAVTagLibrary.h"

#include "platform/core/AnsiCodec.h"

#include <cstring>

// ------------------------------------------------------------- text rules

QByteArray WAVEncodeText(const QString& Text) {
  // ANSI is chosen when decoding its bytes gives back exactly the same text; one character that
  // does not survive the round trip sends the whole value to UTF-8, so the two encodings are not
  // mixed within a value.
  const QByteArray ansi = AnsiEncode(Text);
  if (AnsiDecode(ansi) == Text) return ansi;
  return Text.toUtf8();
}

// The bounded form adds no terminator and returns at most Limit bytes, so a long value may fill a
// field completely. A Limit of zero or less gives an empty result.
QByteArray WAVEncodeText(const QString& Text, int Limit) {
  if (Limit <= 0) return {};
  const QByteArray ansi = AnsiEncode(Text);
  // The choice is made on the whole text before cutting, so a character that ANSI cannot hold
  // selects UTF-8 even when it lies beyond the limit.
  if (AnsiDecode(ansi) == Text) return ansi.left(Limit);
  // Whole characters only: a surrogate pair is one character.
  QByteArray out;
  for (qsizetype i = 0; i < Text.size(); ++i) {
    qsizetype n = 1;
    if (Text.at(i).isHighSurrogate() && i + 1 < Text.size() && Text.at(i + 1).isLowSurrogate()) n = 2;
    const QByteArray one = Text.mid(i, n).toUtf8();
    // Stopping at the first character that does not fit keeps the result a prefix of the text.
    // With Limit 4, characters of 1, 2 and 3 bytes give 3 bytes: the third would make 6.
    if (out.size() + one.size() > Limit) break;
    out += one;
    // The loop adds one itself, so this steps over the low half of a pair already written.
    i += n - 1;
  }
  return out;
}

// Strict UTF-8 is tried first because its multi-byte sequences would come out as wrong characters
// if read as ANSI. Bytes that are not valid UTF-8, and an empty value, go to the ANSI decoder.
QString WAVDecodeText(const QByteArray& Bytes) {
  QString text;
  if (Utf8DecodeStrict(Bytes, &text) && !text.isEmpty()) return text;
  return AnsiDecode(Bytes);
}

namespace {

// N is deduced from the array, so the record's declaration alone sets the width. A field without a
// NUL is full, and its N bytes are then the text.
template <size_t N>
QString ReadField(const char (&Field)[N]) {
  const void* nul = std::memchr(Field, 0, N);
  const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - Field) : N;
  return WAVDecodeText(QByteArray(Field, static_cast<qsizetype>(n)));
}

template <size_t N>
void WriteField(char (&Field)[N], const QString& Value) {
  // Zeroing first leaves nothing of a longer old value behind a shorter new one. The copy cannot
  // overrun, as the encoder is given N as its limit.
  std::memset(Field, 0, N);
  const QByteArray bytes = WAVEncodeText(Value, static_cast<int>(N));
  std::memcpy(Field, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// For the variable-length data behind a fixed record: the text ends at the first NUL, or at the
// end of the bytes if there is none.
QString ReadTail(const QByteArray& Tail) {
  const qsizetype nul = Tail.indexOf('\0');
  return WAVDecodeText(nul < 0 ? Tail : Tail.left(nul));
}

// Byte 0 is the least significant, whatever the machine's byte order. The bytes 01 02 are taken
// from the end: first 2, then 2 * 256 + 1 = 513.
template <size_t N>
uint64_t ReadLE(const uint8_t (&Field)[N]) {
  uint64_t v = 0;
  for (size_t i = N; i-- > 0;) v = (v << 8) | Field[i];
  return v;
}

// Writes the low N bytes of Value, lowest first; higher bits are dropped, so the field's width
// must suit the number.
template <size_t N>
void WriteLE(uint8_t (&Field)[N], uint64_t Value) {
  for (size_t i = 0; i < N; ++i, Value >>= 8) Field[i] = static_cast<uint8_t>(Value & 0xFF);
}

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// A UMID part: hexadecimal digits only; anything else counts as 0.
uint8_t HexByte(const QString& Part) {
  // Sixteen hexadecimal digits are 64 bits, as much as v holds; a longer part is refused instead
  // of losing its upper digits in the shift.
  constexpr qsizetype kMaxDigits = 16;
  if (Part.isEmpty() || Part.size() > kMaxDigits) return 0;
  uint64_t v = 0;
  for (QChar c : Part) {
    const int d = HexDigit(c);
    if (d < 0) return 0;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  // A part with more than two digits keeps its last two: "1FF" gives FF.
  return static_cast<uint8_t>(v & 0xFF);
}

// Guards the timer array; the indexed timer methods of TCART pass through it before touching an
// element.
bool TimerIndexValid(int Index) { return Index >= 0 && Index < 8; }

}  // namespace

// ------------------------------------------------------------------ TBEXT

QString TBEXT::Description() const { return ReadField(BEXTChunk.Description); }
void TBEXT::SetDescription(const QString& Value) { WriteField(BEXTChunk.Description, Value); }
QString TBEXT::Originator() const { return ReadField(BEXTChunk.Originator); }
void TBEXT::SetOriginator(const QString& Value) { WriteField(BEXTChunk.Originator, Value); }
QString TBEXT::OriginatorReference() const { return ReadField(BEXTChunk.OriginatorReference); }
void TBEXT::SetOriginatorReference(const QString& Value) { WriteField(BEXTChunk.OriginatorReference, Value); }
QString TBEXT::OriginationDate() const { return ReadField(BEXTChunk.OriginationDate); }
void TBEXT::SetOriginationDate(const QString& Value) { WriteField(BEXTChunk.OriginationDate, Value); }
QString TBEXT::OriginationTime() const { return ReadField(BEXTChunk.OriginationTime); }
void TBEXT::SetOriginationTime(const QString& Value) { WriteField(BEXTChunk.OriginationTime, Value); }
uint64_t TBEXT::TimeReference() const { return ReadLE(BEXTChunk.TimeReference); }
void TBEXT::SetTimeReference(uint64_t Value) { WriteLE(BEXTChunk.TimeReference, Value); }
uint16_t TBEXT::Version() const { return static_cast<uint16_t>(ReadLE(BEXTChunk.Version)); }
void TBEXT::SetVersion(uint16_t Value) { WriteLE(BEXTChunk.Version, Value); }
QString TBEXT::Reserved() const { return ReadField(BEXTChunk.Reserved); }
void TBEXT::SetReserved(const QString& Value) { WriteField(BEXTChunk.Reserved, Value); }
// The history lies outside the fixed record in its own byte array, so its setter uses the encoder
// without a limit.
QString TBEXT::CodingHistory() const { return ReadTail(CodingHistoryBytes); }
void TBEXT::SetCodingHistory(const QString& Value) { CodingHistoryBytes = WAVEncodeText(Value); }

QString TBEXT::UMID() const {
  // The stored bytes are shown only for a non-zero version. SetUMID does not touch the version, so
  // a value set on a version 0 record reads back empty until SetVersion is called.
  if (Version() == 0) return {};
  QStringList parts;
  // Two digits with a leading zero keep the bytes aligned: 10 becomes "0A".
  for (uint8_t b : BEXTChunk.UMID) parts << QStringLiteral("%1").arg(b, 2, 16, QChar('0')).toUpper();
  return parts.join(' ');
}

// Parts are matched to bytes by position: "06 0A" sets the first two bytes to 6 and 10 and leaves
// the others 0. Surplus parts are ignored, and a doubled space makes an empty part that takes up
// one zero byte.
void TBEXT::SetUMID(const QString& Value) {
  std::memset(BEXTChunk.UMID, 0, sizeof BEXTChunk.UMID);
  const QStringList parts = Value.split(' ');
  for (qsizetype i = 0; i < parts.size() && i < static_cast<qsizetype>(sizeof BEXTChunk.UMID); ++i)
    BEXTChunk.UMID[i] = HexByte(parts[i]);
}

void TBEXT::Clear() {
  std::memset(&BEXTChunk, 0, sizeof BEXTChunk);
  CodingHistoryBytes.clear();
}

// A null source counts as success and leaves this record unchanged.
bool TBEXT::Assign(const TBEXT* Source) {
  if (!Source) return true;
  BEXTChunk = Source->BEXTChunk;
  // Going through text copies the history up to its first NUL and encodes it again, so bytes
  // behind the NUL are not taken over.
  SetCodingHistory(Source->CodingHistory());
  return true;
}

// ------------------------------------------------------------------ TCART

QString TCART::Version() const { return ReadField(CARTChunk.Version); }
void TCART::SetVersion(const QString& Value) { WriteField(CARTChunk.Version, Value); }
QString TCART::Title() const { return ReadField(CARTChunk.Title); }
void TCART::SetTitle(const QString& Value) { WriteField(CARTChunk.Title, Value); }
QString TCART::Artist() const { return ReadField(CARTChunk.Artist); }
void TCART::SetArtist(const QString& Value) { WriteField(CARTChunk.Artist, Value); }
QString TCART::CutID() const { return ReadField(CARTChunk.CutID); }
void TCART::SetCutID(const QString& Value) { WriteField(CARTChunk.CutID, Value); }
QString TCART::ClientID() const { return ReadField(CARTChunk.ClientID); }
void TCART::SetClientID(const QString& Value) { WriteField(CARTChunk.ClientID, Value); }
QString TCART::Category() const { return ReadField(CARTChunk.Category); }
void TCART::SetCategory(const QString& Value) { WriteField(CARTChunk.Category, Value); }
QString TCART::Classification() const { return ReadField(CARTChunk.Classification); }
void TCART::SetClassification(const QString& Value) { WriteField(CARTChunk.Classification, Value); }
QString TCART::OutCue() const { return ReadField(CARTChunk.OutCue); }
void TCART::SetOutCue(const QString& Value) { WriteField(CARTChunk.OutCue, Value); }
QString TCART::StartDate() const { return ReadField(CARTChunk.StartDate); }
void TCART::SetStartDate(const QString& Value) { WriteField(CARTChunk.StartDate, Value); }
QString TCART::StartTime() const { return ReadField(CARTChunk.StartTime); }
void TCART::SetStartTime(const QString& Value) { WriteField(CARTChunk.StartTime, Value); }
QString TCART::EndDate() const { return ReadField(CARTChunk.EndDate); }
void TCART::SetEndDate(const QString& Value) { WriteField(CARTChunk.EndDate, Value); }
QString TCART::EndTime() const { return ReadField(CARTChunk.EndTime); }
void TCART::SetEndTime(const QString& Value) { WriteField(CARTChunk.EndTime, Value); }
QString TCART::ProducerAppID() const { return ReadField(CARTChunk.ProducerAppID); }
void TCART::SetProducerAppID(const QString& Value) { WriteField(CARTChunk.ProducerAppID, Value); }
QString TCART::ProducerAppVersion() const { return ReadField(CARTChunk.ProducerAppVersion); }
void TCART::SetProducerAppVersion(const QString& Value) { WriteField(CARTChunk.ProducerAppVersion, Value); }
QString TCART::UserDef() const { return ReadField(CARTChunk.UserDef); }
void TCART::SetUserDef(const QString& Value) { WriteField(CARTChunk.UserDef, Value); }
uint32_t TCART::LevelReference() const { return static_cast<uint32_t>(ReadLE(CARTChunk.dwLevelReference)); }
void TCART::SetLevelReference(uint32_t Value) { WriteLE(CARTChunk.dwLevelReference, Value); }
TTAG_CART_TIMERS TCART::PostTimer() const { return CARTChunk.PostTimer; }
// Replaces the whole timer block as raw bytes; the overload with an index converts a single timer.
void TCART::SetPostTimer(const TTAG_CART_TIMERS& Value) { CARTChunk.PostTimer = Value; }
QString TCART::Reserved() const { return ReadField(CARTChunk.Reserved); }
void TCART::SetReserved(const QString& Value) { WriteField(CARTChunk.Reserved, Value); }
QString TCART::URL() const { return ReadField(CARTChunk.URL); }
void TCART::SetURL(const QString& Value) { WriteField(CARTChunk.URL, Value); }
QString TCART::TagText() const { return ReadTail(TagTextBytes); }
void TCART::SetTagText(const QString& Value) { TagTextBytes = WAVEncodeText(Value); }

// On a bad index the caller's timer is left as it was. Usage may fill its field without a NUL,
// which ReadField allows for.
bool TCART::GetPostTimer(int Index, TCART_TIMER& CART_TIMER) const {
  if (!TimerIndexValid(Index)) return false;
  const TAG_CART_TIMER& t = CARTChunk.PostTimer[static_cast<size_t>(Index)];
  CART_TIMER.Usage = ReadField(t.Usage);
  CART_TIMER.Value = static_cast<uint32_t>(ReadLE(t.Value));
  return true;
}

// ClearPostTimer does both the index check and the zeroing. Usage is stored as one byte per UTF-16
// unit, the low eight bits, and what follows the fourth unit is dropped.
bool TCART::SetPostTimer(int Index, const TCART_TIMER& CART_TIMER) {
  if (!ClearPostTimer(Index)) return false;
  TAG_CART_TIMER& t = CARTChunk.PostTimer[static_cast<size_t>(Index)];
  // Missing places stay NUL, where the reader stops.
  for (qsizetype i = 0; i < CART_TIMER.Usage.size() && i < 4; ++i)
    t.Usage[i] = static_cast<char>(CART_TIMER.Usage.at(i).unicode() & 0xFF);
  WriteLE(t.Value, CART_TIMER.Value);
  return true;
}

bool TCART::ClearPostTimer(int Index) {
  if (!TimerIndexValid(Index)) return false;
  CARTChunk.PostTimer[static_cast<size_t>(Index)] = TAG_CART_TIMER{};
  return true;
}

void TCART::Clear() {
  std::memset(&CARTChunk, 0, sizeof CARTChunk);
  TagTextBytes.clear();
}

bool TCART::Assign(const TCART* Source) {
  if (!Source) return true;
  CARTChunk = Source->CARTChunk;
  // As in TBEXT::Assign, the text is cut at its first NUL and encoded again, while the fixed
  // record is copied byte for byte.
  SetTagText(Source->TagText());
  return true;
}
