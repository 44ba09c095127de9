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

#include "containers/WAVTagLibrary.h"
#include "containers/WMATagLibrary.h"

std::unique_ptr<TTagFormatSlot> CreateMP4Slot() { return std::make_unique<TNotLoadedSlot>(6); }

std::unique_ptr<TTagFormatSlot> CreateFLACSlot() { return std::make_unique<TNotLoadedSlot>(3); }

std::unique_ptr<TTagFormatSlot> CreateOggSlot() { return std::make_unique<TNotLoadedSlot>(7); }

namespace {

// ---------------------------------------------------------------- WMA

class TWMASlot : public TTagFormatSlot {
 public:
  int LoadFromFile(const QString& FileName) override { return FTag.LoadFromFile(FileName); }
  bool Loaded() const override { return FTag.Loaded; }

  void ReadTags(TPlayItem& Item) const override {
    Item.Title = FTag.ReadFrameByNameAsText(WMATitle);
    Item.Artist = FTag.ReadFrameByNameAsText(WMAAuthor);
    Item.Album = FTag.ReadFrameByNameAsText(WMAAlbumTitle);
  }

  void ReadMoreTags(TPlayItem& Item) const override {
    Item.AlbumArtist = FTag.ReadFrameByNameAsText(WMAAlbumArtist);
    Item.Genre = FTag.ReadFrameByNameAsText(WMAGenre);
    Item.Track = FTag.ReadFrameByNameAsText(WMATrackNumber);
    Item.Comment = FTag.ReadFrameByNameAsText(WMADescription);
    Item.Composer = FTag.ReadFrameByNameAsText(WMAComposer);
    Item.Date = FTag.ReadFrameByNameAsText(WMAYear);
  }

  // Only the first picture attribute is tried, whether it reads or not.
  TCoverArtType ReadArtwork(TMemoryStream& Picture) override {
    if (FTag.CoverArtCount() == 0) return TCoverArtType::none;
    for (const auto& frame : FTag.Frames) {
      if (!frame->IsCoverArt()) continue;
      QString mime, description;
      uint8_t type = 0;
      if (!FTag.GetCoverArtFromFrame(frame->Index, Picture, mime, type, description)) return TCoverArtType::none;
      return CoverArtTypeFromMIME(mime);
    }
    return TCoverArtType::none;
  }

  void ListTags(TGeneralTagList& List) const override {
    for (const auto& frame : FTag.Frames)
      if (frame->Format != WMT_TYPE_BINARY) AddGeneralTag(List, frame->Name, FTag.ReadFrameByNameAsText(frame->Name));
  }

  int TagType() const override { return 5; }

 private:
  TWMATag FTag;
};

// ---------------------------------------------------------------- WAV

class TWAVSlot : public TTagFormatSlot {
 public:
  int LoadFromFile(const QString& FileName) override { return FTag.LoadFromFile(FileName); }
  bool Loaded() const override { return FTag.Loaded; }

  void ReadTags(TPlayItem& Item) const override {
    Item.Title = FTag.ReadFrameByNameAsText(QStringLiteral("INAM"));
    Item.Artist = FTag.ReadFrameByNameAsText(QStringLiteral("IART"));
    Item.Album = FTag.ReadFrameByNameAsText(QStringLiteral("IPRD"));
  }

  void ReadMoreTags(TPlayItem& Item) const override {
    Item.AlbumArtist = FTag.ReadFrameByNameAsText(QStringLiteral("IART"));
    Item.Genre = FTag.ReadFrameByNameAsText(QStringLiteral("IGNR"));
    Item.Track = FTag.ReadFrameByNameAsText(QStringLiteral("ITRK"));
    Item.Comment = FTag.ReadFrameByNameAsText(QStringLiteral("ICMT"));
    Item.Composer = FTag.ReadFrameByNameAsText(QStringLiteral("ICOM"));
    Item.Date = FTag.ReadFrameByNameAsText(QStringLiteral("ICRD"));
  }

  TCoverArtType ReadArtwork(TMemoryStream&) override { return TCoverArtType::none; }

  void ListTags(TGeneralTagList& List) const override {
    for (const auto& frame : FTag.Frames)
      if (frame->Format == TWAVTagFrameFormat::ffText)
        AddGeneralTag(List, frame->Name, FTag.ReadFrameByNameAsText(frame->Name));
  }

  int TagType() const override { return 8; }

 private:
  TWAVTag FTag;
};

}  // namespace

std::unique_ptr<TTagFormatSlot> CreateWMASlot() { return std::make_unique<TWMASlot>(); }

std::unique_ptr<TTagFormatSlot> CreateWAVSlot() { return std::make_unique<TWAVSlot>(); }
