// The chain slots of the three tag formats of this folder: ID3v2, ID3v1 and
// APEv2.
#include "metadata/APEv2Library.h"
#include "metadata/ID3v1Library.h"
#include "metadata/ID3v2Library.h"
#include "metadata/UnitTagReader.h"

namespace {

// ---------------------------------------------------------------- ID3v2

class TID3v2Slot : public TTagFormatSlot {
 public:
  int LoadFromFile(const QString& FileName) override { return FTag.LoadFromFile(FileName); }
  int LoadFromOpenFile(const QString& FileName, TStream& File) override {
    return FTag.LoadFromOpenFile(FileName, File);
  }
  bool Loaded() const override { return FTag.Loaded; }

  void ReadTags(TPlayItem& Item) const override {
    Item.SetTitle(FTag.GetUnicodeText(QStringLiteral("TIT2")));
    Item.SetArtist(FTag.GetUnicodeText(QStringLiteral("TPE1")));
    Item.SetAlbum(FTag.GetUnicodeText(QStringLiteral("TALB")));
  }

  void ReadMoreTags(TPlayItem& Item) const override {
    Item.SetAlbumArtist(FTag.GetUnicodeText(QStringLiteral("TPE2")));
    Item.SetGenre(FTag.GetUnicodeText(QStringLiteral("TCON")));
    Item.SetTrack(FTag.GetUnicodeText(QStringLiteral("TRCK")));
    // A comment frame has its language and description before the text.
    TLanguageID language;
    QString description;
    Item.SetComment(FTag.GetUnicodeComment(QStringLiteral("COMM"), language, description));
    Item.SetComposer(FTag.GetUnicodeText(QStringLiteral("TCOM")));
    Item.SetDate(FTag.GetUnicodeText(QStringLiteral("TYER")));
  }

  TCoverArtType ReadArtwork(TMemoryStream& Picture) override {
    const int index = FTag.FrameExists(QStringLiteral("APIC"));
    QString mime, description;
    int coverType = 0;
    if (index < 0 || !FTag.GetUnicodeCoverPictureStream(index, Picture, mime, description, coverType) ||
        Picture.Size() == 0)
      return TCoverArtType::none;
    Picture.SetPosition(0);
    return CoverArtTypeFromMIME(mime);
  }

  void ListTags(TGeneralTagList& List) const override {
    for (const auto& frame : FTag.Frames) {
      if (FrameIDIsText(frame->ID, QStringLiteral("PRIV")) || FrameIDIsText(frame->ID, QStringLiteral("TXXX")) ||
          FrameIDIsText(frame->ID, QStringLiteral("APIC")))
        continue;
      const QString id = FrameIDToText(frame->ID);
      AddGeneralTag(List, id, FTag.GetUnicodeText(id));
    }
  }

  int TagType() const override { return 0; }

 private:
  TID3v2Tag FTag;
};

// ---------------------------------------------------------------- ID3v1

class TID3v1Slot : public TTagFormatSlot {
 public:
  int LoadFromFile(const QString& FileName) override { return FTag.LoadFromFile(FileName); }
  int LoadFromOpenFile(const QString& FileName, TStream& File) override {
    return FTag.LoadFromOpenFile(FileName, File);
  }
  bool Loaded() const override { return FTag.Loaded; }

  void ReadTags(TPlayItem& Item) const override {
    Item.SetTitle(FTag.Title);
    Item.SetArtist(FTag.Artist);
    Item.SetAlbum(FTag.Album);
  }

  void ReadMoreTags(TPlayItem& Item) const override {
    Item.SetAlbumArtist(FTag.Artist);
    Item.SetGenre(FTag.Genre);
    Item.SetTrack(FTag.TrackString);
    Item.SetComment(FTag.Comment);
    Item.SetDate(FTag.Year);
  }

  // A trailer has no pictures; the chain has ended all the same.
  TCoverArtType ReadArtwork(TMemoryStream&) override { return TCoverArtType::none; }

  void ListTags(TGeneralTagList& List) const override {
    AddGeneralTag(List, QStringLiteral("Title"), FTag.Title);
    AddGeneralTag(List, QStringLiteral("Artist"), FTag.Artist);
    AddGeneralTag(List, QStringLiteral("Album"), FTag.Album);
    AddGeneralTag(List, QStringLiteral("Comment"), FTag.Comment);
    AddGeneralTag(List, QStringLiteral("Genre"), FTag.Genre);
    AddGeneralTag(List, QStringLiteral("Track"), FTag.TrackString);
    AddGeneralTag(List, QStringLiteral("Year"), FTag.Year);
  }

  int TagType() const override { return 1; }

 private:
  TID3v1Tag FTag;
};

// ---------------------------------------------------------------- APEv2

class TAPEv2Slot : public TTagFormatSlot {
 public:
  int LoadFromFile(const QString& FileName) override { return FTag.LoadFromFile(FileName); }
  int LoadFromOpenFile(const QString& FileName, TStream& File) override {
    return FTag.LoadFromOpenFile(FileName, File);
  }
  bool Loaded() const override { return FTag.Loaded; }

  void ReadTags(TPlayItem& Item) const override {
    Item.SetTitle(FTag.ReadFrameByNameAsText(QStringLiteral("Title")));
    Item.SetArtist(FTag.ReadFrameByNameAsText(QStringLiteral("Artist")));
    Item.SetAlbum(FTag.ReadFrameByNameAsText(QStringLiteral("Album")));
  }

  void ReadMoreTags(TPlayItem& Item) const override {
    Item.SetAlbumArtist(FTag.ReadFrameByNameAsText(QStringLiteral("AlbumArtist")));
    Item.SetGenre(FTag.ReadFrameByNameAsText(QStringLiteral("Genre")));
    Item.SetTrack(FTag.ReadFrameByNameAsText(QStringLiteral("Track")));
    Item.SetComment(FTag.ReadFrameByNameAsText(QStringLiteral("Comment")));
    Item.SetComposer(FTag.ReadFrameByNameAsText(QStringLiteral("Composer")));
    Item.SetDate(FTag.ReadFrameByNameAsText(QStringLiteral("Year")));
  }

  TCoverArtType ReadArtwork(TMemoryStream& Picture) override {
    if (FTag.CoverArtCount() == 0) return TCoverArtType::none;
    for (int i = 0; i < FTag.Count(); ++i) {
      if (FTag.Frames[i]->Format != ffBinary) continue;
      TAPEv2PictureFormat format = pfUnknown;
      QString description;
      if (FTag.GetCoverArtFromFrame(i, Picture, format, description)) return KindOf(format);
    }
    return TCoverArtType::none;
  }

  void ListTags(TGeneralTagList& List) const override {
    for (const auto& frame : FTag.Frames) {
      if (frame->Format != ffApeText || frame->Name.toLower().contains(QLatin1String("replay"))) continue;
      AddGeneralTag(List, frame->Name, FTag.ReadFrameByNameAsText(frame->Name));
    }
  }

  int TagType() const override { return 4; }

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

  TAPEv2Tag FTag;
};

}  // namespace

std::unique_ptr<TTagFormatSlot> CreateID3v2Slot() { return std::make_unique<TID3v2Slot>(); }
std::unique_ptr<TTagFormatSlot> CreateID3v1Slot() { return std::make_unique<TID3v1Slot>(); }
std::unique_ptr<TTagFormatSlot> CreateAPEv2Slot() { return std::make_unique<TAPEv2Slot>(); }
