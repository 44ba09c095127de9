#pragma once
// The entry type of the playlists and the small tag types.

#include <QString>
#include <cstdint>

// One playlist entry, owned by its playlist's entry list.
class TPlayItem {
 public:
  QString FullFileName;
  QString DurationStr;
  QString Bitrate;
  QString Channels;
  QString Codec;
  QString SampleRate;  // shown with " Hz" in the track list, " hz | " in the info line
  QString Title;
  QString Artist;
  QString AlbumArtist;
  QString Album;
  int32_t PlayCount = 0;
  int32_t Stars = 0;
  QString Genre;
  QString Track;
  QString Comment;
  QString Composer;
  QString Date;
  int32_t StartPos = 0;  // milliseconds, cue-sheet tracks only
  int32_t Duration = 0;  // milliseconds, cue-sheet tracks only
  int32_t EndPos = 0;    // milliseconds, cue-sheet tracks only
};

// What is written into a finished radio recording.
struct TTag {
  QString Title;
  QString Artist;
  QString Album;
  QString Comment;
  QString Genre;
  QString Track;
  QString TrackTotal;
  QString Disc;
  QString DiscTotal;
  QString Year;
};
using PTag = TTag*;

// One key and value of a tag listing.
class TGeneralTag {
 public:
  QString Tag;
  QString Value;
  bool Edited = false;
};

enum class TCoverArtType { none, jpeg, png, bmp, gif };
