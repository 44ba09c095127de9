#pragma once
// MP4/M4A metadata: the item list "ilst" under moov/udta/meta, its items
// with their typed "data" children, and rewriting that list into a file.
// Reading walks headers and seeks over bodies; every size taken from the
// file is checked against the bytes left before anything is allocated.

#include "platform/core/Stream.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Four name bytes, compared and copied as bytes.
using TAtomName = std::array<uint8_t, 4>;

// Load and save results, numbered as the ID3v2 library numbers them where
// the two mean the same.
constexpr int MP4TAGLIBRARY_SUCCESS = 0;
constexpr int MP4TAGLIBRARY_ERROR_OPENING_FILE = 4;  // also: the file is left as it was
constexpr int MP4TAGLIBRARY_ERROR_DAMAGED_ATOMS = 5;
constexpr int MP4TAGLIBRARY_ERROR_NOT_MP4 = 9;  // no "ftyp" in front
constexpr int MP4TAGLIBRARY_ERROR_STCO_OFFSETS = 11;
constexpr int MP4TAGLIBRARY_ERROR_CO64_OFFSETS = 12;

constexpr uint32_t DefaultPaddingToWrite = 4096;
// When true every header is size-checked, the first one too.
constexpr bool StrictAtomSizeCheck = false;

extern const TAtomName DataAtomName;  // "data"
extern const TAtomName MeanAtomName;  // "mean"
extern const TAtomName NameAtomName;  // "name"

// Entry 0 is empty; entry k is ID3v1 genre k - 1, as "gnre" stores it.
constexpr int MP4GenreCount = 149;
extern const char* const MP4Genres[MP4GenreCount];

TAtomName StrToAtomName(const QString& Text);
QString AtomNameToStr(const TAtomName& Name);
bool IsSameAtomName(const TAtomName& Name, const QString& Text);
bool IsSameAtomName(const TAtomName& A, const TAtomName& B);

// One header at the position.  False at or past the stream's end, and when
// Check (or StrictAtomSizeCheck) is on and the size is below 8 or above the
// whole stream; Corrupt then tells the two apart.  A short read leaves the
// missing bytes zero.
bool ReadAtomHeader(TStream& Stream, TAtomName& Name, uint64_t& Size, bool& Is64Bit, bool Check,
                    bool* Corrupt = nullptr);
// 8-byte header, or 16 bytes when Size does not fit in 32 bits.
bool WriteAtomHeader(TStream& Stream, const TAtomName& Name, uint64_t Size);
bool WriteAtomHeader(TStream& Stream, const QString& Name, uint64_t Size);

// Size field of the first top-level "mdat" (0 when none).
uint64_t GetMdatSize(TStream& Stream);
// Seconds from "mvhd" (0 when none).
double GetPlayTime(TStream& Stream);
// Offset of the first top-level "mdat" header from the position; -1 when none.
int64_t GetMdatPosition(TStream& Stream);
// 0, or 6 when writing fails.
int WriteZeroBytes(TStream& Stream, int64_t Count);
// Shift by Delta every chunk offset at or past MovedFrom in the "stco" (or
// "co64") table of every track; MoovChildren holds the children of "moov".
// False, with nothing changed, when a table is malformed or an "stco"
// offset would leave 32 bits.
bool FixStcoOffsets(QByteArray& MoovChildren, int64_t MovedFrom, int64_t Delta);
bool FixCo64Offsets(QByteArray& MoovChildren, int64_t MovedFrom, int64_t Delta);

class TMP4Atom;
class TMP4Tag;

// One "data" child: a type code and its payload.
class TMP4AtomData {
 public:
  TMP4AtomData() = default;
  ~TMP4AtomData() = default;
  TMP4AtomData(const TMP4AtomData&) = delete;
  TMP4AtomData& operator=(const TMP4AtomData&) = delete;

  TMemoryStream Data;  // the payload
  uint32_t DataType = 0;
  uint32_t Reserved = 0;
  TMP4Atom* Parent = nullptr;
  int32_t Index = 0;

  QString GetAsText();
  bool SetAsText(const QString& Text);
  int64_t GetAsInteger();
  uint8_t GetAsInteger8();
  uint16_t GetAsInteger16();
  uint32_t GetAsInteger32();
  int64_t GetAsInteger48(uint32_t& LowDWord, uint16_t HighWord = 0);
  int64_t GetAsInteger64(uint32_t& LowDWord, uint32_t& HighDWord);
  bool GetAsBool();
  bool SetAsInteger8(uint8_t Value);
  bool SetAsInteger16(uint16_t Value);
  bool SetAsInteger32(uint32_t Value);
  bool SetAsInteger48(int64_t Value);
  bool SetAsInteger48(uint32_t LowDWord, uint16_t HighWord);
  bool SetAsInteger64(int64_t Value);
  bool SetAsInteger64(uint32_t LowDWord, uint32_t HighDWord);
  bool SetAsBool(bool Value);
  bool GetAsList(QStringList& List);
  bool SetAsList(const QStringList& List);
  void Clear();
  bool Delete();
  bool Assign(const TMP4AtomData* Source);
  bool Write(TStream& Stream);

 private:
  bool IsIntegerType() const { return DataType == 0 || DataType == 21; }
  void SetPayload(const QByteArray& Bytes, uint32_t Type);
};

// The "mean" and "name" children of a freeform "----" item: four
// version/flag bytes, then UTF-8 text.
class TMP4AtomTextChild {
 public:
  TMP4AtomTextChild() = default;
  TMP4AtomTextChild(const TMP4AtomTextChild&) = delete;
  TMP4AtomTextChild& operator=(const TMP4AtomTextChild&) = delete;

  TMemoryStream Data;
  TMP4Atom* Parent = nullptr;

  QString GetAsText();
  bool SetAsText(const QString& Text);
  void Clear();
  bool Assign(const TMP4AtomTextChild* Source);

 protected:
  bool WriteAs(TStream& Stream, const TAtomName& Name);
};

class TMP4Atommean : public TMP4AtomTextChild {
 public:
  bool Write(TStream& Stream) { return WriteAs(Stream, MeanAtomName); }
};

class TMP4Atomname : public TMP4AtomTextChild {
 public:
  bool Write(TStream& Stream) { return WriteAs(Stream, NameAtomName); }
};

// One item of the list.
class TMP4Atom {
 public:
  TMP4Atom();
  ~TMP4Atom();
  TMP4Atom(const TMP4Atom&) = delete;
  TMP4Atom& operator=(const TMP4Atom&) = delete;

  TAtomName ID{};
  uint32_t Size = 0;  // as read
  std::unique_ptr<TMP4Atommean> mean;
  std::unique_ptr<TMP4Atomname> name;
  std::vector<std::unique_ptr<TMP4AtomData>> Datas;
  uint32_t Flags = 0;
  TMP4Tag* Parent = nullptr;
  int32_t Index = 0;

  TMP4AtomData* AddData();
  int Count() const { return static_cast<int>(Datas.size()); }

  QString GetAsText();
  int64_t GetAsInteger();
  uint8_t GetAsInteger8();
  uint16_t GetAsInteger16();
  uint32_t GetAsInteger32();
  int64_t GetAsInteger48(uint32_t& LowDWord, uint16_t HighWord = 0);
  int64_t GetAsInteger64(uint32_t& LowDWord, uint32_t& HighDWord);
  bool GetAsBool();
  bool GetAsList(QStringList& List);

  bool SetAsText(const QString& Text);
  bool SetAsInteger8(uint8_t Value);
  bool SetAsInteger16(uint16_t Value);
  bool SetAsInteger32(uint32_t Value);
  bool SetAsInteger48(int64_t Value);
  bool SetAsInteger48(uint32_t LowDWord, uint16_t HighWord);
  bool SetAsInteger64(int64_t Value);
  bool SetAsInteger64(uint32_t LowDWord, uint32_t HighDWord);
  bool SetAsBool(bool Value);
  bool SetAsList(const QStringList& List);

  QString GetAsCommonText(QString& _name, QString& _mean);
  bool SetAsCommonText(const QString& _name, const QString& _mean, const QString& Value);

  void Clear();
  uint32_t CalculateAtomSize() const;
  bool Write(TStream& Stream);
  void Delete();
  bool DeleteData(int AtomIndex);
  bool Deletemean();
  bool Deletename();
  void CompactAtomDataList();
  bool Assign(const TMP4Atom* Source);

 private:
  TMP4AtomData* First() const { return Datas.empty() ? nullptr : Datas.front().get(); }
  TMP4AtomData* FirstOrNew();
};

// The items of one file and a few audio facts gathered while reading it.
class TMP4Tag {
 public:
  TMP4Tag();
  ~TMP4Tag();
  TMP4Tag(const TMP4Tag&) = delete;
  TMP4Tag& operator=(const TMP4Tag&) = delete;

  QString FileName;
  bool Loaded = false;
  // False for a reader that shows no pictures: the "covr" item is left out
  // unread (CoverArtCount 0).
  bool ReadPictures = true;
  uint32_t Size = 0;
  std::vector<std::unique_ptr<TMP4Atom>> Atoms;
  uint8_t Version = 0;  // of "meta"
  uint32_t Flags = 0;   // of "meta", low three bytes
  uint32_t PaddingToWrite = DefaultPaddingToWrite;
  uint64_t mdatAtomSize = 0;  // bytes, header included
  double Playtime = 0;        // seconds
  uint16_t ChannelCount = 0;
  int32_t Resolution = 0;  // bits per sample
  int32_t SampleRate = 0;  // Hz
  int32_t BitRate = 0;     // kbit/s

  void Clear();

  // 0 items read, 1 no items, 4 cannot open, 5 corrupt atom walk, 9 not MP4.
  int LoadFromFile(const QString& MP4FileName);
  // As LoadFromFile, on File: FileName opened for reading by the caller,
  // with writers locked out.
  int LoadFromOpenFile(const QString& MP4FileName, TStream& File);
  int LoadFromStream(TStream& MP4Stream);
  bool ReadAtom(TStream& MP4Stream, TMP4Atom& MP4Atom);
  bool ReadAtomData(TStream& MP4Stream, TMP4AtomData& MP4AtomData);

  // 0 saved, 4 failed (the file is left as it was), 11 "stco" or 12 "co64"
  // offsets cannot be shifted (nothing written).
  int SaveToFile(const QString& MP4FileName, bool KeepPadding);
  int SaveToStream(TStream& MP4Stream, bool KeepPadding, const QString& MP4FileName);

  TMP4Atom* AddAtom(const TAtomName& AtomName);
  TMP4Atom* AddAtom(const QString& AtomName) { return AddAtom(StrToAtomName(AtomName)); }
  int Count() const { return static_cast<int>(Atoms.size()); }
  TMP4Atom* FindAtom(const TAtomName& AtomName) const;
  TMP4Atom* FindAtom(const QString& AtomName) const { return FindAtom(StrToAtomName(AtomName)); }
  TMP4Atom* FindAtomCommon(const TAtomName& AtomName, const QString& _name, const QString& _mean) const;
  TMP4Atom* FindAtomCommon(const QString& AtomName, const QString& _name, const QString& _mean) const {
    return FindAtomCommon(StrToAtomName(AtomName), _name, _mean);
  }
  bool DeleteAtom(int Index);
  bool DeleteAtom(const TAtomName& AtomName);
  bool DeleteAtom(const QString& AtomName) { return DeleteAtom(StrToAtomName(AtomName)); }
  bool DeleteAtomCommon(const TAtomName& AtomName, const QString& _name, const QString& _mean);
  bool DeleteAtomCommon(const QString& AtomName, const QString& _name, const QString& _mean) {
    return DeleteAtomCommon(StrToAtomName(AtomName), _name, _mean);
  }
  int CoverArtCount() const;

  QString GetText(const TAtomName& AtomName) const;
  QString GetText(const QString& AtomName) const { return GetText(StrToAtomName(AtomName)); }
  bool SetText(const TAtomName& AtomName, const QString& Text);
  bool SetText(const QString& AtomName, const QString& Text) { return SetText(StrToAtomName(AtomName), Text); }

  int64_t GetInteger(const TAtomName& AtomName) const;
  uint8_t GetInteger8(const TAtomName& AtomName) const;
  uint16_t GetInteger16(const TAtomName& AtomName) const;
  uint32_t GetInteger32(const TAtomName& AtomName) const;
  int64_t GetInteger48(const TAtomName& AtomName, uint32_t& LowDWord, uint16_t HighWord = 0) const;
  int64_t GetInteger64(const TAtomName& AtomName, uint32_t& LowDWord, uint32_t& HighDWord) const;
  bool GetBool(const TAtomName& AtomName) const;
  bool GetList(const TAtomName& AtomName, QStringList& List) const;
  int64_t GetInteger(const QString& N) const { return GetInteger(StrToAtomName(N)); }
  uint8_t GetInteger8(const QString& N) const { return GetInteger8(StrToAtomName(N)); }
  uint16_t GetInteger16(const QString& N) const { return GetInteger16(StrToAtomName(N)); }
  uint32_t GetInteger32(const QString& N) const { return GetInteger32(StrToAtomName(N)); }
  int64_t GetInteger48(const QString& N, uint32_t& Low, uint16_t High = 0) const {
    return GetInteger48(StrToAtomName(N), Low, High);
  }
  int64_t GetInteger64(const QString& N, uint32_t& Low, uint32_t& High) const {
    return GetInteger64(StrToAtomName(N), Low, High);
  }
  bool GetBool(const QString& N) const { return GetBool(StrToAtomName(N)); }
  bool GetList(const QString& N, QStringList& List) const { return GetList(StrToAtomName(N), List); }

  bool SetInteger8(const TAtomName& AtomName, uint8_t Value);
  bool SetInteger16(const TAtomName& AtomName, uint16_t Value);
  bool SetInteger32(const TAtomName& AtomName, uint32_t Value);
  bool SetInteger48(const TAtomName& AtomName, int64_t Value);
  bool SetInteger48(const TAtomName& AtomName, uint32_t LowDWord, uint16_t HighWord);
  bool SetInteger64(const TAtomName& AtomName, int64_t Value);
  bool SetInteger64(const TAtomName& AtomName, uint32_t LowDWord, uint32_t HighDWord);
  bool SetBool(const TAtomName& AtomName, bool Value);
  bool SetList(const TAtomName& AtomName, const QStringList& List);
  bool SetInteger8(const QString& N, uint8_t V) { return SetInteger8(StrToAtomName(N), V); }
  bool SetInteger16(const QString& N, uint16_t V) { return SetInteger16(StrToAtomName(N), V); }
  bool SetInteger32(const QString& N, uint32_t V) { return SetInteger32(StrToAtomName(N), V); }
  bool SetInteger48(const QString& N, int64_t V) { return SetInteger48(StrToAtomName(N), V); }
  bool SetInteger48(const QString& N, uint32_t Low, uint16_t High) { return SetInteger48(StrToAtomName(N), Low, High); }
  bool SetInteger64(const QString& N, int64_t V) { return SetInteger64(StrToAtomName(N), V); }
  bool SetInteger64(const QString& N, uint32_t Low, uint32_t High) { return SetInteger64(StrToAtomName(N), Low, High); }
  bool SetBool(const QString& N, bool V) { return SetBool(StrToAtomName(N), V); }
  bool SetList(const QString& N, const QStringList& List) { return SetList(StrToAtomName(N), List); }

  QString GetCommon(const QString& _name, const QString& _mean) const;
  bool SetCommon(const QString& _name, const QString& _mean, const QString& Value);
  bool GetMultipleValues(const TAtomName& AtomName, QStringList& List) const;
  bool GetMultipleValues(const QString& N, QStringList& List) const { return GetMultipleValues(StrToAtomName(N), List); }
  void SetMultipleValues(const TAtomName& AtomName, const QStringList& List);
  void SetMultipleValues(const QString& N, const QStringList& List) { SetMultipleValues(StrToAtomName(N), List); }

  uint16_t GetTrack() const;
  uint16_t GetTotalTracks() const;
  uint16_t GetDisc() const;
  uint16_t GetTotalDiscs() const;
  bool SetTrack(uint16_t Track, uint16_t TotalTracks);
  bool SetDisc(uint16_t Disc, uint16_t TotalDiscs);
  QString GetGenre() const;
  bool SetGenre(const QString& Genre);
  QString GetMediaType() const;
  bool SetMediaType(const QString& Media);
  QString GetPurchaseCountry() const;
  bool SetPurchaseCountry(const QString& Country);

  void CompactAtomList();
  uint64_t CalculateSize() const;
  bool Assign(const TMP4Tag* Source);

 private:
  TMP4Atom* FindOrAdd(const TAtomName& AtomName);
  void ReadAudioAttributes(TStream& Stream);
  int WalkToItems(TStream& Stream);
  int ReadItems(TStream& Stream, int64_t Start, uint64_t IlstSize);

  int FReadBudget = 0;  // items and data children the current load may still add
  bool FItemDamaged = false;  // the last ReadAtom met a child whose size cannot be right
};

// Index of Genre in MP4Genres (ASCII case ignored), -1 when none.
int MP4GenreIndex(const QString& Genre);
