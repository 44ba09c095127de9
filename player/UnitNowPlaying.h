#pragma once
// What plays: one entry of one playlist, or a station, or nothing. The main
// window draws its title label, caption, info label and the playing-row mark
// from this alone, whichever playlist is shown.

#include "player/UnitPlaylistFiles.h"

#include <QString>
#include <cstdint>
#include <functional>

// The local file being played.
struct TCurrentItemInfo {
  QString FullFileName;
  int64_t DurationBass = 0;    // decoded length in bytes, as the engine reports it
  int32_t DurationAsSecInt = 0;  // whole seconds
  QString InfoStr;
};

enum class TPlaybackType { music, radio };

class TNowPlaying {
 public:
  enum class TKind { none, entry, station };
  // Repaints one row of a playlist's view (the form knows whether it is the
  // one shown).
  using TRepaintRow = std::function<void(const TPlayItemList* list, int32_t row)>;

  void SetRepaintRow(TRepaintRow repaint) { FRepaintRow = std::move(repaint); }

  // Row of list starts; the old mark goes and the new one shows at once.
  void PlayEntry(const TPlayItemList& list, int32_t row);
  void PlayStation(const QByteArray& url);
  // Nothing plays any more.
  void Stop();

  TKind Kind() const { return FKind; }
  bool Playing() const { return FKind != TKind::none; }
  bool EntryPlays() const { return FKind == TKind::entry; }
  // The playlist that plays (compare only: it may have been removed since).
  const TPlayItemList* List() const { return FKind == TKind::entry ? FList : nullptr; }
  // The playing row of list; -1 when another list or nothing plays, or the
  // entry has left the list (its song plays on, unmarked).
  int32_t RowIn(const TPlayItemList* list) const;
  // The entry's texts as it started; they stay when the entry is removed.
  const QString& Title() const { return FTitle; }
  const QString& Artist() const { return FArtist; }
  const QString& Album() const { return FAlbum; }
  const QByteArray& StationURL() const { return FStationURL; }
  // Title - Album - Artist.
  QString TitleLine() const;

  // What was started last, music or radio; a stop keeps it.
  TPlaybackType PlaybackType() const { return FPlaybackType; }
  void SetPlaybackType(TPlaybackType type) { FPlaybackType = type; }
  // The playlist (by its index) whose row last started a file; -1 for none.
  int32_t ActivePlaylistIndex() const { return FActivePlaylistIndex; }
  void SetActivePlaylistIndex(int32_t index) { FActivePlaylistIndex = index; }
  // Playlist index went: the active one is none, a later one moves up.
  void PlaylistRemoved(int32_t index);
  // The file a row start last asked for (it may not exist), its length as
  // the engine gives it and the info line shown while it plays.
  const TCurrentItemInfo& CurrentItemInfo() const { return FCurrentItemInfo; }
  TCurrentItemInfo& CurrentItemInfo() { return FCurrentItemInfo; }

 private:
  void RepaintMark() const;

  TKind FKind = TKind::none;
  const TPlayItemList* FList = nullptr;  // never dereferenced unless handed in again
  mutable const TPlayItem* FEntry = nullptr;  // found again by address and file name; null once gone
  QString FFileName;
  mutable int32_t FRow = -1;  // where the entry was last seen
  QString FTitle, FArtist, FAlbum;
  QByteArray FStationURL;
  TRepaintRow FRepaintRow;
  TPlaybackType FPlaybackType = TPlaybackType::music;
  int32_t FActivePlaylistIndex = -1;
  TCurrentItemInfo FCurrentItemInfo;
};
