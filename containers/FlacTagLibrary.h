#pragma once
// Metadata of FLAC audio, native (also behind an ID3v2 tag) and in Ogg:
// STREAMINFO facts, Vorbis comments, PICTURE blocks and every other block
// kept raw.  The writer's methods are in FlacTagLibraryWriter.cpp.

#include "platform/core/Stream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

// Load and save results, numbered as the ID3v2 library numbers them where
// the two mean the same.
constexpr int FLACTAGLIBRARY_SUCCESS = 0;
constexpr int FLACTAGLIBRARY_ERROR_NO_TAG_FOUND = 1;  // the stream info block is the last one
constexpr int FLACTAGLIBRARY_ERROR_OPENING_FILE = 4;
constexpr int FLACTAGLIBRARY_ERROR_WRITING_FILE = 6;
constexpr int FLACTAGLIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS = 9;
constexpr int FLACTAGLIBRARY_ERROR = 0xFFFF;

enum TFlacStreamType { fstUnknown, fstNativeFlac, fstOggFlac };
enum TVorbisCommentFormat { vcfUnknown, vcfText, vcfBinary };

// Unit-wide defaults copied into each new TFlacTag.
inline uint32_t FlacTagDefaultPaddingSizeToWrite = 4092;
inline bool FlacTagDefaultUpperCaseFieldNamesToWrite = true;

// A block body length is 24 bits.
constexpr int64_t kFlacMaxBlockLength = (int64_t(1) << 24) - 1;

enum : uint8_t {
  kFlacStreamInfo = 0,
  kFlacPadding = 1,
  kFlacApplication = 2,
  kFlacSeekTable = 3,
  kFlacVorbisComment = 4,
  kFlacCueSheet = 5,
  kFlacPicture = 6
};

// Byte 0: last-block flag in bit 7, block type in bits 0..6; bytes 1..3 the
// body length, big-endian.
struct TMetaDataBlockHeader {
  uint8_t Bytes[4] = {};
  static TMetaDataBlockHeader Make(uint8_t type, int64_t length, bool last);
  bool IsLast() const { return Bytes[0] & 0x80; }
  uint8_t BlockType() const { return Bytes[0] & 0x7F; }
  int64_t Length() const { return int64_t(Bytes[1]) << 16 | int64_t(Bytes[2]) << 8 | Bytes[3]; }
};

// The first 42 bytes of a native stream.
struct TFlacHeader {
  char StreamMarker[4] = {};
  TMetaDataBlockHeader MetaDataBlockHeader;  // of STREAMINFO
  uint8_t Info[18] = {};  // the first 18 bytes of STREAMINFO
  uint8_t MD5Sum[16] = {};
  static TFlacHeader FromBytes(const char* data);
  QByteArray ToBytes() const;
};

// The first packet of FLAC in Ogg (51 bytes).
struct TOggFlacHeader {
  uint8_t PacketType = 0;  // 0x7F
  char Signature[4] = {};  // "FLAC"
  uint8_t MajorVersion = 0;
  uint8_t MinorVersion = 0;
  uint8_t NumberOfHeaderPackets[2] = {};  // big-endian
  TFlacHeader StreamInfo;
  static TOggFlacHeader FromBytes(const char* data);
};

struct TFlacTagCoverArtInfo {
  uint32_t PictureType = 0;
  QString MIMEType;
  QString Description;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t ColorDepth = 0;
  uint32_t NoOfColors = 0;
  const char* PictureData = nullptr;  // inside a block's Data, valid until that block changes
  uint32_t SizeOfPictureData = 0;
};

class TMetaData {
 public:
  TMetaDataBlockHeader MetaDataBlockHeader;
  TMemoryStream Data;  // the block body
  int32_t BlockType = 0;
  TFlacTagCoverArtInfo CoverArtInfo;
  const QByteArray& Body() const { return Data.Data(); }
};

class TFlacTag;

class TVorbisComment {
 public:
  TVorbisComment() = default;

  QString GetAsText() const;
  // An empty text deletes the comment from its tag: the object is gone
  // when this returns false.
  bool SetAsText(const QString& Text);
  bool SetAsList(const QStringList& List);
  bool GetAsList(QStringList& List) const;
  void Clear();
  bool Assign(const TVorbisComment* VorbisComment);
  int64_t CalculateTotalFrameSize() const;
  bool Delete();
  const QByteArray& Bytes() const { return Stream.Data(); }

  QString Name;
  TVorbisCommentFormat Format = vcfUnknown;
  TMemoryStream Stream;  // the value's UTF-8 bytes
  int32_t Index = 0;
  TFlacTag* Parent = nullptr;
};

class TFlacTag {
 public:
  TFlacTag();
  ~TFlacTag();
  TFlacTag(const TFlacTag&) = delete;
  TFlacTag& operator=(const TFlacTag&) = delete;

  void Clear();
  int32_t LoadFromFile(const QString& FileName);
  // As LoadFromFile, on File: FileName opened for reading by the caller,
  // with writers locked out.
  int32_t LoadFromOpenFile(const QString& FileName, TStream& File);
  int32_t LoadFromStream(TStream& Stream);
  int32_t SaveToFile(const QString& FileName);
  int32_t SaveToStream(TStream& Stream);

  int32_t Count() const { return int32_t(Tags.size()); }
  TVorbisComment* AddTag(const QString& Name);
  int32_t AddTextTag(const QString& Name, const QString& Text);
  int32_t FrameExists(const QString& Name) const;
  QString ReadFrameByNameAsText(const QString& Name) const;
  bool ReadFrameByNameAsList(const QString& Name, QStringList& List) const;
  bool GetMultipleValues(const QString& TagName, QStringList& List) const;
  void SetMultipleValues(const QString& TagName, const QStringList& List);
  void SetTextFrameText(const QString& Name, const QString& Text);
  void SetListFrameText(const QString& Name, const QStringList& List);
  bool DeleteFrame(int32_t FrameIndex);
  bool DeleteFrameByName(const QString& Name);
  void DeleteAllFrames();

  int32_t CoverArtCount() const { return int32_t(MetaBlocksCoverArts.size()); }
  int32_t AddMetaDataCoverArt(TStream* Stream, int64_t Blocklength);
  int32_t AddMetaDataOther(const TMetaDataBlockHeader& Header, int32_t BlockType, int64_t Length, TStream* Source);
  bool GetCoverArt(int32_t Index, TStream& PictureStream, TFlacTagCoverArtInfo& FlacTagCoverArtInfo) const;
  bool GetCoverArtInfo(int32_t Index, TFlacTagCoverArtInfo& FlacTagCoverArtInfo) const;
  bool GetCoverArtInfoPointer(int32_t Index, TFlacTagCoverArtInfo& FlacTagCoverArtInfo) const;
  bool SetCoverArt(int32_t Index, TStream* PictureStream, const TFlacTagCoverArtInfo& FlacTagCoverArtInfo);
  bool DeleteCoverArt(int32_t Index);
  void DeleteAllCoverArts();

  int64_t CalculateVorbisCommentsSize();
  int64_t CalculateMetaBlocksSize(bool IncludePadding) const;
  int64_t CalculateTagSize(bool IncludePadding);
  void Assign(const TFlacTag* FlacTag);

  bool Valid() const;
  double Playtime() const;
  double Ratio() const;
  QString ChannelMode() const;
  uint8_t Channels() const { return FChannels; }
  int32_t SampleRate() const { return FSampleRate; }
  uint8_t BitsPerSample() const { return FBitsPerSample; }
  int64_t FileLength() const { return FFileLength; }
  int64_t SampleCount() const { return FSamples; }
  int32_t Bitrate() const { return FBitrate; }
  bool Exists() const { return FExists; }
  int64_t AudioOffset() const { return FAudioOffset; }
  int64_t VCOffset() const { return FVCOffset; }

  QString FileName;
  std::vector<std::unique_ptr<TVorbisComment>> Tags;
  QString VendorString;
  bool Loaded = false;
  // False for a reader that shows no pictures: picture blocks are skipped
  // unread (CoverArtCount 0).
  bool ReadPictures = true;
  std::vector<std::unique_ptr<TMetaData>> MetaBlocksCoverArts;
  std::vector<std::unique_ptr<TMetaData>> aMetaBlockOther;
  bool bTAG_PreserveDate = false;
  uint32_t PaddingSizeToWrite;
  bool UpperCaseFieldNamesToWrite;
  bool ForceReWrite = false;
  TFlacStreamType StreamType = fstUnknown;

  // Where metadata blocks are read from (native file or Ogg page data).
  class TBlockSource;

  // Read facts; public for inspection.
  TFlacHeader FHeader;
  TOggFlacHeader FOggFlacHeader;
  int32_t FPaddingIndex = 0;
  bool FPaddingLast = false;
  bool FPaddingFragments = false;
  int32_t FVorbisIndex = 0;
  int64_t FPadding = 0;
  int64_t FVCOffset = 0;
  int64_t FAudioOffset = 0;
  int64_t FMetaBlocksSize = 0;
  int64_t FTagSize = 0;

 private:
  // Setting a field leaves one copy: the later ones (other writers repeat
  // a field) go, so every reader sees the value just set.
  void DeleteLaterCopies(int32_t First, const QString& Name);
  void ResetStreamFacts();
  void ResetTagData();
  void ReadStreamInfo(const uint8_t* Info);
  int32_t ReadMetaData(TStream& Stream, bool Keep);
  int32_t ReadOggFlac(TStream& Stream, int64_t start, bool Keep);
  int32_t ReadBlocks(TBlockSource& source, bool Keep);
  bool ReadBlock(TBlockSource& source, const TMetaDataBlockHeader& header, int32_t number, bool Keep);
  bool ReadVorbisCommentBlock(const QByteArray& body, bool Keep);
  void DecodeCoverArtInfo(TMetaData& block) const;
  bool ReadCoverArt(int32_t Index, TStream* PictureStream, TFlacTagCoverArtInfo& Info, bool Pointer) const;

  int32_t SaveTo(const QString& FileName, TStream* TargetStream);
  QByteArray BuildVorbisCommentBlock();
  bool RebuildBlocks(QByteArray& blocks, int64_t& dropped) const;
  std::vector<QByteArray> HeaderPackets(const QByteArray& body) const;
  int32_t WriteNativeFlac(const QString& FileName, TStream* TargetStream, const QByteArray& body);
  int32_t RewriteNative(const QString& FileName, TStream* TargetStream, const QByteArray& meta);
  int32_t WriteOggFlac(const QString& FileName, TStream* TargetStream, const QByteArray& body);
  int32_t RewriteOggFlac(const QString& FileName, TStream* TargetStream, const QByteArray& header, int64_t pages);

  uint8_t FChannels = 0;
  int32_t FSampleRate = 0;
  uint8_t FBitsPerSample = 0;
  int32_t FBitrate = 0;  // kbit/s
  int64_t FFileLength = 0;
  int64_t FSamples = 0;
  int64_t FID3v2Size = 0;
  bool FExists = false;
};
