// The chain slots of the three tag formats of this folder: ID3v2, ID3v1 and
// APEv2.
#include "metadata/APEv2Library.h"
#include "metadata/ID3v1Library.h"
#include "metadata/ID3v2Library.h"
#include "metadata/UnitTagReader.h"

namespace {

// ---------------------------------------------------------------- ID3v2

class TID3v2Slot : public TLibrarySlot<TID3v2Tag, 0> {
 public:
  // The nine names go by position, in the order the other slots here use: title, artist, album,
  // album artist, genre, track, comment, composer, year. Swapping two of them would swap the
  // values without any error.
  TID3v2Slot()
      : TLibrarySlot({QStringLiteral("TIT2"), QStringLiteral("TPE1"), QStringLiteral("TALB"), QStringLiteral("TPE2"),
                      QStringLiteral("TCON"), QStringLiteral("TRCK"), QStringLiteral("COMM"), QStringLiteral("TCOM"),
                      QStringLiteral("TYER")}) {}

  // Tries only the frame that FrameExists finds for "APIC". A negative index, a failed read or a
  // picture of zero bytes all end as none, so a kind other than none comes with bytes in Picture.
  TCoverArtType ReadArtwork(TMemoryStream& Picture) override {
    const int index = FTag.FrameExists(QStringLiteral("APIC"));
    QString mime, description;
    int coverType = 0;
    if (index < 0 || !FTag.GetUnicodeCoverPictureStream(index, Picture, mime, description, coverType) ||
        Picture.Size() == 0)
      return TCoverArtType::none;
    // Rewound so that the caller reads the picture from its first byte, wherever the library left
    // the position.
    Picture.SetPosition(0);
    return CoverArtTypeFromMIME(mime);
  }

  void SetReadPictures(bool read) override { FTag.ReadPictures = read; }

  // Private, user-defined and picture frames are left out. The text is fetched by ID and not from
  // the frame at hand, so two frames with one ID give two rows with the same text.
  void ListTags(TGeneralTagList& List) const override {
    for (const auto& frame : FTag.Frames) {
      if (FrameIDIsText(frame->ID, QStringLiteral("PRIV")) || FrameIDIsText(frame->ID, QStringLiteral("TXXX")) ||
          FrameIDIsText(frame->ID, QStringLiteral("APIC")))
        continue;
      const QString id = FrameIDToText(frame->ID);
      AddGeneralTag(List, id, FTag.GetUnicodeText(id));
    }
  }

 protected:
  QString Text(const QString& Name) const override {
    if (Name != QLatin1String("COMM")) return FTag.GetUnicodeText(Name);
    // A comment frame has its language and description before the text.
    TLanguageID language;
    QString description;
    return FTag.GetUnicodeComment(Name, language, description);
  }
};

// ---------------------------------------------------------------- ID3v1

class TID3v1Slot : public TLibrarySlot<TID3v1Tag, 1> {
 public:
  // The album artist is the artist; a trailer has no composer.
  TID3v1Slot()
      : TLibrarySlot({QStringLiteral("Title"), QStringLiteral("Artist"), QStringLiteral("Album"),
                      QStringLiteral("Artist"), QStringLiteral("Genre"), QStringLiteral("Track"),
                      QStringLiteral("Comment"), QString(), QStringLiteral("Year")}) {}

  // A trailer has no pictures; the chain has ended all the same.
  TCoverArtType ReadArtwork(TMemoryStream&) override { return TCoverArtType::none; }

  // The fixed list sets the order of the rows. Each name has to match an entry of the table in
  // Text, or its row would get an empty value.
  void ListTags(TGeneralTagList& List) const override {
    for (const char* name : {"Title", "Artist", "Album", "Comment", "Genre", "Track", "Year"})
      AddGeneralTag(List, QLatin1String(name), Text(QLatin1String(name)));
  }

 protected:
  // The trailer's fields, by the names its listing shows.
  QString Text(const QString& Name) const override {
    // Holds pointers to the tag's own strings, so building the table on each call copies no text
    // and only the matching one is returned. "Artist" serves both the artist and the album artist
    // position of the constructor.
    const std::pair<const char*, const QString*> fields[] = {
        {"Title", &FTag.Title}, {"Artist", &FTag.Artist}, {"Album", &FTag.Album},       {"Comment", &FTag.Comment},
        {"Genre", &FTag.Genre}, {"Track", &FTag.TrackString}, {"Year", &FTag.Year}};
    for (const auto& [name, value] : fields)
      if (Name == QLatin1String(name)) return *value;
    // The empty name in the composer position matches no entry and ends here as an empty text.
    return {};
  }
};

// ---------------------------------------------------------------- APEv2

class TAPEv2Slot : public TLibrarySlot<TAPEv2Tag, 4> {
 public:
  TAPEv2Slot()
      : TLibrarySlot({QStringLiteral("Title"), QStringLiteral("Artist"), QStringLiteral("Album"),
                      QStringLiteral("AlbumArtist"), QStringLiteral("Genre"), QStringLiteral("Track"),
                      QStringLiteral("Comment"), QStringLiteral("Composer"), QStringLiteral("Year")}) {}

  // Goes through the binary frames in order until one reads as a picture, unlike the ID3v2 slot,
  // which stops after one try. With a text frame, a binary frame that fails to read and a JPEG
  // frame, the first is skipped, the second is passed over and the third gives jpeg.
  TCoverArtType ReadArtwork(TMemoryStream& Picture) override {
    if (FTag.CoverArtCount() == 0) return TCoverArtType::none;
    for (int i = 0; i < FTag.Count(); ++i) {
      if (FTag.Frames[i]->Format != ffBinary) continue;
      TAPEv2PictureFormat format = pfUnknown;
      QString description;
      // A successful read ends the search even when its format is unknown; KindOf then answers
      // none.
      if (FTag.GetCoverArtFromFrame(i, Picture, format, description)) return KindOf(format);
    }
    return TCoverArtType::none;
  }

  // Binary items stay out, and so do names holding "replay" in any case: "REPLAYGAIN_TRACK_GAIN"
  // is lowered first and then matches.
  void ListTags(TGeneralTagList& List) const override {
    for (const auto& frame : FTag.Frames) {
      if (frame->Format != ffApeText || frame->Name.toLower().contains(QLatin1String("replay"))) continue;
      AddGeneralTag(List, frame->Name, FTag.ReadFrameByNameAsText(frame->Name));
    }
  }

 private:
  static TCoverArtType KindOf(TAPEv2PictureFormat format) {
    switch (format) {
      case pfJPEG: return TCoverArtType::jpeg;
      case pfPNG: return TCoverArtType::png;
      case pfBMP: return TCoverArtType::bmp;
      case pfGIF: return TCoverArtType::gif;
      default: return TCoverArtType::none;
    }
  }
};

}  // namespace

// The slot classes are local to this file, so other code can make them only through these
// functions and sees them as TTagFormatSlot.
std::unique_ptr<TTagFormatSlot> CreateID3v2Slot() { return std::make_unique<TID3v2Slot>(); }
std::unique_ptr<TTagFormatSlot> CreateID3v1Slot() { return std::make_unique<TID3v1Slot>(); }
std::unique_ptr<TTagFormatSlot> CreateAPEv2Slot() { return std::make_unique<TAPEv2Slot>(); }
