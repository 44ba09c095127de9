// The chain slots of the container tag libraries: each a TLibrarySlot over
// its library's tag object with the table of the item names it reads.  A
// library adds its target to vv_metadata's links in metadata/CMakeLists.txt.
// Pictures and listings, by the library's item names:
//   MP4:  first data child of the first "covr" item, kind by
//         CoverArtTypeFromSignature; listing skips "----" and "covr".
//   FLAC and Ogg: picture by MIME (FLAC: picture 0; Ogg: the first
//         "METADATA_BLOCK_PICTURE" field, none when FrameExists answers -1);
//         listing skips names holding "replay" in any case.
//   WMA:  the first attribute named exactly "WM/Picture", by MIME, no later
//         one tried; listing skips binary.
//   WAV:  no picture.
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

class TMP4Slot : public TLibrarySlot<TMP4Tag, 6> {
 public:
  TMP4Slot()
      : TLibrarySlot({A9("nam"), A9("ART"), A9("alb"), QStringLiteral("aART"), QStringLiteral("gnre"),
                      QStringLiteral("trkn"), A9("cmt"), A9("wrt"), A9("day")}) {}
  void SetReadPictures(bool read) override { FTag.ReadPictures = read; }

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


 protected:
  // Genre and track are read through the library's own readers (a genre
  // may be stored as a number; the track as "0" when absent).
  QString Text(const QString& Name) const override {
    if (Name == QLatin1String("gnre")) return FTag.GetGenre();
    if (Name == QLatin1String("trkn")) return QString::number(FTag.GetTrack());
    return FTag.GetText(Name);
  }
};

}  // namespace

std::unique_ptr<TTagFormatSlot> CreateMP4Slot() { return std::make_unique<TMP4Slot>(); }

namespace {

// ---------------------------------------------------------------- WMA

class TWMASlot : public TLibrarySlot<TWMATag, 5> {
 public:
  TWMASlot()
      : TLibrarySlot({WMATitle, WMAAuthor, WMAAlbumTitle, WMAAlbumArtist, WMAGenre, WMATrackNumber, WMADescription,
                      WMAComposer, WMAYear}) {}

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

};

// ---------------------------------------------------------------- WAV

class TWAVSlot : public TLibrarySlot<TWAVTag, 8> {
 public:
  TWAVSlot()
      : TLibrarySlot({QStringLiteral("INAM"), QStringLiteral("IART"), QStringLiteral("IPRD"), QStringLiteral("IART"),
                      QStringLiteral("IGNR"), QStringLiteral("ITRK"), QStringLiteral("ICMT"), QStringLiteral("ICOM"),
                      QStringLiteral("ICRD")}) {}

  TCoverArtType ReadArtwork(TMemoryStream&) override { return TCoverArtType::none; }

  void ListTags(TGeneralTagList& List) const override {
    for (const auto& frame : FTag.Frames)
      if (frame->Format == TWAVTagFrameFormat::ffText)
        AddGeneralTag(List, frame->Name, FTag.ReadFrameByNameAsText(frame->Name));
  }

};

}  // namespace

// ---------------------------------------------------------------- FLAC, Ogg

namespace {
// Replay-gain items stay out of the listing.
bool ListedName(const QString& name) { return !name.toLower().contains(QLatin1String("replay")); }

// FLAC and Ogg comments name their fields alike.
TSlotFields CommentFields() {
  return {QStringLiteral("TITLE"),       QStringLiteral("ARTIST"),  QStringLiteral("ALBUM"),
          QStringLiteral("ALBUMARTIST"), QStringLiteral("GENRE"),   QStringLiteral("TRACKNUMBER"),
          QStringLiteral("COMMENT"),     QStringLiteral("COMPOSER"), QStringLiteral("YEAR")};
}

// FLAC, native and in Ogg.
class TFlacSlot : public TLibrarySlot<TFlacTag, 3> {
 public:
  TFlacSlot() : TLibrarySlot(CommentFields()) {}
  void SetReadPictures(bool read) override { FTag.ReadPictures = read; }
  TCoverArtType ReadArtwork(TMemoryStream& Picture) override {
    TFlacTagCoverArtInfo info;
    if (FTag.CoverArtCount() <= 0 || !FTag.GetCoverArt(0, Picture, info)) return TCoverArtType::none;
    return CoverArtTypeFromMIME(info.MIMEType);
  }
  void ListTags(TGeneralTagList& List) const override {
    for (const auto& c : FTag.Tags)
      if (c->Format == vcfText && ListedName(c->Name)) AddGeneralTag(List, c->Name, FTag.ReadFrameByNameAsText(c->Name));
  }
};

// Ogg Opus, Vorbis and Theora comments.
class TOggSlot : public TLibrarySlot<TOpusTag, 7> {
 public:
  TOggSlot() : TLibrarySlot(CommentFields()) {}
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
};
}  // namespace

std::unique_ptr<TTagFormatSlot> CreateFLACSlot() { return std::make_unique<TFlacSlot>(); }

std::unique_ptr<TTagFormatSlot> CreateOggSlot() { return std::make_unique<TOggSlot>(); }

std::unique_ptr<TTagFormatSlot> CreateWMASlot() { return std::make_unique<TWMASlot>(); }

std::unique_ptr<TTagFormatSlot> CreateWAVSlot() { return std::make_unique<TWAVSlot>(); }
