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

#include "containers/FlacTagLibrary.h"
#include "containers/MP4TagLibrary.h"
#include "containers/OggVorbisAndOpusTagLibrary.h"
#include "containers/WAVTagLibrary.h"
#include "containers/WMATagLibrary.h"

namespace {

// ---------------------------------------------------------------- MP4

// Item names are four bytes: 0xA9 and three letters for the text items.
QString A9(const char* letters) { return QString(QChar(0xA9)) + QLatin1String(letters); }

class TMP4Slot : public TTagFormatSlot {
 public:
  int LoadFromFile(const QString& FileName) override { return FTag.LoadFromFile(FileName); }
  int LoadFromOpenFile(const QString& FileName, TStream& File) override {
    return FTag.LoadFromOpenFile(FileName, File);
  }
  bool Loaded() const override { return FTag.Loaded; }

  void ReadTags(TPlayItem& Item) const override {
    Item.SetTitle(FTag.GetText(A9("nam")));
    Item.SetArtist(FTag.GetText(A9("ART")));
    Item.SetAlbum(FTag.GetText(A9("alb")));
  }

  void ReadMoreTags(TPlayItem& Item) const override {
    Item.SetAlbumArtist(FTag.GetText(QStringLiteral("aART")));
    Item.SetGenre(FTag.GetGenre());
    Item.SetTrack(QString::number(FTag.GetTrack()));
    Item.SetComment(FTag.GetText(A9("cmt")));
    Item.SetComposer(FTag.GetText(A9("wrt")));
    Item.SetDate(FTag.GetText(A9("day")));
  }

  // The first data child of the first "covr" item; its kind by signature.
  TCoverArtType ReadArtwork(TMemoryStream& Picture) override {
    if (FTag.CoverArtCount() == 0) return TCoverArtType::none;
    const QByteArray& bytes = FTag.FindAtom(QStringLiteral("covr"))->Datas.front()->Data.Data();
    Picture.Data() = bytes;
    Picture.SetPosition(0);
    return CoverArtTypeFromSignature(bytes);
  }

  void ListTags(TGeneralTagList& List) const override {
    for (const auto& atom : FTag.Atoms) {
      const QString name = AtomNameToStr(atom->ID);
      if (name == QLatin1String("----") || name == QLatin1String("covr")) continue;
      // Looked up again by name: items sharing one show the first one's text.
      AddGeneralTag(List, name, FTag.GetText(atom->ID));
    }
  }

  int TagType() const override { return 6; }

 private:
  TMP4Tag FTag;
};

}  // namespace

std::unique_ptr<TTagFormatSlot> CreateMP4Slot() { return std::make_unique<TMP4Slot>(); }

namespace {

// ---------------------------------------------------------------- WMA

class TWMASlot : public TTagFormatSlot {
 public:
  int LoadFromFile(const QString& FileName) override { return FTag.LoadFromFile(FileName); }
  bool Loaded() const override { return FTag.Loaded; }

  void ReadTags(TPlayItem& Item) const override {
    Item.SetTitle(FTag.ReadFrameByNameAsText(WMATitle));
    Item.SetArtist(FTag.ReadFrameByNameAsText(WMAAuthor));
    Item.SetAlbum(FTag.ReadFrameByNameAsText(WMAAlbumTitle));
  }

  void ReadMoreTags(TPlayItem& Item) const override {
    Item.SetAlbumArtist(FTag.ReadFrameByNameAsText(WMAAlbumArtist));
    Item.SetGenre(FTag.ReadFrameByNameAsText(WMAGenre));
    Item.SetTrack(FTag.ReadFrameByNameAsText(WMATrackNumber));
    Item.SetComment(FTag.ReadFrameByNameAsText(WMADescription));
    Item.SetComposer(FTag.ReadFrameByNameAsText(WMAComposer));
    Item.SetDate(FTag.ReadFrameByNameAsText(WMAYear));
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
  int LoadFromOpenFile(const QString& FileName, TStream& File) override {
    return FTag.LoadFromOpenFile(FileName, File);
  }
  bool Loaded() const override { return FTag.Loaded; }

  void ReadTags(TPlayItem& Item) const override {
    Item.SetTitle(FTag.ReadFrameByNameAsText(QStringLiteral("INAM")));
    Item.SetArtist(FTag.ReadFrameByNameAsText(QStringLiteral("IART")));
    Item.SetAlbum(FTag.ReadFrameByNameAsText(QStringLiteral("IPRD")));
  }

  void ReadMoreTags(TPlayItem& Item) const override {
    Item.SetAlbumArtist(FTag.ReadFrameByNameAsText(QStringLiteral("IART")));
    Item.SetGenre(FTag.ReadFrameByNameAsText(QStringLiteral("IGNR")));
    Item.SetTrack(FTag.ReadFrameByNameAsText(QStringLiteral("ITRK")));
    Item.SetComment(FTag.ReadFrameByNameAsText(QStringLiteral("ICMT")));
    Item.SetComposer(FTag.ReadFrameByNameAsText(QStringLiteral("ICOM")));
    Item.SetDate(FTag.ReadFrameByNameAsText(QStringLiteral("ICRD")));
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

// ---------------------------------------------------------------- FLAC, Ogg

namespace {
// Replay-gain items stay out of the listing.
bool ListedName(const QString& name) { return !name.toLower().contains(QLatin1String("replay")); }

// FLAC and Ogg comments name their fields alike.
template <class Tag>
void ReadCommentTags(const Tag& tag, TPlayItem& Item) {
  Item.SetTitle(tag.ReadFrameByNameAsText("TITLE"));
  Item.SetArtist(tag.ReadFrameByNameAsText("ARTIST"));
  Item.SetAlbum(tag.ReadFrameByNameAsText("ALBUM"));
}
template <class Tag>
void ReadMoreCommentTags(const Tag& tag, TPlayItem& Item) {
  Item.SetAlbumArtist(tag.ReadFrameByNameAsText("ALBUMARTIST"));
  Item.SetGenre(tag.ReadFrameByNameAsText("GENRE"));
  Item.SetTrack(tag.ReadFrameByNameAsText("TRACKNUMBER"));
  Item.SetComment(tag.ReadFrameByNameAsText("COMMENT"));
  Item.SetComposer(tag.ReadFrameByNameAsText("COMPOSER"));
  Item.SetDate(tag.ReadFrameByNameAsText("YEAR"));
}

// FLAC, native and in Ogg.
class TFlacSlot : public TTagFormatSlot {
 public:
  int LoadFromFile(const QString& FileName) override { return FTag.LoadFromFile(FileName); }
  int LoadFromOpenFile(const QString& FileName, TStream& File) override {
    return FTag.LoadFromOpenFile(FileName, File);
  }
  bool Loaded() const override { return FTag.Loaded; }
  void ReadTags(TPlayItem& Item) const override { ReadCommentTags(FTag, Item); }
  void ReadMoreTags(TPlayItem& Item) const override { ReadMoreCommentTags(FTag, Item); }
  TCoverArtType ReadArtwork(TMemoryStream& Picture) override {
    TFlacTagCoverArtInfo info;
    if (FTag.CoverArtCount() <= 0 || !FTag.GetCoverArt(0, Picture, info)) return TCoverArtType::none;
    return CoverArtTypeFromMIME(info.MIMEType);
  }
  void ListTags(TGeneralTagList& List) const override {
    for (const auto& c : FTag.Tags)
      if (c->Format == vcfText && ListedName(c->Name)) AddGeneralTag(List, c->Name, FTag.ReadFrameByNameAsText(c->Name));
  }
  int TagType() const override { return 3; }

 private:
  TFlacTag FTag;
};

// Ogg Opus, Vorbis and Theora comments.
class TOggSlot : public TTagFormatSlot {
 public:
  int LoadFromFile(const QString& FileName) override { return FTag.LoadFromFile(FileName); }
  int LoadFromOpenFile(const QString& FileName, TStream& File) override {
    return FTag.LoadFromOpenFile(FileName, File);
  }
  bool Loaded() const override { return FTag.Loaded; }
  void ReadTags(TPlayItem& Item) const override { ReadCommentTags(FTag, Item); }
  void ReadMoreTags(TPlayItem& Item) const override { ReadMoreCommentTags(FTag, Item); }
  TCoverArtType ReadArtwork(TMemoryStream& Picture) override {
    if (FTag.CoverArtCount() <= 0) return TCoverArtType::none;
    const int32_t index = FTag.FrameExists("METADATA_BLOCK_PICTURE");
    TOpusVorbisCoverArtInfo info;
    if (index < 0 || !FTag.GetCoverArtFromFrame(index, Picture, info)) return TCoverArtType::none;
    return CoverArtTypeFromMIME(info.MIMEType);
  }
  void ListTags(TGeneralTagList& List) const override {
    for (const auto& f : FTag.Frames)
      if (f->Format == otffText && ListedName(f->Name)) AddGeneralTag(List, f->Name, FTag.ReadFrameByNameAsText(f->Name));
  }
  int TagType() const override { return 7; }

 private:
  TOpusTag FTag;
};
}  // namespace

std::unique_ptr<TTagFormatSlot> CreateFLACSlot() { return std::make_unique<TFlacSlot>(); }

std::unique_ptr<TTagFormatSlot> CreateOggSlot() { return std::make_unique<TOggSlot>(); }

std::unique_ptr<TTagFormatSlot> CreateWMASlot() { return std::make_unique<TWMASlot>(); }

std::unique_ptr<TTagFormatSlot> CreateWAVSlot() { return std::make_unique<TWAVSlot>(); }
