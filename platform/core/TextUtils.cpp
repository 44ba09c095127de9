/*
 * Trims strings and parses decimal integers without exceptions. The integer functions all end in
 * TryStrToInt64; the 32-bit one narrows its result after a range check, and the Def variants turn
 * a failure into the caller's default. A failed parse leaves the output value untouched.
 */
#include "platform/core/TextUtils.h"

#include <limits>

namespace {
bool IsTrimmed(QChar c) { return c.unicode() <= 0x20; }
}  // namespace

QString TrimLeft(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && IsTrimmed(s.at(i))) ++i;
  return s.mid(i);
}

QString TrimRight(const QString& s) {
  qsizetype n = s.size();
  while (n > 0 && IsTrimmed(s.at(n - 1))) --n;
  return s.left(n);
}

QString Trim(const QString& s) { return TrimLeft(TrimRight(s)); }

bool TryStrToInt64(const QString& s, int64_t& value) {
  qsizetype i = 0;
  bool negative = false;
  if (i < s.size() && (s.at(i) == u'-' || s.at(i) == u'+')) {
    negative = s.at(i) == u'-';
    ++i;
  }
  if (i >= s.size()) return false;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t acc = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < s.size(); ++i) {
    const char16_t c = s.at(i).unicode();
    if (c < u'0' || c > u'9') return false;
    const int d = c - u'0';
    // Division truncates toward zero, which makes this bound exact. With acc at
    // -922337203685477580, a digit 8 passes and gives INT64_MIN, while a 9 is refused.
    if (acc < (kMin + d) / 10) return false;
    acc = acc * 10 - d;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus is out of
    // range.
    if (acc == kMin) return false;
    acc = -acc;
  }
  value = acc;
  return true;
}

bool TryStrToInt(const QString& s, int32_t& value) {
  int64_t v = 0;
  if (!TryStrToInt64(s, v)) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(const QString& s, int32_t def) {
  int32_t v = 0;
  return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(const QString& s, int64_t def) {
  int64_t v = 0;
  return TryStrToInt64(s, v) ? v : def;
}
