#pragma once
// The entry type of the playlists and the small tag types.

#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

// One playlist entry, owned by its playlist's entry list.  A playlist may
// hold a hundred thousand entries, so the texts live as UTF-8 in one block
// per entry and are decoded when read: a text costs its bytes and a small
// offset instead of a string object each.
class TPlayItem {
 public:
  // The texts in the order of a playlist file's line, then those that only
  // the tag reader fills: a loaded line's bytes are the block as they are.
  enum class TText : uint8_t {
    FullFileName,
    Artist,
    Album,
    Title,
    DurationStr,
    Bitrate,
    Channels,
    Codec,
    SampleRate,
    AlbumArtist,
    Genre,
    Track,
    Comment,
    Composer,
    Date,
  };
  static constexpr int kTextCount = 15;
  static constexpr int kLineTextCount = 9;  // stored in a playlist file's line

  TPlayItem() = default;
  // A copy shares the texts (they are never changed in place, a setter
  // makes new ones): copying a whole playlist for the saver's thread is
  // cheap, and either copy may go on any thread.
  TPlayItem(const TPlayItem& other);
  TPlayItem& operator=(const TPlayItem& other);
  TPlayItem(TPlayItem&& other) noexcept { *this = std::move(other); }
  // The moved-from entry is left with empty texts.
  TPlayItem& operator=(TPlayItem&& other) noexcept;
  ~TPlayItem() = default;

  QString FullFileName() const { return Text(TText::FullFileName); }
  QString DurationStr() const { return Text(TText::DurationStr); }
  QString Bitrate() const { return Text(TText::Bitrate); }
  QString Channels() const { return Text(TText::Channels); }
  QString Codec() const { return Text(TText::Codec); }
  // Shown with " Hz" in the track list, " hz | " in the info line.
  QString SampleRate() const { return Text(TText::SampleRate); }
  QString Title() const { return Text(TText::Title); }
  QString Artist() const { return Text(TText::Artist); }
  QString AlbumArtist() const { return Text(TText::AlbumArtist); }
  QString Album() const { return Text(TText::Album); }
  QString Genre() const { return Text(TText::Genre); }
  QString Track() const { return Text(TText::Track); }
  QString Comment() const { return Text(TText::Comment); }
  QString Composer() const { return Text(TText::Composer); }
  QString Date() const { return Text(TText::Date); }

  void SetFullFileName(const QString& v) { SetText(TText::FullFileName, v); }
  void SetDurationStr(const QString& v) { SetText(TText::DurationStr, v); }
  void SetBitrate(const QString& v) { SetText(TText::Bitrate, v); }
  void SetChannels(const QString& v) { SetText(TText::Channels, v); }
  void SetCodec(const QString& v) { SetText(TText::Codec, v); }
  void SetSampleRate(const QString& v) { SetText(TText::SampleRate, v); }
  void SetTitle(const QString& v) { SetText(TText::Title, v); }
  void SetArtist(const QString& v) { SetText(TText::Artist, v); }
  void SetAlbumArtist(const QString& v) { SetText(TText::AlbumArtist, v); }
  void SetAlbum(const QString& v) { SetText(TText::Album, v); }
  void SetGenre(const QString& v) { SetText(TText::Genre, v); }
  void SetTrack(const QString& v) { SetText(TText::Track, v); }
  void SetComment(const QString& v) { SetText(TText::Comment, v); }
  void SetComposer(const QString& v) { SetText(TText::Composer, v); }
  void SetDate(const QString& v) { SetText(TText::Date, v); }

  QString Text(TText field) const;
  // The stored bytes: always valid UTF-8.
  QByteArrayView Utf8(TText field) const;
  // A lone surrogate is stored as "?", as every UTF-8 writer of ours
  // writes it.
  void SetText(TText field, const QString& text);
  // The first count texts at once, in field order, from valid UTF-8 (the
  // caller checks); the other texts become empty.
  void SetUtf8Texts(const QByteArrayView* texts, int count);

  int32_t PlayCount = 0;
  int32_t Stars = 0;
  int32_t StartPos = 0;  // milliseconds, cue-sheet tracks only
  int32_t Duration = 0;  // milliseconds, cue-sheet tracks only
  int32_t EndPos = 0;    // milliseconds, cue-sheet tracks only

 private:
  uint32_t End(int i) const;
  const char* Bytes() const;

  // Owns one reference to a block of texts, which starts with its
  // reference count (atomic: copies live on other threads).
  class TSharedBlock {
   public:
    TSharedBlock() = default;
    explicit TSharedBlock(size_t size);  // a new block of size bytes after the count
    TSharedBlock(const TSharedBlock& other) noexcept;
    TSharedBlock& operator=(const TSharedBlock& other) noexcept;
    TSharedBlock(TSharedBlock&& other) noexcept : FHead(std::exchange(other.FHead, nullptr)) {}
    TSharedBlock& operator=(TSharedBlock&& other) noexcept;
    ~TSharedBlock() { Release(); }
    char* get() const { return FHead ? FHead + kHead : nullptr; }

   private:
    static constexpr size_t kHead = sizeof(std::atomic<uint32_t>);  // the rest is read by memcpy
    void Release() noexcept;
    char* FHead = nullptr;
  };

  // FCount end offsets (16-bit, 32-bit when FWide) of the first FCount
  // texts, then those texts, one "|" between each two; the texts after
  // them are empty.  Null when every text is empty.  Never written after
  // it was made.
  TSharedBlock FBlock;
  uint8_t FCount = 0;
  bool FWide = false;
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
