// The chain slots of the container tag libraries.  Each library replaces
// its factory's body with a slot class (see TTagFormatSlot) that owns the
// library's tag object, and adds its target to vv_metadata's links in
// metadata/CMakeLists.txt.  Until then the slot never loads and the chain
// goes on.  The numbers are the formats' codes in the listing reader.
//
// What each slot reads, by the library's item names:
//   MP4:  0xA9 "nam" / "ART" / "alb"; more: "aART", GetGenre, GetTrack as
//         decimal ("0" when absent), 0xA9 "cmt" / "wrt" / "day"; picture:
//         first data child of the first "covr" item, kind by
//         CoverArtTypeFromSignature; listing skips "----" and "covr".
//   FLAC and Ogg: "TITLE", "ARTIST", "ALBUM"; more: "ALBUMARTIST", "GENRE",
//         "TRACKNUMBER", "COMMENT", "COMPOSER", "YEAR"; picture by MIME
//         (FLAC: picture 0; Ogg: the first "METADATA_BLOCK_PICTURE" field,
//         none when FrameExists answers -1); listing skips names holding
//         "replay" in any case.
//   WMA:  "Title", "Author", "WM/AlbumTitle"; more: "WM/AlbumArtist",
//         "WM/Genre", "WM/TrackNumber", "Description", "WM/Composer",
//         "WM/Year"; picture: the first attribute named exactly
//         "WM/Picture", by MIME, no later one tried; listing skips binary.
//   WAV:  "INAM", "IART", "IPRD"; more: "IART", "IGNR", "ITRK", "ICMT",
//         "ICOM", "ICRD"; no picture.
// ReadArtwork of all of them first needs CoverArtCount above 0.
#include "metadata/UnitTagReader.h"

std::unique_ptr<TTagFormatSlot> CreateMP4Slot() { return std::make_unique<TNotLoadedSlot>(6); }

std::unique_ptr<TTagFormatSlot> CreateFLACSlot() { return std::make_unique<TNotLoadedSlot>(3); }

std::unique_ptr<TTagFormatSlot> CreateOggSlot() { return std::make_unique<TNotLoadedSlot>(7); }

std::unique_ptr<TTagFormatSlot> CreateWMASlot() { return std::make_unique<TNotLoadedSlot>(5); }

std::unique_ptr<TTagFormatSlot> CreateWAVSlot() { return std::make_unique<TNotLoadedSlot>(8); }
