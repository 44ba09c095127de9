/*
 * Builds ID3v2 frames, whole tags and MPEG audio as raw bytes, and moves such bytes to and from
 * files. The number helpers all go through B; the frame helpers put an ID and a size before a body
 * and differ in how their version stores the size. Frames joined with + go into Tag, which adds
 * the header and the padding. Nothing is validated, so a test can build damaged input as well.
 */
#pragma once
// Byte builders and file helpers shared by the tag tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <initializer_list>

namespace tt {

inline QByteArray B(std::initializer_list<int> bytes) {
  QByteArray out;
  for (int b : bytes) out.append(static_cast<char>(b));
  return out;
}

inline QByteArray BE32(uint32_t v) { return B({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)}); }
inline QByteArray LE32(uint32_t v) { return B({int(v & 255), int((v >> 8) & 255), int((v >> 16) & 255), int(v >> 24)}); }
inline QByteArray LE64(uint64_t v) { return LE32(uint32_t(v)) + LE32(uint32_t(v >> 32)); }
// Seven bits go into each byte, so 257 becomes 0, 0, 2, 1; bits 28 and up are dropped.
inline QByteArray SyncSafe(uint32_t v) {
  return B({int((v >> 21) & 127), int((v >> 14) & 127), int((v >> 7) & 127), int(v & 127)});
}

// Version 2.2 frames have a three-letter ID, a plain 24-bit size and no flags.
inline QByteArray Frame22(const char* id, const QByteArray& body) {
  const uint32_t n = uint32_t(body.size());
  return QByteArray(id, 3) + B({int(n >> 16), int((n >> 8) & 255), int(n & 255)}) + body;
}
inline QByteArray Frame23(const char* id, const QByteArray& body, uint16_t flags = 0) {
  return QByteArray(id, 4) + BE32(uint32_t(body.size())) + B({flags >> 8, flags & 255}) + body;
}
inline QByteArray Frame24(const char* id, const QByteArray& body, uint16_t flags = 0) {
  return QByteArray(id, 4) + SyncSafe(uint32_t(body.size())) + B({flags >> 8, flags & 255}) + body;
}
// A whole tag: header, the given bytes (frames, maybe an extended header)
// and zero padding.
inline QByteArray Tag(int version, int flags, const QByteArray& content, int padding = 0) {
  // The size leaves out the ten header bytes but counts the padding.
  return QByteArray("ID3") + B({version, 0, flags}) + SyncSafe(uint32_t(content.size() + padding)) + content +
         QByteArray(padding, '\0');
}

// A text as an encoding-1 body: mark, UTF-16LE, terminator.
inline QByteArray Utf16Body(const QString& text) {
  QByteArray out = B({1, 0xFF, 0xFE});
  for (QChar c : text) out += B({c.unicode() & 255, c.unicode() >> 8});
  return out + B({0, 0});
}
inline QByteArray Latin1Body(const char* text) { return B({0}) + QByteArray(text) + B({0}); }

// A few MPEG-1 layer III frames (128 kbit/s, 44.1 kHz) of silence.
inline QByteArray MpegFrames(int count = 3) {
  QByteArray out;
  // 144 * 128000 / 44100 rounded down is 417 bytes: 4 of header and 413 of data. With another
  // length the next sync would not be where a reader looks for it.
  for (int i = 0; i < count; ++i) out += B({0xFF, 0xFB, 0x90, 0x64}) + QByteArray(413, '\0');
  return out;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  // A file that can't be opened gives the same empty result as an empty file.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace tt
