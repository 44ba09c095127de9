#pragma once
// The "ANSI" code page of the stored formats is Windows-1252 everywhere.

#include <QByteArray>
#include <QString>

// Characters without a Windows-1252 code become '?'.
QByteArray AnsiEncode(const QString& text);
// Every byte maps to a character; the five unassigned bytes map to the C1
// control of the same value, as Windows does.
QString AnsiDecode(const QByteArray& bytes);
QString AnsiDecode(const char* data, qsizetype size);

// Strict UTF-8: false on any malformed sequence (overlong forms, surrogates,
// truncated sequences, code points above U+10FFFF).
bool Utf8DecodeStrict(const QByteArray& bytes, QString* out);
// Text without a byte-order mark: UTF-8 when it is valid UTF-8, else
// Windows-1252.
QString Utf8OrAnsiDecode(const QByteArray& bytes);
// A text file as its writer wrote it: a byte-order mark (UTF-8, UTF-16 LE
// or BE) decides; without one Utf8OrAnsiDecode.  Linux tools write UTF-8
// without a mark, older Windows ones their code page.
QString DecodeTextFile(const QByteArray& bytes);
