#include "player/UnitLyricDownloader.h"

TLyricDownloader::TLyricDownloader(const QString& lyricFolder) : FLyricFolder(lyricFolder) {}

void TLyricDownloader::Stop() {}
