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
  QStringList ours, theirs;
  for (const auto& f : tag.Frames)
    if (!f->IsCoverArt()) ours << f->Name + "=" + f->GetAsText();
  for (const auto& c : m["comments"].toArray())
    theirs << c.toArray()[0].toString().toUpper() + "=" + c.toArray()[1].toString();
  EXPECT_EQ(ours, theirs) << path.toStdString();
  const QJsonArray pictures = m["pictures"].toArray();
  ASSERT_EQ(tag.CoverArtCount(), pictures.size());
  int n = 0;
  for (const auto& f : tag.Frames) {
    if (!f->IsCoverArt()) continue;
    const QJsonObject p = pictures[n++].toObject();
    TMemoryStream picture;
    TOpusVorbisCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArtFromFrame(f->Index, picture, info));
    EXPECT_EQ(info.PictureType, uint32_t(p["type"].toInt()));
    EXPECT_EQ(info.MIMEType, p["mime"].toString());
    EXPECT_EQ(info.Description, p["desc"].toString());
    EXPECT_EQ(info.Width, uint32_t(p["width"].toInt()));
    EXPECT_EQ(info.Height, uint32_t(p["height"].toInt()));
    EXPECT_EQ(info.ColorDepth, uint32_t(p["depth"].toInt()));
    EXPECT_EQ(info.NoOfColors, uint32_t(p["colors"].toInt()));
    EXPECT_EQ(info.SizeOfPictureData, uint32_t(p["size"].toInt()));
    EXPECT_EQ(QCryptographicHash::hash(picture.Data(), QCryptographicHash::Md5).toHex(), p["md5"].toString());
    EXPECT_EQ(picture.Position(), 0);
  }
}
}  // namespace oggflac
