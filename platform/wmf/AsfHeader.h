#pragma once
// The ASF Header Object as the metadata editor sees it: the objects in file
// order, the stream-0 attribute list, and the rebuild of the header after
// attributes were deleted or added.

#include "platform/wmf/WMFRuntime.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// Where a stored attribute lives.
enum class TAsfPlace { Derived, ContentDescription, ExtendedContent, Metadata, MetadataLibrary };

struct TAsfAttribute {
  TAsfPlace Place = TAsfPlace::Derived;
  QString Name;
  WMT_ATTR_DATATYPE Type = WMT_TYPE_BINARY;
  WORD Language = 0;
  WORD DiskType = 1;     // the stored type code (string 0, binary 1, BOOL 2, DWORD 3, QWORD 4, WORD 5, GUID 6)
  QByteArray Value;      // as handed to callers
  QByteArray DiskValue;  // as stored
  bool Listed = true;    // false: stored but not decodable, kept as it is
  bool Derived() const { return Place == TAsfPlace::Derived; }
};

class TAsfHeader {
 public:
  // Headers larger than this are refused rather than read into memory.
  static constexpr int64_t kMaxHeaderSize = int64_t{256} << 20;
  static constexpr int64_t kMinHeaderSize = 30;

  // Header holds the whole Header Object; FileSize is the file's length.
  bool Parse(const QByteArray& Header, int64_t FileSize);

  int Count() const;                        // listed attributes
  const TAsfAttribute* At(int Index) const;  // listed attribute Index
  HRESULT Delete(int Index);
  HRESULT Add(const QString& Name, WMT_ATTR_DATATYPE Type, WORD Language, const QByteArray& Value, int* Index);
  bool Modified() const { return FModified; }

  // The new Header Object.  When it is smaller than the old one by at least
  // a Padding Object, a Padding Object keeps the old size.
  QByteArray Build() const;
  int64_t OldHeaderSize() const { return FOldHeaderSize; }
  int64_t NewFileSize(const QByteArray& NewHeader) const { return FFileSize - FOldHeaderSize + NewHeader.size(); }

 private:
  struct TObject {
    QByteArray ID;     // 16 bytes as on disk
    QByteArray Bytes;  // the whole object, header included
  };
  struct TRecord {     // a Metadata or Metadata Library record of another stream
    TAsfPlace Place;
    QByteArray Bytes;
  };

  bool ParseObject(const TObject& o, int index);
  bool ParseHeaderExtension(const TObject& o);
  bool ParseContentDescription(const QByteArray& b);
  bool ParseExtendedContent(const QByteArray& b);
  bool ParseRecords(const QByteArray& b, TAsfPlace place);
  void Derive();
  void AddStored(TAsfPlace place, const QString& name, WORD diskType, const QByteArray& value, WORD language);
  int StoredIndex(int listedIndex) const;
  int ListedIndex(int storedIndex) const;
  int CountIn(TAsfPlace place) const;
  bool HasName(TAsfPlace place, const QString& name) const;
  TAsfPlace Placement(const QString& name, WMT_ATTR_DATATYPE type, WORD language, qsizetype diskSize) const;

  QByteArray BuildHeaderExtension() const;
  QByteArray BuildContentDescription(bool keepEmpty) const;
  QByteArray BuildExtendedContent(bool keepEmpty) const;
  QByteArray BuildRecords(TAsfPlace place, bool keepEmpty) const;
  QByteArray PatchFileProperties(const QByteArray& object, int64_t fileSize) const;

  std::vector<TObject> FObjects;         // top level, in order
  std::vector<TObject> FExtensionObjects;  // inside the Header Extension, in order
  QByteArray FExtensionReserved;         // the Header Extension's reserved GUID and WORD
  std::vector<TRecord> FOtherRecords;    // other streams' records, kept whole
  std::vector<TAsfAttribute> FAttributes;  // derived, then stored in list order
  int64_t FOldHeaderSize = 0;
  int64_t FFileSize = 0;
  QByteArray FReserved;                  // the Header Object's two reserved bytes
  int FExtensionIndex = -1;              // the parsed objects; later copies stay raw
  int FContentDescriptionIndex = -1;
  int FExtendedContentIndex = -1;
  int FFilePropertiesIndex = -1;
  int FMetadataIndex = -1;               // in FExtensionObjects
  int FLibraryIndex = -1;
  bool FModified = false;
};

// GUIDs as 16 bytes in on-disk order.
namespace AsfGuid {
QByteArray FromText(const char* text);  // "75B22630-668E-11CF-A6D9-00AA0062CE6C"
extern const QByteArray Header;
extern const QByteArray Data;
extern const QByteArray FileProperties;
extern const QByteArray StreamProperties;
extern const QByteArray HeaderExtension;
extern const QByteArray ContentDescription;
extern const QByteArray ExtendedContentDescription;
extern const QByteArray Metadata;
extern const QByteArray MetadataLibrary;
extern const QByteArray Padding;
extern const QByteArray ContentEncryption;
extern const QByteArray ExtendedContentEncryption;
}  // namespace AsfGuid
