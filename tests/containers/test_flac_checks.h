/*
 * Takes a FLAC file apart by following its chain of metadata blocks and puts such pieces together
 * again. SplitFlac yields the head, the typed block bodies and the audio. JoinFlac writes every
 * block header afresh, so a test can reorder, add or drop bodies without caring about lengths or
 * flags. The body builders supply content for comment and picture blocks.
 */
#pragma once
// FLAC files taken apart and put together on the test side, to build the
// block layouts the cases need around real audio; and mutagen's view.

#include "containers/FlacTagLibrary.h"
#include "test_oggflac_fixtures.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace oggflac {

using TBlocks = std::vector<std::pair<int, QByteArray>>;  // type, body

struct TFlacPieces {
  QByteArray Head;  // "fLaC" and STREAMINFO, 42 bytes
  TBlocks Blocks;
  QByteArray Audio;
  qsizetype AudioOffset = 0;
};

// Bytes must hold at least the 42-byte head, since byte 4 is read unchecked. A block cut short
// gives a shorter body and empty audio, and AudioOffset then lies beyond the end.
inline TFlacPieces SplitFlac(const QByteArray& bytes) {
  TFlacPieces p;
  p.Head = bytes.left(42);
  qsizetype at = 42;
  // The top bit of a block's first byte marks the last block. Set on STREAMINFO, it means the
  // audio starts at 42.
  bool last = uchar(bytes[4]) & 0x80;
  while (!last && at + 4 <= bytes.size()) {
    const auto* h = reinterpret_cast<const uchar*>(bytes.constData() + at);
    const qsizetype length = h[1] << 16 | h[2] << 8 | h[3];
    p.Blocks.push_back({h[0] & 0x7F, bytes.mid(at + 4, length)});
    last = h[0] & 0x80;
    at += 4 + length;
  }
  p.AudioOffset = at;
  p.Audio = bytes.mid(at);
  return p;
}

inline QByteArray JoinFlac(const QByteArray& head, const TBlocks& blocks, const QByteArray& audio) {
  QByteArray out = head;
  // The head may come from a file with other blocks, so its last-block flag is set or cleared to
  // suit the new list.
  out[4] = char(blocks.empty() ? (uchar(out[4]) | 0x80) : (uchar(out[4]) & 0x7F));
  for (size_t i = 0; i < blocks.size(); ++i) {
    const qsizetype n = blocks[i].second.size();
    out += char(blocks[i].first | (i + 1 == blocks.size() ? 0x80 : 0));
    // Length as three big-endian bytes: 4000 is 0x0FA0 and becomes 00 0F A0. Higher bits would be
    // lost.
    out += char(n >> 16);
    out += char(n >> 8);
    out += char(n);
    out += blocks[i].second;
  }
  return out + audio;
}

inline QByteArray LE32Bytes(uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }

inline QByteArray BE32Bytes(uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(b, 4);
}

// Comment lengths are little-endian, unlike FLAC's own big-endian fields.
inline QByteArray CommentBody(const QByteArray& vendor, const QList<QByteArray>& comments) {
  QByteArray body = LE32Bytes(uint32_t(vendor.size())) + vendor + LE32Bytes(uint32_t(comments.size()));
  for (const QByteArray& c : comments) body += LE32Bytes(uint32_t(c.size())) + c;
  return body;
}

// Eight 4-byte fields, 32 bytes, surround the three variable parts. The dimensions are constants
// and are not read from data.
inline QByteArray PictureBody(const QByteArray& mime, const QByteArray& desc, const QByteArray& data) {
  return BE32Bytes(3) + BE32Bytes(uint32_t(mime.size())) + mime + BE32Bytes(uint32_t(desc.size())) + desc +
         BE32Bytes(16) + BE32Bytes(16) + BE32Bytes(24) + BE32Bytes(0) + BE32Bytes(uint32_t(data.size())) + data;
}

inline void ExpectSameAsMutagen(const TFlacTag& tag, const QString& path) {
  const QJsonObject m = MutagenTags(path);
  EXPECT_EQ(tag.VendorString, m["vendor"].toString()) << path.toStdString();
  QStringList ours;
  for (const auto& c : tag.Tags) ours << c->Name + "=" + c->GetAsText();
  EXPECT_EQ(ours, MutagenComments(m)) << path.toStdString();
  const QJsonArray pictures = m["pictures"].toArray();
  // Must stop on a mismatch, because the loop indexes pictures by our count.
  ASSERT_EQ(tag.CoverArtCount(), pictures.size());
  for (int i = 0; i < tag.CoverArtCount(); ++i) {
    const QJsonObject p = pictures[i].toObject();
    TMemoryStream picture;
    TFlacTagCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArt(i, picture, info));
    ExpectPictureAsMutagen(info, picture.Data(), p);
  }
}

}  // namespace oggflac
