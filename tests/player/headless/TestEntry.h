#pragma once
// A playlist entry with every field a playlist file stores, for the
// playlist and exchange-format tests.

#include "metadata/UnitTagTypes.h"

#include <QString>
#include <memory>

inline std::unique_ptr<TPlayItem> TestEntry(const QString& path, const QString& title, const QString& artist,
                                            int playCount, int stars) {
  auto e = std::make_unique<TPlayItem>();
  e->SetFullFileName(path);
  e->SetArtist(artist);
  e->SetAlbum("Album");
  e->SetTitle(title);
  e->SetDurationStr("00:03:01.250");
  e->SetBitrate("320 kb/s");
  e->SetChannels("2 channels");
  e->SetCodec("MPEG-1 Audio layer 3");
  e->SetSampleRate("44100");
  e->PlayCount = playCount;
  e->Stars = stars;
  return e;
}
