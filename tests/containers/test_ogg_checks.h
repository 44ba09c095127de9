/*
 * Holds a parsed tag against mutagen's reading of the same path: the vendor, then the text frames
 * as ordered NAME=value strings, then the cover art frames, pairing the nth of them with the nth
 * picture.
 */
#pragma once
// What mutagen reads from an Ogg file must be what TOpusTag holds.

#include "containers/OggVorbisAndOpusTagLibrary.h"
#include "test_oggflac_fixtures.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <gtest/gtest.h>

namespace oggflac {
inline void ExpectSameAsMutagen(const TOpusTag& tag, const QString& path) {
  const QJsonObject m = MutagenTags(path);
  EXPECT_EQ(tag.VendorString, m["vendor"].toString()) << path.toStdString();
  QStringList ours;
  for (const auto& f : tag.Frames)
    if (!f->IsCoverArt()) ours << f->Name + "=" + f->GetAsText();
  EXPECT_EQ(ours, MutagenComments(m)) << path.toStdString();
  const QJsonArray pictures = m["pictures"].toArray();
  // Must stop the function on a mismatch, because the loop below indexes pictures by counting
  // cover art frames.
  ASSERT_EQ(tag.CoverArtCount(), pictures.size());
  int n = 0;
  for (const auto& f : tag.Frames) {
    if (!f->IsCoverArt()) continue;
    const QJsonObject p = pictures[n++].toObject();
    TMemoryStream picture;
    TOpusVorbisCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArtFromFrame(f->Index, picture, info));
    ExpectPictureAsMutagen(info, picture.Data(), p);
    EXPECT_EQ(info.NoOfColors, uint32_t(p["colors"].toInt()));
    EXPECT_EQ(picture.Position(), 0);
  }
}
}  // namespace oggflac
