#pragma once
// The scrambling of the branding file, shared by the program and the build
// tool that writes the file.  Each line on its own: character k becomes two
// hex digits of its code XOR key[k mod 8].

#include <QString>
#include <cstdint>

inline constexpr uint8_t kBrandingKey[8] = {0x5A, 0xC3, 0x17, 0x8E, 0x2B, 0xF4, 0x61, 0x9D};

// False when a character is above 255 (the format holds single bytes).
inline bool EncodeBrandingLine(const QString& plain, QString* scrambled) {
  QString out;
  out.reserve(plain.size() * 2);
  for (qsizetype k = 0; k < plain.size(); ++k) {
    const char16_t c = plain.at(k).unicode();
    if (c > 0xFF) return false;
    out += QString::asprintf("%02X", unsigned(c ^ kBrandingKey[k % 8]));
  }
  *scrambled = out;
  return true;
}

inline int BrandingHexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  return -1;
}

// False on a pair that is not hexadecimal; a trailing odd character is ignored.
inline bool DecodeBrandingBytes(const QString& scrambled, QString* plain) {
  QString out;
  out.reserve(scrambled.size() / 2);
  for (qsizetype k = 0; k + 1 < scrambled.size(); k += 2) {
    const int hi = BrandingHexDigit(scrambled.at(k));
    const int lo = BrandingHexDigit(scrambled.at(k + 1));
    if (hi < 0 || lo < 0) return false;
    out += QChar(char16_t((hi * 16 + lo) ^ kBrandingKey[(k / 2) % 8]));
  }
  *plain = out;
  return true;
}
