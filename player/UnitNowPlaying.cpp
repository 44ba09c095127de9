/*
 * Keeps the record of what plays and asks for the affected rows to be repainted. RepaintMark works
 * on the current fields, so it runs before a change for the old row, and in PlayEntry again
 * afterwards for the new one. RowIn is const but stores where it found the entry.
 */
#include "player/UnitNowPlaying.h"

void TNowPlaying::PlayEntry(const TPlayItemList& list, int32_t row) {
  RepaintMark();
  if (row < 0 || row >= int32_t(list.size())) {
    Stop();
    return;
  }
  const TPlayItem& entry = *list[size_t(row)];
  FKind = TKind::entry;
  FList = &list;
  FEntry = &entry;
  FRow = row;
  FFileName = entry.FullFileName();
  FTitle = entry.Title();
  FArtist = entry.Artist();
  FAlbum = entry.Album();
  FStationURL.clear();
  RepaintMark();
}

void TNowPlaying::PlayStation(const QByteArray& url) {
  RepaintMark();
  FKind = TKind::station;
  FList = nullptr;
  FEntry = nullptr;
  FRow = -1;
  FFileName.clear();
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FStationURL = url;
}

void TNowPlaying::Stop() {
  RepaintMark();
  FKind = TKind::none;
  FList = nullptr;
  FEntry = nullptr;
  FRow = -1;
  FFileName.clear();
  FStationURL.clear();
}

int32_t TNowPlaying::RowIn(const TPlayItemList* list) const {
  if (FKind != TKind::entry || !list || list != FList || !FEntry) return -1;
  const auto matches = [&](int32_t row) {
    const TPlayItem* e = (*list)[size_t(row)].get();
    // Only the list's own live pointer is dereferenced, never FEntry. The file name guards against
    // a new entry placed at a removed one's address.
    return e == FEntry && e->FullFileName() == FFileName;
  };
  if (FRow >= 0 && FRow < int32_t(list->size()) && matches(FRow)) return FRow;
  // Rows were removed or moved: look once, then remember.
  for (int32_t row = 0; row < int32_t(list->size()); ++row)
    if (matches(row)) return FRow = row;
  FRow = -1;
  // Later calls now give up at once instead of searching the list again.
  FEntry = nullptr;
  return -1;
}

void TNowPlaying::PlaylistRemoved(int32_t index) {
  // With 3 active, removing 1 makes it 2, removing 3 makes it -1, and removing 4 changes nothing.
  if (FActivePlaylistIndex == index)
    FActivePlaylistIndex = -1;
  else if (FActivePlaylistIndex > index)
    --FActivePlaylistIndex;
}

QString TNowPlaying::TitleLine() const {
  const QString s = QStringLiteral(" - ");
  return FTitle + s + FAlbum + s + FArtist;
}

void TNowPlaying::RepaintMark() const {
  if (!FRepaintRow || FKind != TKind::entry) return;
  // The row as last seen: a view whose rows moved is repainted whole anyway.
  if (FRow >= 0) FRepaintRow(FList, FRow);
}
