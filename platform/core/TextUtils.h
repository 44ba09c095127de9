#pragma once
// Trimming and integer parsing as the stored formats expect them.

#include <QString>
#include <cstdint>

// Removes every character up to U+0020 (controls and blank) from both ends.
QString Trim(const QString& s);
QString TrimLeft(const QString& s);
QString TrimRight(const QString& s);

// Strict decimal: an optional sign and digits only, within range.
bool TryStrToInt(const QString& s, int32_t& value);
bool TryStrToInt64(const QString& s, int64_t& value);
int32_t StrToIntDef(const QString& s, int32_t def);
int64_t StrToInt64Def(const QString& s, int64_t def);
