#pragma once
// ID3v1 and ID3v1.1 trailers (the last 128 bytes of a file), the Lyrics3
// version 2 block that may stand right before them, and the genre list.
// Lyrics3 fields are Latin-1 in both directions.  Nothing here raises.

#include "platform/core/Stream.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

constexpr int ID3V1_GENRE_COUNT = 148;
// The genre names by number, compared exactly.
extern const char* const ID3v1Genres[ID3V1_GENRE_COUNT];

constexpr int ID3V1LIBRARY_SUCCESS = 0;
constexpr int ID3V1LIBRARY_ERROR_OPENING_FILE = 3;
constexpr int ID3V1LIBRARY_ERROR_READING_FILE = 4;
constexpr int ID3V1LIBRARY_ERROR_WRITING_FILE = 5;
constexpr int ID3V1LIBRARY_ERROR = 65535;

// The largest values the decimal size fields of a Lyrics3 block can hold.
constexpr int LYRICS3_MAX_FIELD_SIZE = 99999;
constexpr int LYRICS3_MAX_BLOCK_SIZE = 999999;

class TID3LyricsFrame {
 public:
  QString ID;  // three characters: "LYR", "IND", "EAL", ...
  QString Data;
};

class TID3v1Tag {
 public:
  TID3v1Tag() { Clear(); }
  TID3v1Tag(const TID3v1Tag&) = delete;
  TID3v1Tag& operator=(const TID3v1Tag&) = delete;

  void Clear();
  int LoadFromFile(const QString& FileName);
  // As LoadFromFile, on File: FileName opened for reading by the caller,
  // with writers locked out.
  int LoadFromOpenFile(const QString& FileName, TStream& File);
  // The trailer only.
  int LoadFromStream(TStream& TagStream);
  int LoadFromMemory(const void* MemoryAddress);  // 128 bytes
  int LoadLyricsTag(TStream& TagStream);
  int SaveToFile(const QString& FileName, bool WriteLyricsTag);
  int SaveToStream(TStream& TagStream);
  int LyricsTagSaveToStream(TStream& TagStream);
  bool Assign(const TID3v1Tag& Source);

  TID3LyricsFrame* AddLyricsFrame(const QString& ID);
  bool DeleteLyricsFrame(int Index);
  TID3LyricsFrame* FindLyricsFrame(const QString& ID) const;
  QString GetLyrics() const;
  void SetLyrics(const QString& Text);

  // Bytes of the Lyrics3 block read by the last load (its size field).
  uint32_t LyricsTagSize() const { return FLyricsTagSize; }

  QString FileName;
  bool Loaded = false;
  bool Revision1 = false;
  QString Title;
  QString Artist;
  QString Album;
  QString Year;
  QString Comment;
  uint8_t Track = 0;
  QString TrackString;
  QString Genre;
  std::vector<std::unique_ptr<TID3LyricsFrame>> LyricsFrames;
  bool LyricsHasTimeStamp = false;
  bool InhibitTracksForRandomSelection = false;

 private:
  void ReadLyricsField(const QString& id, const QString& data);
  uint8_t GenreByteToWrite() const;
  uint32_t FLyricsTagSize = 0;
  // The genre byte as loaded and the name it read as: a byte outside the
  // list (255 is "none") is kept while Genre still shows that name.
  int FLoadedGenreIndex = -1;
  QString FLoadedGenre;
};

// Index above 147: "Other".
QString GenreIndexToName(uint8_t Index);
// 12 ("Other") for a name not in the list.
int GenreNameToIndex(const QString& Name);
int RemoveID3v1TagFromFile(const QString& FileName);
// The field's bytes up to the first zero, decoded and trimmed.
QString ReadFixedText(const char* Field, int Size);
// The text's bytes, cut at the field's size, into a zeroed field.
void WriteFixedText(const QString& Text, char* Field, int Size);
