#pragma once
// Tags of WAV and RF64 files: the items of the "LIST"/"INFO" chunk, the
// Broadcast Wave "bext" record and the AES46 "cart" record, plus the audio
// attributes of the "fmt " and "data" chunks.  Saving rewrites the whole
// file through a temporary file beside it.

#include "metadata/ID3v2Library.h"
#include "platform/core/Stream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum : int {
  WAVTAGLIBRARY_SUCCESS = 0,
  WAVTAGLIBRARY_ERROR_NO_TAG_FOUND = 1,
  WAVTAGLIBRARY_ERROR_OPENING_FILE = 4,
  WAVTAGLIBRARY_ERROR_CREATING_TEMP = 6,
  WAVTAGLIBRARY_ERROR_BROKEN_CHUNKS = 7,
  WAVTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT = 9,
  WAVTAGLIBRARY_ERROR_TOO_LARGE = 10,
  WAVTAGLIBRARY_ERROR_OPENING_FOR_WRITE = 11,
  WAVTAGLIBRARY_ERROR = 0xFFFF,
};

// Text rules shared by the INFO items and the record fields: ANSI when the
// text survives the code page, otherwise UTF-8; read as UTF-8 when valid.
QByteArray WAVEncodeText(const QString& Text);
// As above, shortened to at most Limit bytes (UTF-8 by whole characters).
QByteArray WAVEncodeText(const QString& Text, int Limit);
QString WAVDecodeText(const QByteArray& Bytes);

static_assert(sizeof(TWaveFmt) == 44);  // the "fmt " size field and data, shared with the ID3v2 unit

// ---------------------------------------------------------------- records
// Byte arrays only, so the layout is the file's without packing.
struct TAG_BEXT {
  char Description[256];
  char Originator[32];
  char OriginatorReference[32];
  char OriginationDate[10];
  char OriginationTime[8];
  uint8_t TimeReference[8];  // unsigned 64-bit, little-endian
  uint8_t Version[2];        // unsigned 16-bit, little-endian
  uint8_t UMID[64];
  char Reserved[190];
};
static_assert(sizeof(TAG_BEXT) == 602);
static_assert(offsetof(TAG_BEXT, TimeReference) == 338 && offsetof(TAG_BEXT, UMID) == 348);

using TCART_TIMER_Usage = char[4];
struct TAG_CART_TIMER {
  TCART_TIMER_Usage Usage;
  uint8_t Value[4];  // unsigned 32-bit, little-endian
};
using TTAG_CART_TIMERS = std::array<TAG_CART_TIMER, 8>;

struct TAG_CART {
  char Version[4];
  char Title[64];
  char Artist[64];
  char CutID[64];
  char ClientID[64];
  char Category[64];
  char Classification[64];
  char OutCue[64];
  char StartDate[10];
  char StartTime[8];
  char EndDate[10];
  char EndTime[8];
  char ProducerAppID[64];
  char ProducerAppVersion[64];
  char UserDef[64];
  uint8_t dwLevelReference[4];
  TTAG_CART_TIMERS PostTimer;
  char Reserved[276];
  char URL[1024];
};
static_assert(sizeof(TAG_CART) == 2048);
static_assert(offsetof(TAG_CART, PostTimer) == 684 && offsetof(TAG_CART, URL) == 1024);

struct TCART_TIMER {
  QString Usage;
  uint32_t Value = 0;
};

class TBEXT {
 public:
  TAG_BEXT BEXTChunk{};
  QByteArray CodingHistoryBytes;  // the rest of the chunk
  bool Loaded = false;

  QString Description() const;
  void SetDescription(const QString& Value);
  QString Originator() const;
  void SetOriginator(const QString& Value);
  QString OriginatorReference() const;
  void SetOriginatorReference(const QString& Value);
  QString OriginationDate() const;
  void SetOriginationDate(const QString& Value);
  QString OriginationTime() const;
  void SetOriginationTime(const QString& Value);
  uint64_t TimeReference() const;
  void SetTimeReference(uint64_t Value);
  uint16_t Version() const;
  void SetVersion(uint16_t Value);
  QString UMID() const;
  void SetUMID(const QString& Value);
  QString Reserved() const;
  void SetReserved(const QString& Value);
  QString CodingHistory() const;
  void SetCodingHistory(const QString& Value);

  void Clear();
  bool Assign(const TBEXT* Source);
};

class TCART {
 public:
  TAG_CART CARTChunk{};
  QByteArray TagTextBytes;  // the rest of the chunk
  bool Loaded = false;

  QString Version() const;
  void SetVersion(const QString& Value);
  QString Title() const;
  void SetTitle(const QString& Value);
  QString Artist() const;
  void SetArtist(const QString& Value);
  QString CutID() const;
  void SetCutID(const QString& Value);
  QString ClientID() const;
  void SetClientID(const QString& Value);
  QString Category() const;
  void SetCategory(const QString& Value);
  QString Classification() const;
  void SetClassification(const QString& Value);
  QString OutCue() const;
  void SetOutCue(const QString& Value);
  QString StartDate() const;
  void SetStartDate(const QString& Value);
  QString StartTime() const;
  void SetStartTime(const QString& Value);
  QString EndDate() const;
  void SetEndDate(const QString& Value);
  QString EndTime() const;
  void SetEndTime(const QString& Value);
  QString ProducerAppID() const;
  void SetProducerAppID(const QString& Value);
  QString ProducerAppVersion() const;
  void SetProducerAppVersion(const QString& Value);
  QString UserDef() const;
  void SetUserDef(const QString& Value);
  uint32_t LevelReference() const;
  void SetLevelReference(uint32_t Value);
  TTAG_CART_TIMERS PostTimer() const;
  void SetPostTimer(const TTAG_CART_TIMERS& Value);
  QString Reserved() const;
  void SetReserved(const QString& Value);
  QString URL() const;
  void SetURL(const QString& Value);
  QString TagText() const;
  void SetTagText(const QString& Value);

  bool GetPostTimer(int Index, TCART_TIMER& CART_TIMER) const;
  bool SetPostTimer(int Index, const TCART_TIMER& CART_TIMER);
  bool ClearPostTimer(int Index);
  void Clear();
  bool Assign(const TCART* Source);
};

// ------------------------------------------------------------------- tag
class TWAVTag;

// Scoped: the APEv2 unit has an ffUnknown of its own.
enum class TWAVTagFrameFormat { ffUnknown, ffText, ffBinary2 };

// One INFO item.
class TWAVTagFrame {
 public:
  explicit TWAVTagFrame(TWAVTag* AParent);

  QString Name;
  TWAVTagFrameFormat Format = TWAVTagFrameFormat::ffUnknown;
  TMemoryStream Stream;  // the item's data bytes
  TWAVTag* Parent;
  int Index = 0;

  QString GetAsText() const;
  bool SetAsText(const QString& Text);
  bool SetAsList(const QStringList& List);
  bool GetAsList(QStringList& List) const;
  void Clear();
  bool Assign(const TWAVTagFrame* WAVTagFrame);
};

class TWAVTag {
 public:
  TWAVTag();
  ~TWAVTag();
  TWAVTag(const TWAVTag&) = delete;
  TWAVTag& operator=(const TWAVTag&) = delete;

  QString FileName;
  bool Loaded = false;
  uint32_t Size = 0;
  std::vector<std::unique_ptr<TWAVTagFrame>> Frames;
  TBEXT BEXT;
  TCART CART;
  TWaveFmt Attributes;
  double PlayTime = 0;  // seconds
  int64_t SampleCount = 0;
  int32_t BitRate = 0;  // kbit/s

  void Clear();
  int LoadFromFile(const QString& AFileName);
  // As LoadFromFile, on File: FileName opened for reading by the caller,
  // with writers locked out.
  int LoadFromOpenFile(const QString& AFileName, TStream& File);
  int LoadFromStream(TStream& TagStream);
  int SaveToFile(const QString& AFileName);
  int SaveToStream(TStream& AStream);

  int Count() const { return static_cast<int>(Frames.size()); }
  TWAVTagFrame* AddFrame(const QString& Name);
  int AddTextFrame(const QString& Name, const QString& Text);
  // Copies Size bytes from the stream's position (restored afterwards);
  // the new index, or -1 when the bytes cannot be read.
  int AddBinaryFrame(const QString& Name, TStream& BinaryStream, int64_t ASize);
  int FrameExists(const QString& Name) const;
  int FrameTypeCount(const QString& Name) const;
  bool DeleteFrame(int FrameIndex);
  bool DeleteFrame(const QString& Name);
  bool DeleteFrameByName(const QString& Name);
  void DeleteAllFrames();
  void RemoveEmptyFrames();
  void SetTextFrameText(const QString& Name, const QString& Text);
  void SetListFrameText(const QString& Name, const QStringList& List);
  QString ReadFrameByNameAsText(const QString& Name) const;
  bool ReadFrameByNameAsList(const QString& Name, QStringList& List) const;
  bool Assign(const TWAVTag* Source);

  bool HaveBEXT() const;
  bool HaveCART() const;
  uint32_t CalculateBEXTSize() const;
  uint32_t CalculateCARTSize() const;
  int64_t CalculateTotalFramesSize() const;
  int64_t CalculateTagSize() const;
  // Appends the LIST/INFO, bext and cart chunks; false when a write fails.
  bool CreateTagChunks(TStream& AStream);

 private:
  int ReadAttributes(TStream& S, int64_t Base);
  int Rewrite(TStream& Source, TStream& Target);
  bool WriteTagChunks(TStream& AStream, TBEXT& Bext, const QByteArray& BextRead, TCART& Cart,
                      const QByteArray& CartRead);

  // The "bext" and "cart" chunks as loaded (header, data, pad byte): a
  // record still holding what was read is written back byte for byte.
  QByteArray FBEXTRead;
  QByteArray FCARTRead;
};
