#pragma once
// The comment header of Ogg Opus, Vorbis and Theora files: vendor text and
// fields "NAME=value", cover art as Base64 FLAC picture blocks under
// "METADATA_BLOCK_PICTURE".  The writer's methods are in
// OggVorbisAndOpusTagLibraryWriter.cpp.

#include "containers/OGGStream.h"
#include "platform/core/Stream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

// Load and save results, numbered as the ID3v2 library numbers them where
// the two mean the same.
constexpr int OPUSTAGLIBRARY_SUCCESS = 0;
constexpr int OPUSTAGLIBRARY_ERROR_OPENING_FILE = 4;
constexpr int OPUSTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT = 9;  // no Opus, Vorbis or Theora head
constexpr int OPUSTAGLIBRARY_ERROR_OPENING_FOR_WRITE = 10;
constexpr int OPUSTAGLIBRARY_ERROR = 0xFFFF;

enum TOggFormat { ofUnknown, ofVorbis, ofOpus, ofTheora };
enum TOpusTagFrameFormat { otffUnknown, otffText, otffCoverArt, otffBinary };

// Unit-wide defaults copied into each new TOpusTag.
inline bool OpusTagDefaultWritePadding = false;
inline int32_t OpusTagDefaultPaddingSizeToWrite = 2048;
inline bool OpusTagDefaultUpperCaseFieldNamesToWrite = true;
inline bool OpusTagDefaultParsePlayTime = false;
inline bool OpusTagDefaultDeepOpusBitRateScan = false;

// Identification headers as they stand at the start of their packet.
struct TOpusHeader {
  char ID[8] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};
  uint8_t BitstreamVersion = 0;
  uint8_t ChannelCount = 0;
  uint16_t PreSkip = 0;
  uint32_t SampleRate = 0;  // input sample rate
  int16_t OutputGain = 0;
  uint8_t MappingFamily = 0;
};

struct TVorbisHeader {
  char ID[7] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
  uint32_t BitstreamVersion = 0;
  uint8_t ChannelMode = 0;  // number of channels
  int32_t SampleRate = 0;
  int32_t BitRateMaximal = 0;
  int32_t BitRateNominal = 0;  // bit/s
  int32_t BitRateMinimal = 0;
  uint8_t BlockSize = 0;
  uint8_t StopFlag = 0;
};

struct TOpusTags {
  char ID[8] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  uint32_t Fields = 0;
};

struct TVorbisTag {
  char ID[7] = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  uint32_t Fields = 0;
};

struct TTheoraHeader {
  char ID[7] = {char(0x81), 't', 'h', 'e', 'o', 'r', 'a'};
  uint8_t HeaderData[35] = {};
};

struct TOggStreamInfo {
  TOggHeader FPage;  // template of the first page of a new file
  TOggHeader SPage;
  TOggHeader LPage;
  TOpusHeader OpusParameters;
  TOpusTags Tag;
  TVorbisHeader VorbisParameters;
  TVorbisTag VorbisTag;
  uint8_t ChannelMapping[8] = {};
  TTheoraHeader TheoraHeader;
  int64_t FileSize = 0;
  int64_t ID3v2Size = 0;
  int64_t SPagePos = 0;   // offset of the page holding the start of the comment packet
  int64_t TagEndPos = 0;  // offset just after the last header page read
  int32_t TagCount = 0;
  int64_t DataPageNumberStartsFrom = 0;
  int64_t HeaderOggPageCount = 0;
  int64_t SampleCount = 0;
  double PlayTime = 0;  // seconds
  int32_t BitRate = 0;  // kbit/s
};

struct TOpusVorbisCoverArtInfo {
  uint32_t PictureType = 0;
  QString MIMEType;
  QString Description;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t ColorDepth = 0;
  uint32_t NoOfColors = 0;
  uint32_t SizeOfPictureData = 0;
};

class TOpusTag;

class TOpusTagFrame {
 public:
  explicit TOpusTagFrame(TOpusTag* Parent);

  QString GetAsText() const;
  bool SetAsText(const QString& Text);
  bool SetAsList(const QStringList& List);
  bool GetAsList(QStringList& List) const;
  bool IsCoverArt() const { return Format == otffCoverArt; }
  void Clear();
  bool Assign(const TOpusTagFrame* OpusTagFrame);
  int64_t CalculateTotalFrameSize() const;
  const QByteArray& Bytes() const { return Stream.Data(); }

  QString Name;
  TOpusTagFrameFormat Format = otffUnknown;
  TMemoryStream Stream;  // text: UTF-8 value; cover art and binary: Base64 text
  int32_t Index = 0;
  TOpusTag* Parent;
};

class TOpusTag {
 public:
  TOpusTag();
  ~TOpusTag();
  TOpusTag(const TOpusTag&) = delete;
  TOpusTag& operator=(const TOpusTag&) = delete;

  void FillDefault();
  int32_t LoadFromFile(const QString& FileName);
  // As LoadFromFile, on File: FileName opened for reading by the caller,
  // with writers locked out.
  int32_t LoadFromOpenFile(const QString& FileName, TStream& File);
  int32_t LoadFromStream(TStream& Stream);
  int32_t SaveToFile(const QString& FileName);
  int32_t SaveToStream(TStream& Stream);

  int32_t Count() const { return int32_t(Frames.size()); }
  TOpusTagFrame* AddFrame(const QString& Name);
  int32_t AddTextFrame(const QString& Name, const QString& Text);
  bool AddBinaryFrame(const QString& Name, TStream& BinaryStream);
  bool SetBinaryFrame(int32_t FrameIndex, TStream& BinaryStream);
  bool ReadBinaryFrame(int32_t FrameIndex, TStream& BinaryStream);
  bool ReadBinaryFrame(const QString& Name, TStream& BinaryStream);
  void SetTextFrameText(const QString& Name, const QString& Text);
  void SetListFrameText(const QString& Name, const QStringList& List);
  QString ReadFrameByNameAsText(const QString& Name) const;
  bool ReadFrameByNameAsList(const QString& Name, QStringList& List) const;
  int32_t FrameExists(const QString& Name) const;
  int32_t FrameTypeCount(const QString& Name) const;
  bool DeleteFrame(int32_t FrameIndex);
  bool DeleteFrameByName(const QString& Name);
  void DeleteAllFrames();
  void Clear();
  void DeleteAllCoverArts();
  void RemoveEmptyFrames();
  int32_t CoverArtCount() const;
  int32_t AddCoverArtFrame(TStream* PictureStream, const TOpusVorbisCoverArtInfo& CoverArtInfo);
  bool SetCoverArtFrame(int32_t Index, TStream* PictureStream, const TOpusVorbisCoverArtInfo& CoverArtInfo);
  bool GetCoverArtFromFrame(int32_t Index, TStream& PictureStream, TOpusVorbisCoverArtInfo& CoverArtInfo) const;
  bool GetCoverArtInfo(int32_t Index, TOpusVorbisCoverArtInfo& CoverArtInfo) const;
  int64_t CalculateTotalFramesSize() const;
  int64_t CalculateTagSize(bool IncludePadding) const;
  bool BuildTag(TStream& Stream, int64_t PaddingSize) const;
  bool AdjustPadding(int64_t TagSize);
  bool Assign(const TOpusTag* Source);
  void SetTagItem(const QByteArray& Data);
  bool ReadTag(TMemoryStream& Source, TOGGStream& OGGStream);
  bool GetInfo(TStream& SourceFile);

  QString FileName;
  bool Loaded = false;
  std::vector<std::unique_ptr<TOpusTagFrame>> Frames;
  TOggStreamInfo Info;
  QString VendorString;
  TMemoryStream FirstOGGPage;
  bool WritePadding;
  int32_t PaddingSizeToWrite;
  bool UpperCaseFieldNamesToWrite;
  bool ParsePlayTime;
  bool DeepOpusBitRateScan;
  TOggFormat Format = ofUnknown;
  TMemoryStream VorbisData;

 private:
  // Setting a field leaves one copy: the later ones (other writers repeat
  // a field) go, so every reader sees the value just set.
  void DeleteLaterCopies(int32_t First, const QString& Name);
  void ReadOpusParameters();
  void ReadVorbisParameters();
  double CalculatePlayTime() const;
  int64_t ReadLastGranulePosition(TStream& Source) const;
  bool FindTheoraComment(TOGGStream& pages, TMemoryStream& S);
  void ReadPlayTime(TStream& Source);
  bool ReadCoverArt(int32_t Index, TStream* PictureStream, TOpusVorbisCoverArtInfo& CoverArtInfo) const;
  int32_t SaveTo(const QString& FileName, TStream* TargetStream);
  bool MakeOpusPages(TOGGStream& pager, TOggStreamInfo& info, TMemoryStream& pages, bool& fits);
  bool MakeVorbisPages(TOGGStream& pager, TOggStreamInfo& info, TMemoryStream& pages, bool& fits);
  bool MakeTheoraPages(TStream& source, TOggStreamInfo& info, TMemoryStream& pages);
  int64_t VorbisPadding(const TOGGStream& pager, int64_t tagSize, bool& fits) const;
  bool BuildTagAndSetup(TMemoryStream& packet, int64_t padding, int64_t& commentSize) const;
  int32_t WriteTagPages(const QString& FileName, TOggStreamInfo& Info, TMemoryStream& NewPages,
                        TStream* TargetStream, TOggFormat Format, bool InPlace);
};

// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) from the source's
// position to its end, appended to the target.  The decoder skips every byte
// outside the alphabet and "=".
bool EncodeBase64(TStream& Source, TStream& Target);
bool DecodeBase64(TStream& Source, TStream& Target);
QByteArray EncodeBase64(const QByteArray& bytes);
QByteArray DecodeBase64(const QByteArray& text);

// Size of an ID3v2 tag at offset 0 (10 + its syncsafe size), 0 when there is
// none or it claims more than the stream holds.
int64_t GetLeadingID3v2Size(TStream& Stream);

// One FLAC picture block body: type, MIME type, description, width, height,
// colour depth, number of colours, picture data; integers 32-bit big-endian.
struct TPictureBlockFields {
  uint32_t PictureType = 0;
  QByteArray MIMEType;
  QByteArray Description;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t ColorDepth = 0;
  uint32_t NoOfColors = 0;
  int64_t DataOffset = 0;  // of the picture bytes inside the body
  uint32_t SizeOfPictureData = 0;
};
// False when a length passes the end of the body.
bool ParsePictureBlock(const QByteArray& body, TPictureBlockFields& fields);
// The body; without picture bytes it ends after the number of colours.
QByteArray BuildPictureBlock(const TPictureBlockFields& fields, const QByteArray* pictureData);

// Field names compare and upper-case in ASCII only: a Unicode mapping would
// change their byte length.
QString AsciiUpperCase(const QString& text);
bool SameNameIgnoringAsciiCase(const QString& a, const QString& b);
