#pragma once
// Bounds-checked reading of tag bytes held in memory, and the integer
// layouts of the tag formats.  Reading a whole tag once and parsing it here
// keeps every length check next to the read it guards.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>

inline uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t ReadBE24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t ReadBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | ReadBE24(p + 1); }
inline uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
inline uint32_t ReadLE24(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
inline uint32_t ReadLE32(const uint8_t* p) { return uint32_t(p[3]) << 24 | ReadLE24(p); }
inline uint64_t ReadLE64(const uint8_t* p) { return uint64_t(ReadLE32(p + 4)) << 32 | ReadLE32(p); }

inline void AppendLE32(QByteArray& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void AppendBE32(QByteArray& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void AppendUTF16LE(QByteArray& out, const QString& text) {
  for (QChar c : text) {
    out.append(static_cast<char>(c.unicode() & 0xFF));
    out.append(static_cast<char>(c.unicode() >> 8));
  }
}

inline const uint8_t* Bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

// A read position over bytes in memory.  A short read fails and moves
// nothing; a seek past the end is allowed and later reads there fail.
class TByteCursor {
 public:
  TByteCursor(const uint8_t* data, int64_t size) : FData(data), FSize(size) {}
  explicit TByteCursor(const QByteArray& data) : TByteCursor(Bytes(data), data.size()) {}

  int64_t Position() const { return FPos; }
  int64_t Size() const { return FSize; }
  int64_t Remaining() const { return FPos < FSize ? FSize - FPos : 0; }
  bool AtEnd() const { return FPos >= FSize; }
  void Seek(int64_t pos) { FPos = std::max<int64_t>(0, pos); }
  void Skip(int64_t count) { Seek(FPos + count); }
  // The byte at the position; only while not AtEnd().
  const uint8_t* Here() const { return FData + FPos; }

  bool Read(void* out, int64_t count) {
    if (count < 0 || count > Remaining()) return false;
    if (count > 0) std::memcpy(out, FData + FPos, static_cast<size_t>(count));
    FPos += count;
    return true;
  }
  bool ReadU8(uint8_t& v) { return Read(&v, 1); }
  bool ReadBE32(uint32_t& v) { return ReadWith(v, 4, ::ReadBE32); }
  bool ReadBE24(uint32_t& v) { return ReadWith(v, 3, ::ReadBE24); }
  bool ReadLE32(uint32_t& v) { return ReadWith(v, 4, ::ReadLE32); }
  bool ReadLE24(uint32_t& v) { return ReadWith(v, 3, ::ReadLE24); }
  // Up to count bytes from the position (fewer at the end).
  QByteArray Take(int64_t count) {
    const int64_t n = std::clamp<int64_t>(count, 0, Remaining());
    QByteArray out(reinterpret_cast<const char*>(FData + FPos), static_cast<qsizetype>(n));
    FPos += n;
    return out;
  }

 private:
  template <typename T, typename F>
  bool ReadWith(T& v, int64_t n, F decode) {
    if (n > Remaining()) return false;
    v = decode(FData + FPos);
    FPos += n;
    return true;
  }

  const uint8_t* FData;
  int64_t FSize;
  int64_t FPos = 0;
};
