#pragma once
// APEv2 tags (versions 1.0 and 2.0) at the end of audio files, last in the
// file or right before a 128-byte ID3v1 trailer.  Items are text, binary or
// external links; binary cover items hold a description, a zero byte and
// the image.  Nothing here raises to the caller.

#include "platform/core/Stream.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

constexpr int APEV2LIBRARY_SUCCESS = 0;
constexpr int APEV2LIBRARY_ERROR_NO_TAG_FOUND = 1;
constexpr int APEV2LIBRARY_ERROR_EMPTY_TAG = 2;
constexpr int APEV2LIBRARY_ERROR_EMPTY_FRAMES = 3;
constexpr int APEV2LIBRARY_ERROR_OPENING_FILE = 4;
constexpr int APEV2LIBRARY_ERROR_CORRUPT = 7;
constexpr int APEV2LIBRARY_ERROR_NOT_SUPPORTED_VERSION = 8;
constexpr int APEV2LIBRARY_ERROR_FOOTER = 9;
constexpr int APEV2LIBRARY_ERROR = 0xFFFF;

// A tag of millions of tiny items would otherwise cost gigabytes.
constexpr int APEV2_MAX_ITEMS = 1 << 16;

enum TAPEv2FrameFormat { ffUnknown, ffApeText, ffBinary };
enum TAPEv2PictureFormat { pfUnknown, pfJPEG, pfPNG, pfBMP, pfGIF };

class TAPEv2Tag;

class TAPEv2Frame {
 public:
  explicit TAPEv2Frame(TAPEv2Tag* Parent) : Parent(Parent) {}

  QString GetAsText() const;
  bool SetAsText(const QString& Text);
  bool GetAsList(QStringList& List) const;  // "name=value" entries
  bool SetAsList(const QStringList& List);
  bool IsCoverArt() const;
  void Clear();
  bool Assign(const TAPEv2Frame* Source);

  const QByteArray& Value() const { return Stream.Data(); }

  QString Name;
  TAPEv2FrameFormat Format = ffUnknown;
  TMemoryStream Stream;  // the value bytes
  int Index = 0;
  TAPEv2Tag* Parent;
};

class TAPEv2Tag {
 public:
  TAPEv2Tag();
  TAPEv2Tag(const TAPEv2Tag&) = delete;
  TAPEv2Tag& operator=(const TAPEv2Tag&) = delete;

  int LoadFromFile(const QString& FileName);
  // As LoadFromFile, on File: FileName opened for reading by the caller,
  // with writers locked out.
  int LoadFromOpenFile(const QString& FileName, TStream& File);
  int LoadFromStream(TStream& TagStream);
  int SaveToFile(const QString& FileName);
  int SaveToStream(TStream& Stream);

  TAPEv2Frame* AddFrame(const QString& Name);
  bool DeleteFrame(int FrameIndex);
  bool DeleteFrameByName(const QString& Name);
  void DeleteAllFrames();
  void Clear();
  void DeleteAllCoverArts();
  int Count() const { return static_cast<int>(Frames.size()); }
  int CoverArtCount() const;
  // Names compared exactly here, ignoring ASCII case everywhere else.
  int FrameExists(const QString& Name) const;
  int FrameTypeCount(const QString& Name) const;
  int64_t CalculateTotalFramesSize() const;
  int64_t CalculateTagSize() const { return CalculateTotalFramesSize() + 32; }
  int AddTextFrame(const QString& Name, const QString& Text);
  int AddBinaryFrame(const QString& Name, TStream& BinaryStream, int64_t Size);
  void SetTextFrameText(const QString& Name, const QString& Text);
  void SetListFrameText(const QString& Name, const QStringList& List);
  QString ReadFrameByNameAsText(const QString& Name) const;
  bool ReadFrameByNameAsList(const QString& Name, QStringList& List) const;
  void RemoveEmptyFrames();
  int AddCoverArtFrame(const QString& Name, TStream* PictureStream, const QString& Description);
  bool SetCoverArtFrame(int Index, TStream* PictureStream, const QString& Description);
  bool GetCoverArtFromFrame(int Index, TStream& PictureStream, TAPEv2PictureFormat& PictureFormat,
                            QString& Description) const;
  bool GetCoverArtInfo(int Index, TAPEv2PictureFormat& PictureFormat, QString& Description) const;
  // Views into the item's value, valid until the item changes.
  bool GetCoverArtInfoPointer(int Index, TAPEv2PictureFormat& PictureFormat, const uint8_t*& Description,
                              const uint8_t*& Data, int64_t& DataSize) const;
  bool Assign(const TAPEv2Tag& Source);

  QString FileName;
  bool Loaded = false;
  uint32_t Version = 0;
  uint32_t Flags = 0;
  uint32_t Size = 0;  // items and footer, from the footer read
  std::vector<std::unique_ptr<TAPEv2Frame>> Frames;
  bool UpperCaseFieldNamesToWrite = true;

 private:
  int FirstMatch(const QString& Name) const;
  void Renumber();
  int ReadItems(const QByteArray& items, uint32_t count);
  int LocateOldTag(TStream& stream, int64_t footer, int64_t& writeAt) const;
  QByteArray Serialise() const;
};

// "1023 Byte", "1.50 KB", ... (two decimals, four significant digits).
QString SizeToText(int64_t size);
// Reads 8 bytes at the stream's position: are they "APETAGEX"?
bool CheckAPEv2ID(TStream& stream);
