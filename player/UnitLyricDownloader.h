#pragma once
// Fetches lyrics from the lyric sites into the profile's lyric folder.

#include <QString>

class TLyricDownloader {
 public:
  explicit TLyricDownloader(const QString& lyricFolder);
  // Ends the running download (if any) and waits for it.
  void Stop();
  const QString& LyricFolder() const { return FLyricFolder; }

 private:
  QString FLyricFolder;
};
