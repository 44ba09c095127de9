#pragma once
// The one place where the player reads tags and embedded pictures.  Each
// tag format sits in one slot of a fixed probe chain; the first slot whose
// load answers 0 wins, and its values are used when it is Loaded.
//
// Chain order: ID3v2, ID3v1, MP4, APEv2, FLAC, Ogg comments, WMA, WAV.
// The ID3v2, ID3v1 and APEv2 slots live in UnitTagReaderTags.cpp, the five
// container slots in UnitTagReaderContainers.cpp; a container library fills
// its slot there and touches nothing else.

#include "platform/core/Stream.h"
#include "metadata/UnitTagTypes.h"

#include <QString>
#include <array>
#include <memory>
#include <vector>

using TGeneralTagList = std::vector<std::unique_ptr<TGeneralTag>>;

// One format of the chain.  A slot owns its format library's tag object and
// is reused for every file (the library clears itself on each load).
class TTagFormatSlot {
 public:
  virtual ~TTagFormatSlot() = default;
  // The library's LoadFromFile: 0 when a tag of this format was read; any
  // other value lets the chain go on.
  virtual int LoadFromFile(const QString& FileName) = 0;
  // The same load on FileName opened once for the whole chain (writers
  // locked out, at any position); a library without one opens it again.
  virtual int LoadFromOpenFile(const QString& FileName, TStream&) { return LoadFromFile(FileName); }
  // The library's Loaded flag after that load.  The methods below are
  // called only on the winning slot, and only when it is Loaded.
  virtual bool Loaded() const = 0;
  // Title, Artist and Album.
  virtual void ReadTags(TPlayItem& Item) const = 0;
  // AlbumArtist, Genre, Track, Comment, Composer and Date.
  virtual void ReadMoreTags(TPlayItem& Item) const = 0;
  // Writes the first usable picture into Picture (empty, at 0) and answers
  // its kind; none (and any bytes written) when there is no usable one.
  virtual TCoverArtType ReadArtwork(TMemoryStream& Picture) = 0;
  // One entry per listed item, in the tag's order, Edited false.
  virtual void ListTags(TGeneralTagList& List) const = 0;
  // The code of this format in the listing reader.
  virtual int TagType() const = 0;
  // False: the next loads may leave picture bytes unread (ReadArtwork then
  // finds none).  A format that cannot tell them apart reads them.
  virtual void SetReadPictures(bool) {}
};

// What a slot reads, by its library's item names, in the order of
// TPlayItem's fields; an empty name is a field the format does not have.
struct TSlotFields {
  QString Title, Artist, Album;                                // ReadTags
  QString AlbumArtist, Genre, Track, Comment, Composer, Date;  // ReadMoreTags
};

// A slot over one library's tag object.  The load, the Loaded flag and the
// fields come from the library and the table; a format adds its picture
// and its listing, and Text where an item is not read by name alone.
template <class Tag, int Type>
class TLibrarySlot : public TTagFormatSlot {
 public:
  explicit TLibrarySlot(TSlotFields Fields) : FFields(std::move(Fields)) {}
  int LoadFromFile(const QString& FileName) override { return FTag.LoadFromFile(FileName); }
  int LoadFromOpenFile(const QString& FileName, TStream& File) override {
    if constexpr (requires(Tag& t) { t.LoadFromOpenFile(FileName, File); })
      return FTag.LoadFromOpenFile(FileName, File);
    else
      return FTag.LoadFromFile(FileName);
  }
  bool Loaded() const override { return FTag.Loaded; }
  void ReadTags(TPlayItem& Item) const override {
    Item.SetTitle(Text(FFields.Title));
    Item.SetArtist(Text(FFields.Artist));
    Item.SetAlbum(Text(FFields.Album));
  }
  void ReadMoreTags(TPlayItem& Item) const override {
    const std::pair<const QString&, void (TPlayItem::*)(const QString&)> more[] = {
        {FFields.AlbumArtist, &TPlayItem::SetAlbumArtist}, {FFields.Genre, &TPlayItem::SetGenre},
        {FFields.Track, &TPlayItem::SetTrack},             {FFields.Comment, &TPlayItem::SetComment},
        {FFields.Composer, &TPlayItem::SetComposer},       {FFields.Date, &TPlayItem::SetDate}};
    for (const auto& [name, set] : more)
      if (!name.isEmpty()) (Item.*set)(Text(name));
  }
  int TagType() const override { return Type; }

 protected:
  // The text of one item: the library's ReadFrameByNameAsText by default.
  virtual QString Text(const QString& Name) const {
    if constexpr (requires(const Tag& t) { t.ReadFrameByNameAsText(Name); })
      return FTag.ReadFrameByNameAsText(Name);
    else
      return {};
  }

  Tag FTag;

 private:
  TSlotFields FFields;
};

// Helpers for the slots.
// "image/jpeg", "image/jpg", "image/png", "image/bmp" in any case; else none.
TCoverArtType CoverArtTypeFromMIME(const QString& MIMEType);
// FF D8 jpeg, 89 50 png; anything else, or fewer than two bytes, none.
TCoverArtType CoverArtTypeFromSignature(const QByteArray& Picture);
void AddGeneralTag(TGeneralTagList& List, const QString& Tag, const QString& Value);

// The slot factories, in chain order.
std::unique_ptr<TTagFormatSlot> CreateID3v2Slot();
std::unique_ptr<TTagFormatSlot> CreateID3v1Slot();
std::unique_ptr<TTagFormatSlot> CreateMP4Slot();
std::unique_ptr<TTagFormatSlot> CreateAPEv2Slot();
std::unique_ptr<TTagFormatSlot> CreateFLACSlot();
std::unique_ptr<TTagFormatSlot> CreateOggSlot();
std::unique_ptr<TTagFormatSlot> CreateWMASlot();
std::unique_ptr<TTagFormatSlot> CreateWAVSlot();

// Everything runs on the caller's thread; one reader serves one thread, and
// readers on several threads share nothing.
class TTagReader {
 public:
  TTagReader();
  ~TTagReader();
  TTagReader(const TTagReader&) = delete;
  TTagReader& operator=(const TTagReader&) = delete;

  // A new entry with Title, Artist and Album (empty without a tag); never null.
  std::unique_ptr<TPlayItem> ReadTags(const QString& FileName);
  // The same on FileName already opened for reading, writers locked out (an
  // add reads its other values through the same open); nothing is held for
  // a later read.
  std::unique_ptr<TPlayItem> ReadTags(const QString& FileName, TStream& File);
  // Fills PicStream and PicType; PicStream stands at its start afterwards.
  void ReadArtwork(const QString& FileName);
  // False for a reader that reads tags for the list only (an add's): the
  // pictures' bytes are left in the file.  ReadArtwork still reads them,
  // loading the file again.
  void SetReadPictures(bool read);
  void ClearArtwork() { FPicType = TCoverArtType::none; }
  // Every item of the winning tag as a key and its text.
  TGeneralTagList ReadTags2(const QString& FileName);
  // ReadTags with six more fields, for the tag editor's list.
  std::unique_ptr<TPlayItem> ReadTagsForWendrakeList(const QString& FileName);

  TMemoryStream& PicStream() { return FPicStream; }
  TCoverArtType PicType() const { return FPicType; }
  bool IsBusy() const { return FIsBusy; }
  int TagType() const { return FTagType; }

 private:
  // What tells one state of a file from another: a file that is written,
  // replaced or touched gets another.
  struct TFileIdentity {
    uint64_t Device = 0, Inode = 0;
    int64_t Size = 0, ModifiedSec = 0, ModifiedNsec = 0, ChangedSec = 0, ChangedNsec = 0;
    bool operator==(const TFileIdentity&) const = default;
  };
  // False for what is not a regular file that can be looked at.
  static bool Identify(const QString& FileName, TFileIdentity& id);

  // The first slot whose load answers 0, or nullptr.  The slots keep what
  // they loaded, so the next read of the same unchanged file (its tags,
  // then its cover) takes the last chain's result without reading again.
  TTagFormatSlot* RunChain(const QString& FileName);
  TTagFormatSlot* RunChain(const QString& FileName, TStream* File);
  // Every slot, in the order the chain tries them.
  std::array<TTagFormatSlot*, 8> Chain() const;
  TTagFormatSlot* LoadedWinner(const QString& FileName);

  std::unique_ptr<TTagFormatSlot> FWMATag;
  std::unique_ptr<TTagFormatSlot> FAPETag;
  std::unique_ptr<TTagFormatSlot> FID3v2Tag;
  std::unique_ptr<TTagFormatSlot> FID3v1Tag;
  std::unique_ptr<TTagFormatSlot> FFLACTag;
  std::unique_ptr<TTagFormatSlot> FMP4Tag;
  std::unique_ptr<TTagFormatSlot> FOPUSTag;
  std::unique_ptr<TTagFormatSlot> FWAVTag;
  TMemoryStream FPicStream;
  TCoverArtType FPicType = TCoverArtType::none;
  bool FIsBusy = false;
  int FTagType = -1;  // of the last listing
  bool FReadPictures = true;
  // The file of the last chain, while its result can be taken again.
  bool FHeld = false;
  QString FHeldFile;
  TFileIdentity FHeldIdentity;
  TTagFormatSlot* FHeldWinner = nullptr;
};
