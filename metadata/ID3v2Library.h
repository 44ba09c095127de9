#pragma once
// ID3v2 tags (versions 2.2, 2.3 and 2.4): the in-memory tag with its frames,
// the reader (at the start of MPEG files and inside RIFF, RF64, AIFF and DSF
// containers), the audio properties found around the tag, and the text,
// comment and picture accessors.  A frame keeps its body as bytes; the
// accessors decode it on demand.  Nothing here raises to the caller.
//
// A loaded tag is plain: unsynchronisation is undone and compressed frames
// are inflated while loading, and the flags saying so are cleared, so that
// the accessors and a later save see the frames as they are meant.

#include "platform/core/Stream.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

using TFrameID = std::array<uint8_t, 4>;
// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;
using TID3v2SampleCache = QByteArray;
using TLanguageID = std::array<uint8_t, 3>;

enum TSourceFileType { sftUnknown, sftMPEG, sftWAVE, sftRF64, sftAIFF, sftDSF };

// Load results.
constexpr int ID3V2LIBRARY_SUCCESS = 0;
constexpr int ID3V2LIBRARY_ERROR_NO_TAG_FOUND = 1;
constexpr int ID3V2LIBRARY_ERROR_OPENING_FILE = 4;
constexpr int ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION = 8;
constexpr int ID3V2LIBRARY_ERROR = 65535;
// Save results.
constexpr int ID3V2LIBRARY_ERROR_EMPTY_TAG = 2;
constexpr int ID3V2LIBRARY_ERROR_EMPTY_FRAMES = 3;
constexpr int ID3V2LIBRARY_ERROR_READING_FILE = 5;
constexpr int ID3V2LIBRARY_ERROR_WRITING_FILE = 6;
constexpr int ID3V2LIBRARY_ERROR_DOESNT_FIT = 7;
constexpr int ID3V2LIBRARY_ERROR_NOT_WAVE = 9;
constexpr int ID3V2LIBRARY_ERROR_CONTAINER_TOO_LARGE = 10;
constexpr int ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS = 11;

// The largest tag the header's four syncsafe size bytes can describe.
constexpr int64_t ID3V2_MAX_TAG_SIZE = (int64_t(1) << 28) - 1 + 10;

// Text encodings: the first body byte of text-bearing frames.
constexpr uint8_t ID3V2_ENCODING_ANSI = 0;
constexpr uint8_t ID3V2_ENCODING_UTF16_BOM = 1;
constexpr uint8_t ID3V2_ENCODING_UTF16BE = 2;
constexpr uint8_t ID3V2_ENCODING_UTF8 = 3;

// Inflating a frame never produces more than this.
constexpr int64_t ID3V2_MAX_INFLATED_SIZE = int64_t(256) << 20;

// ---------------------------------------------------------------- audio properties

enum TMPEGVersion { tmpegvUnknown, tmpegv1, tmpegv2, tmpegv25 };
enum TMPEGLayer { tmpeglUnknown, tmpegl1, tmpegl2, tmpegl3 };
enum TMPEGChannelMode { tmpegcmUnknown, tmpegcmMono, tmpegcmDualChannel, tmpegcmJointStereo, tmpegcmStereo };
enum TMPEGModeExtension { tmpegmeUnknown, tmpegmeNone, tmpegmeIntensity, tmpegmeMS, tmpegmeIntensityMS };
enum TMPEGEmphasis { tmpegeUnknown, tmpegeNo, tmpege5015, tmpegeCCITJ17 };

struct TMPEGHeader {
  int64_t Position = 0;  // stream offset of the frame's sync
  uint32_t Header = 0;   // the four header bytes, big-endian
  int32_t FrameSize = 0;  // bytes
  TMPEGVersion Version = tmpegvUnknown;
  TMPEGLayer Layer = tmpeglUnknown;
  bool CRC = false;
  uint32_t BitRate = 0;     // kbit/s; 65535 for free format
  uint32_t SampleRate = 0;  // Hz
  bool Padding = false;
  bool _Private = false;
  TMPEGChannelMode ChannelMode = tmpegcmUnknown;
  TMPEGModeExtension ModeExtension = tmpegmeUnknown;
  bool Copyrighted = false;
  bool Original = false;
  TMPEGEmphasis Emphasis = tmpegeUnknown;
  bool VBR = false;
  int64_t FrameCount = 0;
  int32_t Quality = 0;
  int64_t Bytes = 0;
};

// The 44 bytes after a "fmt " chunk identifier, in file order.
struct TWaveFmt {
  uint32_t fmtSize = 0;
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SamplesPerSec = 0;
  uint32_t AvgBytesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  uint16_t cbSize = 0;
  uint16_t ValidBitsPerSample = 0;
  uint32_t ChannelMask = 0;
  std::array<uint8_t, 16> SubFormat{};
};

struct TAIFFInformation {
  uint16_t Channels = 0;
  uint32_t SampleFrames = 0;
  uint16_t SampleSize = 0;
  double SampleRate = 0;
  QString CompressionID;
  QString Compression;
};

enum TDSFChannelType {
  dsfctUnknown, dsfctMono, dsfctStereo, dsfct3Channels, dsfctQuad, dsfct4Channels, dsfct5Channels, dsfct51Channels
};

class TDSFInfo {
 public:
  uint32_t FormatVersion = 0;
  uint32_t FormatID = 0;
  TDSFChannelType ChannelType = dsfctUnknown;
  uint32_t ChannelNumber = 0;
  uint32_t SamplingFrequency = 0;
  uint32_t BitsPerSample = 0;
  uint64_t SampleCount = 0;
  uint32_t BlockSizePerChannel = 0;
  double PlayTime = 0;  // seconds

  int32_t BitRate() const;  // kbit/s
  void Clear() { *this = TDSFInfo(); }
  void Assign(const TDSFInfo& source) { *this = source; }
};

// ---------------------------------------------------------------- extended headers

enum TID3v2ExtendedHeader4TagSizeRestriction {
  NoMoreThan128FramesAnd1MBTotalTagSize,
  NoMoreThan64FramesAnd128KBTotalTagSize,
  NoMoreThan32FramesAnd40KBTotalTagSize,
  NoMoreThan32FramesAnd4KBTotalTagSize
};
enum TID3v2ExtendedHeader4TextEncodingRestriction { NoTextEncodingRestrictions, OnlyEncodedWithISO88591OrUTF8 };
enum TID3v2ExtendedHeader4TextFieldsSizeRestriction {
  NoTextFieldsSizeRestrictions,
  NoStringIsLongerThan1024Characters,
  NoStringIsLongerThan128Characters,
  NoStringIsLongerThan30Characters
};
enum TID3v2ExtendedHeader4ImageEncodingRestriction { NoImageEncodingRestrictions, ImagesAreEncodedOnlyWithPNGOrJPEG };
enum TID3v2ExtendedHeader4ImageSizeRestriction {
  NoImageSizeRestrictions,
  AllImagesAre256x256PixelsOrSmaller,
  AllImagesAre64x64PixelsOrSmaller,
  AllImagesAreExactly64x64PixelsUnlessRequiredOtherwise
};

class TID3v2ExtendedHeader3 {
 public:
  uint32_t Size = 0;       // decoded
  uint32_t CodedSize = 0;  // the four size bytes as read, first byte highest
  TMemoryStream Data;      // the bytes after the flags
  uint16_t Flags = 0;      // first flag byte in the high half
  bool CRCPresent = false;

  void DecodeExtendedHeaderSize();
  void DecodeExtendedHeaderFlags();
};

class TID3v2ExtendedHeader4 {
 public:
  uint32_t Size = 0;
  uint32_t CodedSize = 0;
  uint8_t FlagBytes = 0;
  uint8_t Flags = 0;
  uint32_t ExtendedFlagsDataSize = 0;
  QByteArray ExtendedFlagsData;
  bool TagIsAnUpdate = false;
  bool CRCPresent = false;
  bool TagRestrictions = false;
  TID3v2ExtendedHeader4TagSizeRestriction TagRestrictionsData = NoMoreThan128FramesAnd1MBTotalTagSize;
  TID3v2ExtendedHeader4TextEncodingRestriction TextEncodingRestrictions = NoTextEncodingRestrictions;
  TID3v2ExtendedHeader4TextFieldsSizeRestriction TextFieldsSizeRestriction = NoTextFieldsSizeRestrictions;
  TID3v2ExtendedHeader4ImageEncodingRestriction ImageEncodingRestriction = NoImageEncodingRestrictions;
  TID3v2ExtendedHeader4ImageSizeRestriction ImageSizeRestriction = NoImageSizeRestrictions;

  void DecodeExtendedHeaderSize();
  void DecodeExtendedHeaderFlags();
  void CalculateExtendedFlagsDataSize();
  void DecodeExtendedHeaderFlagData() {}
};

class TByteCursor;
struct TSavePlan;

// ---------------------------------------------------------------- frame

class TID3v2Frame {
 public:
  TFrameID ID{};
  uint32_t Size = 0;       // body size, less the extra header bytes consumed
  uint32_t CodedSize = 0;  // the writer's scratch
  TMemoryStream Stream;    // the body
  // The two flag bytes, first byte in the high half.  Decode and Encode use
  // this one layout for both versions; a writer emits the high byte first.
  uint16_t Flags = 0;
  bool TagAlterPreservation = false;
  bool FileAlterPreservation = false;
  bool ReadOnly = false;
  bool Compressed = false;
  bool Encrypted = false;
  bool GroupingIdentity = false;
  bool Unsynchronised = false;
  bool DataLengthIndicator = false;
  uint8_t GroupIdentifier = 0;
  uint8_t EncryptionMethod = 0;
  uint32_t DataLengthIndicatorValue = 0;  // body length before compression

  void Clear();
  bool Assign(const TID3v2Frame* source);
  void DecodeFlags3();
  void EncodeFlags3();
  void DecodeFlags4();
  void EncodeFlags4();
  bool Compress();
  // Inflates the body; never more than DataLengthIndicatorValue (when set)
  // or ID3V2_MAX_INFLATED_SIZE.  False leaves the body as it was.
  bool DeCompress();
  bool RemoveUnsynchronisation();
  bool ApplyUnsynchronisation();

  const QByteArray& Body() const { return Stream.Data(); }
  void SetBody(const QByteArray& bytes);
};

// ---------------------------------------------------------------- tag

// Copied by each new tag's constructor.
inline bool ID3v2DefaultParseAudioAttributes = true;

class TID3v2Tag {
 public:
  TID3v2Tag();
  ~TID3v2Tag();
  TID3v2Tag(const TID3v2Tag&) = delete;
  TID3v2Tag& operator=(const TID3v2Tag&) = delete;

  void Clear();

  int LoadFromFile(const QString& FileName);
  // As LoadFromFile, on File: FileName opened for reading by the caller,
  // with writers locked out.
  int LoadFromOpenFile(const QString& FileName, TStream& File);
  int LoadFromStream(TStream& TagStream);
  // The caller guarantees the whole tag lies behind the address.
  int LoadFromMemory(const void* MemoryAddress);

  // Frame list.
  int AddFrame(const TFrameID& FrameID);
  int AddFrame(const QString& FrameID);
  int InsertFrame(const TFrameID& FrameID, int Position);
  int InsertFrame(const QString& FrameID, int Position);
  bool DeleteFrame(int FrameIndex);
  bool DeleteFrame(const TFrameID& FrameID);
  bool DeleteFrame(const QString& FrameID);
  void DeleteAllFrames();
  void DeleteAllCoverArts();
  int FrameExists(const TFrameID& FrameID) const;
  int FrameExists(const QString& FrameID) const;
  int FrameTypeCount(const TFrameID& FrameID) const;
  int FrameTypeCount(const QString& FrameID) const;
  int CoverArtCount() const;
  int FrameCount() const { return static_cast<int>(Frames.size()); }

  // Text frames.
  QString GetUnicodeText(int FrameIndex, bool ReturnNativeText = false) const;
  QString GetUnicodeText(const QString& FrameID, bool ReturnNativeText = false) const;
  bool SetUnicodeText(int FrameIndex, const QString& Text);
  bool SetUnicodeText(const QString& FrameID, const QString& Text);
  bool GetUnicodeTextMultiple(int FrameIndex, QStringList& List) const;
  bool GetUnicodeTextMultiple(const QString& FrameID, QStringList& List) const;
  bool SetUnicodeTextMultiple(int FrameIndex, const QStringList& List);
  bool SetUnicodeTextMultiple(const QString& FrameID, const QStringList& List);
  bool SetText(int FrameIndex, const QString& Text);
  bool SetText(const QString& FrameID, const QString& Text);
  bool SetRawText(int FrameIndex, const QString& Text);
  bool SetRawText(const QString& FrameID, const QString& Text);
  bool SetUTF8Text(int FrameIndex, const QString& Text);
  bool SetUTF8Text(const QString& FrameID, const QString& Text);

  // Comment and lyrics style frames.
  QString GetUnicodeContent(int FrameIndex, TLanguageID& LanguageID, QString& Description) const;
  QString GetUnicodeContent(const QString& FrameID, TLanguageID& LanguageID, QString& Description) const;
  QString GetUnicodeComment(int FrameIndex, TLanguageID& LanguageID, QString& Description) const;
  QString GetUnicodeComment(const QString& FrameID, TLanguageID& LanguageID, QString& Description) const;
  QString GetUnicodeLyrics(int FrameIndex, TLanguageID& LanguageID, QString& Description) const;
  QString GetUnicodeLyrics(const QString& FrameID, TLanguageID& LanguageID, QString& Description) const;
  bool SetContent(int FrameIndex, const QString& Content, const TLanguageID& LanguageID, const QString& Description);
  bool SetContent(const QString& FrameID, const QString& Content, const TLanguageID& LanguageID,
                  const QString& Description);
  bool SetUTF8Content(int FrameIndex, const QString& Content, const TLanguageID& LanguageID,
                      const QString& Description);
  bool SetUTF8Content(const QString& FrameID, const QString& Content, const TLanguageID& LanguageID,
                      const QString& Description);
  bool SetUnicodeContent(int FrameIndex, const QString& Content, const TLanguageID& LanguageID,
                         const QString& Description);
  bool SetUnicodeContent(const QString& FrameID, const QString& Content, const TLanguageID& LanguageID,
                         const QString& Description);
  bool SetUnicodeComment(int FrameIndex, const QString& Comment, const TLanguageID& LanguageID,
                         const QString& Description);
  bool SetUnicodeComment(const QString& FrameID, const QString& Comment, const TLanguageID& LanguageID,
                         const QString& Description);
  bool SetUnicodeLyrics(int FrameIndex, const QString& Lyrics, const TLanguageID& LanguageID,
                        const QString& Description);
  bool SetUnicodeLyrics(const QString& FrameID, const QString& Lyrics, const TLanguageID& LanguageID,
                        const QString& Description);
  int FindUnicodeCommentByDescription(const QString& Description, TLanguageID& LanguageID, QString& Comment) const;
  bool SetUnicodeCommentByDescription(const QString& Description, const TLanguageID& LanguageID,
                                      const QString& Comment);
  bool SetTLEN(int FrameIndex, int TLEN);
  bool SetTLEN(const QString& FrameID, int TLEN);

  // Picture frames.
  bool GetUnicodeCoverPictureStream(int FrameIndex, TStream& PictureStream, QString& MIMEType, QString& Description,
                                    int& CoverType) const;
  bool GetUnicodeCoverPictureStream(const QString& FrameID, TStream& PictureStream, QString& MIMEType,
                                    QString& Description, int& CoverType) const;
  bool GetUnicodeCoverPictureInfo(int FrameIndex, QString& MIMEType, QString& Description, int& CoverType) const;
  bool GetUnicodeCoverPictureInfo(const QString& FrameID, QString& MIMEType, QString& Description,
                                  int& CoverType) const;
  // Views into the frame's body, valid until that body changes or the tag
  // is cleared or freed.
  bool GetCoverPictureInfoPointer(int FrameIndex, const uint8_t*& Data, int64_t& DataSize, const uint8_t*& MIMEType,
                                  const uint8_t*& Description, int& TextEncoding, int& CoverType) const;
  bool SetUnicodeCoverPictureFromStream(int FrameIndex, const QString& Description, TStream& PictureStream,
                                        const QString& MIMEType, int CoverType);
  bool SetUnicodeCoverPictureFromStream(const QString& FrameID, const QString& Description, TStream& PictureStream,
                                        const QString& MIMEType, int CoverType);
  bool SetUnicodeCoverPictureFromFile(int FrameIndex, const QString& Description, const QString& PictureFileName,
                                      const QString& MIMEType, int CoverType);
  bool SetUnicodeCoverPictureFromFile(const QString& FrameID, const QString& Description,
                                      const QString& PictureFileName, const QString& MIMEType, int CoverType);

  // Writing.  A file is either rewritten in place (the new tag fits the old
  // one's room) or rebuilt beside it as FileName + ".tmp" and renamed over
  // it; a failure leaves the file as it was.
  int SaveToFile(const QString& FileName);
  int SaveToStream(TStream& Stream);
  int SaveTagToStream(TStream& TagStream, int64_t PaddingSizeToWrite);
  int64_t CalculateTagSize(int64_t PaddingSize) const;
  int64_t CalculateTotalFramesSize() const;
  uint32_t FullFrameSize(uint32_t FrameIndex) const;
  uint32_t CalculateTagCRC32();

  // URL frames ("W..." but "WXXX"): the URL's bytes without terminator.
  QString GetURL(int FrameIndex) const;
  QString GetURL(const QString& FrameID) const;
  bool SetURL(int FrameIndex, const QString& URL);
  bool SetURL(const QString& FrameID, const QString& URL);

  // User-defined URL ("WXXX").
  QString GetUnicodeUserDefinedURLLink(int FrameIndex, QString& Description) const;
  QString GetUnicodeUserDefinedURLLink(const QString& FrameID, QString& Description) const;
  bool SetUserDefinedURLLink(int FrameIndex, const QString& URL, const QString& Description);
  bool SetUserDefinedURLLink(const QString& FrameID, const QString& URL, const QString& Description);
  bool SetUTF8UserDefinedURLLink(int FrameIndex, const QString& URL, const QString& Description);
  bool SetUTF8UserDefinedURLLink(const QString& FrameID, const QString& URL, const QString& Description);
  bool SetUnicodeUserDefinedURLLink(int FrameIndex, const QString& URL, const QString& Description);
  bool SetUnicodeUserDefinedURLLink(const QString& FrameID, const QString& URL, const QString& Description);
  int FindUnicodeUserDefinedURLLinkByDescription(const QString& Description, QString& URL) const;
  bool SetUnicodeUserDefinedURLLinkByDescription(const QString& Description, const QString& URL);

  // User-defined text ("TXXX").
  QString GetUnicodeUserDefinedTextInformation(int FrameIndex, QString& Description) const;
  bool GetUnicodeUserDefinedTextInformationMultiple(int FrameIndex, QString& Description, QStringList& List) const;
  bool GetUnicodeUserDefinedTextInformationMultiple(const QString& FrameID, QString& Description,
                                                    QStringList& List) const;
  bool SetUserDefinedTextInformation(int FrameIndex, const QString& Description, const QString& Text);
  bool SetUserDefinedTextInformation(const QString& FrameID, const QString& Description, const QString& Text);
  bool SetUTF8UserDefinedTextInformation(int FrameIndex, const QString& Description, const QString& Text);
  bool SetUTF8UserDefinedTextInformation(const QString& FrameID, const QString& Description, const QString& Text);
  bool SetUnicodeUserDefinedTextInformation(int FrameIndex, const QString& Description, const QString& Text);
  bool SetUnicodeUserDefinedTextInformation(const QString& FrameID, const QString& Description,
                                            const QString& Text);
  bool SetUnicodeUserDefinedTextInformationMultiple(int FrameIndex, const QString& Description,
                                                    const QStringList& List);
  bool SetUnicodeUserDefinedTextInformationMultiple(const QString& FrameID, const QString& Description,
                                                    const QStringList& List);
  bool SetUnicodeTXXX(int FrameIndex, const QString& Description, const QString& Text);
  int FindTXXXByDescription(const QString& Description, QString& Text) const;
  int FindTXXXByDescriptionMultiple(const QString& Description, QStringList& List) const;
  bool SetUnicodeTXXXByDescription(const QString& Description, const QString& Text);
  bool SetUnicodeTXXXByDescriptionMultiple(const QString& Description, const QStringList& List);
  int FindCustomFrame(const QString& FrameID, const QString& Description) const;

  // Time stamps.
  TDateTime GetTime(int FrameIndex) const;
  TDateTime GetTime(const QString& FrameID) const;
  bool SetTime(int FrameIndex, TDateTime DateTime);
  bool SetTime(const QString& FrameID, TDateTime DateTime);

  // Popularimeter ("POPM").
  bool GetPopularimeter(int FrameIndex, QString& Email, uint8_t& Rating, uint32_t& PlayCounter) const;
  int FindPopularimeter(const QString& Email, uint8_t& Rating, uint32_t& PlayCounter) const;
  bool SetPopularimeterByEmail(const QString& Email, uint8_t Rating, uint32_t PlayCounter);
  bool SetPopularimeter(int FrameIndex, const QString& Email, uint8_t Rating, uint32_t PlayCounter);

  // Unique file identifier ("UFID").
  QString GetUFID(int FrameIndex, QString& OwnerIdentifier) const;
  QString GetUFID(const QString& FrameID, QString& OwnerIdentifier) const;
  bool SetUFID(int FrameIndex, const QString& OwnerIdentifier, const QString& Identifier);
  bool SetUFID(const QString& FrameID, const QString& OwnerIdentifier, const QString& Identifier);
  int FindUFIDByOwnerIdentifier(const QString& OwnerIdentifier, QString& Identifier) const;
  bool SetUFIDByOwnerIdentifier(const QString& OwnerIdentifier, const QString& Identifier);

  // Lists of name and value ("TIPL" style); entries are "name=value".
  bool GetUnicodeListFrame(int FrameIndex, QStringList& List) const;
  bool GetUnicodeListFrame(const QString& FrameID, QStringList& List) const;
  bool SetUnicodeListFrame(int FrameIndex, const QStringList& List);
  bool SetUnicodeListFrame(const QString& FrameID, const QStringList& List);

  // Private frames: exact bit rate, frame count, sample cache.
  long double GetSEBR(int FrameIndex) const;
  long double GetSEBR(const QString& FrameID) const;
  QString GetSEBRString(int FrameIndex) const;
  bool SetSEBR(int FrameIndex, const QString& BitRate);
  bool SetSEBR(const QString& FrameID, const QString& BitRate);
  bool SetSEBR(int FrameIndex, long double BitRate);
  bool SetSEBR(const QString& FrameID, long double BitRate);
  int64_t GetSEFC(int FrameIndex) const;
  bool SetSEFC(int FrameIndex, int64_t SEFC);
  // Undoes unsynchronisation and compression of the frame for good.
  TID3v2SampleCache GetSampleCache(int FrameIndex, bool ForceDecompression, uint8_t& Version, uint32_t& Channels);
  bool SetSampleCache(int FrameIndex, const TID3v2SampleCache& SESC, uint32_t Channels);

  // Album colours and the play counter.
  bool GetAlbumColors(int FrameIndex, uint32_t& TitleColor, uint32_t& TextColor) const;
  bool GetAlbumColors(const QString& FrameID, uint32_t& TitleColor, uint32_t& TextColor) const;
  bool SetAlbumColors(int FrameIndex, uint32_t TitleColor, uint32_t TextColor);
  bool SetAlbumColors(const QString& FrameID, uint32_t TitleColor, uint32_t TextColor);
  uint32_t GetPlayCount(int FrameIndex) const;
  uint32_t GetPlayCount(const QString& FrameID) const;
  bool SetPlayCount(int FrameIndex, uint32_t PlayCount);
  bool SetPlayCount(const QString& FrameID, uint32_t PlayCount);

  // Seconds: from "TLEN", else from the MPEG audio; computed once.
  double PlayTime();
  // Copies another tag's header values, frames and audio properties.
  void Assign(const TID3v2Tag* ID3v2Tag);

  // Unsynchronisation of every frame, as the tag's version defines it.
  bool RemoveUnsynchronisationOnAllFrames();
  bool ApplyUnsynchronisationOnAllFrames();

  int64_t Position() const { return FPosition; }
  TSourceFileType SourceFileType() const { return FSourceFileType; }
  bool StrangeTag() const { return FStrangeTag; }

  QString FileName;
  bool Loaded = false;
  uint8_t MajorVersion = 3;
  uint8_t MinorVersion = 0;
  uint8_t Flags = 0;
  bool Unsynchronised = false;
  bool Compressed = false;  // version 2.2 only
  bool ExtendedHeader = false;
  bool Experimental = false;
  bool FooterPresent = false;
  uint32_t CodedSize = 0;  // the header's four size bytes, first byte highest
  uint32_t Size = 0;       // decoded size + 10; a footer is not counted
  std::vector<std::unique_ptr<TID3v2Frame>> Frames;
  std::unique_ptr<TID3v2ExtendedHeader3> ExtendedHeader3;
  std::unique_ptr<TID3v2ExtendedHeader4> ExtendedHeader4;
  uint32_t PaddingSize = 0;
  uint32_t PaddingToWrite = 4096;
  TMPEGHeader MPEGInfo;
  TWaveFmt WAVInfo;
  TAIFFInformation AIFFInfo;
  std::unique_ptr<TDSFInfo> DSFInfo;
  int64_t SampleCount = 0;
  int32_t BitRate = 0;  // kbit/s
  bool ParseAudioAttributes = true;
  // False for a reader that shows no pictures (an add's): each picture frame
  // is kept with an empty body and its bytes are left in the file.
  bool ReadPictures = true;

 private:
  int LoadTag(TStream& stream, int64_t start, bool& inContainer);
  int ProbeContainers(TStream& stream, int64_t start);
  void DecodeTagFlags();
  void ReadTagBody(const QByteArray& body);
  QByteArray ReadBodyWithoutPictures(TStream& stream, uint32_t size) const;
  void ReadExtendedHeader(TByteCursor& in);
  bool ReadFrame(TByteCursor& in);
  void ReadFrameData(TByteCursor& in, TID3v2Frame& frame);
  void ReadFrameDataStrange(TByteCursor& in, TID3v2Frame& frame);
  void ReadFrameData22(TByteCursor& in, TID3v2Frame& frame);
  void ReadFrameData23(TByteCursor& in, TID3v2Frame& frame);
  void ReadFrameData24(TByteCursor& in, TID3v2Frame& frame);
  void CopyFrameBody(TByteCursor& in, TID3v2Frame& frame, uint32_t size);
  void MakeFramesPlain();
  void ConvertV22FrameID(int FrameIndex);
  void ConvertPICToAPIC(int FrameIndex);
  void CheckMPEGAudio(TStream& stream, int64_t offset);
  void ParseWAVEFormat(TStream& stream, int64_t start);
  void ParseAIFFCommon(TStream& stream, int64_t start);
  void ParseDSFFormat(TStream& stream, int64_t start);
  bool ValidIndex(int FrameIndex) const { return FrameIndex >= 0 && FrameIndex < FrameCount(); }
  bool WrittenFrame(const TID3v2Frame& frame) const;
  void EncodeTagSize();
  void EncodeTagFlags();
  void WriteTagHeader(QByteArray& out) const;
  void WriteAllFrames(QByteArray& out);
  int BuildTag(int64_t padding, QByteArray& out);
  int PrepareSave();
  int WriteTagAt(TStream& stream, int64_t offset, int64_t padding);
  int RebuildFile(const QString& FileName, TStream& source, const TSavePlan& plan);
  int RebuildStream(TStream& stream, const TSavePlan& plan);

  int64_t FPosition = 0;
  TSourceFileType FSourceFileType = sftUnknown;
  double FPlayTime = 0;  // seconds
  bool FStrangeTag = false;
  // The bytes of the last tag written, kept so that saving many files does
  // not allocate and free a tag-sized buffer each time.
  QByteArray FTagBytes;
};

// ---------------------------------------------------------------- unit helpers

uint32_t SyncSafeToInt(const uint8_t* bytes, int n);
void IntToSyncSafe(uint32_t value, uint8_t* bytes, int n);
uint32_t ReverseBytes32(uint32_t value);
uint32_t ReverseBytes16(uint32_t value);
bool ValidFrameID(const TFrameID& FrameID);
bool ValidFrameID3(const TFrameID& FrameID);
// Low byte of each of the first four characters; a missing one is 0x14, so
// such an identifier never passes ValidFrameID.
TFrameID StrToFrameID(const QString& FrameID);
// Low byte of each of the first four characters; a missing one is 0.
TFrameID FrameIDFromText(const QString& FrameID);
bool SameFrameID(const TFrameID& a, const TFrameID& b);
// Each identifier byte equals the whole 16-bit code of the character.
bool FrameIDIsText(const TFrameID& FrameID, const QString& Text);
QString FrameIDToText(const TFrameID& FrameID);
// The tag's total size when "ID3" stands there, else 0.
uint32_t ID3v2SizeInMemory(const void* MemoryAddress);
uint32_t ID3v2SizeAtPosition(TStream& stream);
QByteArray RemoveUnsynchronisationFromBytes(const QByteArray& bytes);
QByteArray ApplyUnsynchronisationToBytes(const QByteArray& bytes);
bool RemoveUnsynchronisationFromStream(TStream& stream);
bool ApplyUnsynchronisationToStream(TStream& stream);
// -1 when the file does not exist.
int64_t GetFileSize64(const QString& FileName);
int64_t MakeInt64(uint32_t low, uint32_t high);
uint32_t Int64Lo(int64_t value);
uint32_t Int64Hi(int64_t value);
QString FormatFrameTime(TDateTime DateTime);
// 0 when the text is no valid date and time.
TDateTime ParseFrameTime(const QString& Text);

// Up to 33 tries from the position; true with the stream on the 0xFF.
bool FindMPEGSync(TStream& stream);

// ---------------------------------------------------------------- containers

bool HasID3Signature(TStream& stream);
bool HasRIFFSignature(TStream& stream);
bool HasRF64Signature(TStream& stream);
bool HasFORMSignature(TStream& stream);
bool HasDSFSignature(TStream& stream);
// Each after its signature: the size of the tag chunk with the stream at
// its data, or 0.  Chunks are walked with their pad byte after an odd size.
uint32_t LocateRIFFID3Chunk(TStream& stream);
uint32_t LocateRF64ID3Chunk(TStream& stream);
uint32_t LocateAIFFID3Chunk(TStream& stream);
uint32_t LocateDSFID3Tag(TStream& stream);

// The first MPEG frame header at the stream's position (which is kept).
TMPEGHeader ParseMPEGHeader(TStream& stream);
// Fills VBR, FrameCount, Bytes and Quality from the Xing, Info or VBRI
// header of the frame at info.Position.
void ParseVBRHeader(TStream& stream, TMPEGHeader& info);
