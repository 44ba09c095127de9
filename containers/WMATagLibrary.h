/*
 * Declares a tag object that owns an ordered list of attribute frames, with the calls that load
 * them from a file, edit them in memory and save them back. A frame keeps its value as raw bytes
 * beside a type code, and its getters and setters convert between those bytes and text, numbers or
 * lists. Frames are reached by position or by attribute name. The runtime's editor and header
 * objects are members of the tag but belong to a running load or save, so code outside those calls
 * must work from the frames.
 */
#pragma once
// Attributes of Windows Media (ASF) files such as WMA, read and written
// through the media runtime's metadata editor (platform/wmf).  Each
// attribute is a frame of name, data type and raw value bytes.

#include "platform/core/Stream.h"
#include "platform/wmf/WMFRuntime.h"

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

// The fixed underlying type matches the plain int that the load and save calls return. Zero is
// success, so a caller can test for any other value; 0xFFFF (65535) stands well apart from the
// numbered causes.
enum : int {
  WMATAGLIBRARY_SUCCESS = 0,
  WMATAGLIBRARY_ERROR_FILE_NOT_FOUND = 1,
  WMATAGLIBRARY_ERROR_NO_RUNTIME = 2,
  WMATAGLIBRARY_ERROR_NO_EDITOR = 3,
  WMATAGLIBRARY_ERROR_NO_HEADER_INFO = 4,
  WMATAGLIBRARY_ERROR_ATTRIBUTE_COUNT = 5,
  WMATAGLIBRARY_ERROR = 0xFFFF,
};

// The "WM/" prefix, where there is one, is part of the attribute's name: "Title" has none,
// "WM/AlbumTitle" does.
inline constexpr QLatin1String WMATitle("Title");
inline constexpr QLatin1String WMAAuthor("Author");
inline constexpr QLatin1String WMADescription("Description");
inline constexpr QLatin1String WMAAlbumTitle("WM/AlbumTitle");
inline constexpr QLatin1String WMAGenre("WM/Genre");
inline constexpr QLatin1String WMAYear("WM/Year");
inline constexpr QLatin1String WMAComposer("WM/Composer");
inline constexpr QLatin1String WMATrackNumber("WM/TrackNumber");
inline constexpr QLatin1String WMAAlbumArtist("WM/AlbumArtist");
inline constexpr QLatin1String WMAPicture("WM/Picture");

class TWMATag;

// One attribute and its value. Format says how the bytes in Stream are to be read, so code that
// writes one of them directly must keep the other in step. After Delete the frame is gone, and a
// pointer to it must not be used again.
class TWMATagFrame {
 public:
  TWMATagFrame() = default;
  ~TWMATagFrame() = default;
  TWMATagFrame(const TWMATagFrame&) = delete;
  TWMATagFrame& operator=(const TWMATagFrame&) = delete;

  QString Name;
  WMT_ATTR_DATATYPE Format = WMT_TYPE_UNKNOWN;
  TMemoryStream Stream;  // the value bytes
  int Index = 0;
  // A plain pointer back to the tag, without ownership; it is null in a frame made on its own.
  TWMATag* Parent = nullptr;

  QString GetAsText() const;
  bool SetAsText(const QString& Text);
  int64_t GetAsInteger() const;
  bool SetAsInteger(int64_t Value, WMT_ATTR_DATATYPE AFormat);
  bool GetAsList(QStringList& List) const;
  bool SetAsList(const QStringList& List);
  bool IsCoverArt() const;
  void Clear();
  void Delete();  // removes this frame from its owner (and so destroys it)
  bool Assign(const TWMATagFrame* WMATagFrame);
};

// Deleting the copy operations also suppresses the implicit moves, so a tag stays at one address
// and the frames' Parent pointers cannot be left behind by a move. Assign is the way to copy the
// contents.
class TWMATag {
 public:
  TWMATag() = default;
  ~TWMATag();
  TWMATag(const TWMATag&) = delete;
  TWMATag& operator=(const TWMATag&) = delete;

  QString FileName;
  bool Loaded = false;
  // Held by pointer, so a frame's address survives growth of the vector, while erasing an entry
  // shifts the positions after it.
  std::vector<std::unique_ptr<TWMATagFrame>> Frames;
  std::shared_ptr<IWMMetadataEditor> ppEditor;    // held only during a load or a save
  std::shared_ptr<IWMHeaderInfo3> ppHeaderInfo3;  // the same

  int LoadFromFile(const QString& AFileName);
  int LoadTags(const QString& AFileName);
  int SaveToFile(const QString& AFileName);

  int Count() const { return static_cast<int>(Frames.size()); }
  TWMATagFrame* AddFrame(const QString& Name);
  bool DeleteFrame(int Index);
  bool DeleteFrameByName(const QString& Name);
  void DeleteAllFrames();
  void Clear();
  int FrameExists(const QString& Name) const;
  QString ReadFrameByNameAsText(const QString& Name) const;
  bool ReadFrameByNameAsList(const QString& Name, QStringList& List) const;
  int64_t ReadAsInteger(const QString& Name) const;
  void SetTextFrameText(const QString& Name, const QString& Text);
  void SetListFrameText(const QString& Name, const QStringList& List);
  bool SetAsInteger(const QString& Name, int64_t Value, WMT_ATTR_DATATYPE Format);

  int CoverArtCount() const;
  void DeleteAllCoverArts();
  bool GetCoverArtFromFrame(int Index, TStream& PictureStream, QString& MIMEType, uint8_t& PictureType,
                            QString& Description);
  bool GetCoverArtInfo(int Index, QString& MIMEType, uint8_t& PictureType, QString& Description,
                       uint32_t& CoverArtSize);
  // Addresses of the parts inside the frame's own value buffer.
  bool GetCoverArtInfoPointer(int Index, uint8_t& PictureType, const char*& Data, uint32_t& DataSize,
                              const char*& Description, const char*& MIMEType);
  int AddCoverArtFrame(TStream* PictureStream, const QString& MIMEType, uint8_t PictureType,
                       const QString& Description);
  bool SetCoverArtFrame(int Index, TStream* PictureStream, const QString& MIMEType, uint8_t PictureType,
                        const QString& Description);
  bool ValidatePictureFrame(int Index);
  int GetAttribIndex(const QString& Attrib) const;
  int CalculateTagSize() const;
  bool Assign(const TWMATag* Source);

  // 10,000,000 units make one second. A 32-bit int would overflow after about 214 seconds, hence
  // the 64-bit result.
  int64_t Duration() const;  // 100 ns units
  int BitRate() const;
  int CurrentBitrate() const;
  int OptimalBitrate() const;
  int64_t FileSize() const;
  int64_t NumberOfFrames() const;
  QString SignatureName() const;
  bool Seekable() const;
  bool Stridable() const;
  bool Broadcast() const;
  bool IsProtected() const;
  bool IsTrusted() const;
  bool HasAudio() const;
  bool HasImage() const;
  bool HasScript() const;
  bool HasVideo() const;
  bool HasAttachedImages() const;
  bool CanSkipBackward() const;
  bool CanSkipForward() const;
  bool HasArbitraryDataStream() const;
  bool HasFileTransferStream() const;
  bool ContainerFormat() const;

 private:
  // Setting a field leaves one copy: the later ones (other writers repeat
  // a field) go, so every reader sees the value just set.
  void DeleteLaterCopies(int First, const QString& Name);
  void ReleaseRuntime();
  int ReadAttributes();
  int WriteAttributes();
  int FirstMatch(const QString& Name) const;  // Unicode upper case
  const TWMATagFrame* Picture(int Index) const;
};
