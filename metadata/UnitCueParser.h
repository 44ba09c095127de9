#pragma once
// One cue sheet turned into tracks of one audio file: title, artist, album
// and start and end in milliseconds.  Created for one sheet, parsed once.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// One REM line.
struct TExtraComments {
  QString CommentName;
  QString CommentValue;
};

// Disc-level values.
class TCueInfo {
 public:
  QString SongFileName = QStringLiteral("Unkown");  // the first FILE name, as written
  QString Performer = QStringLiteral("Unkown");
  QString Title = QStringLiteral("Unkown");
  int32_t TrackCount = 0;  // stays 0: the splitter counts the tracks
  std::vector<TExtraComments> ExtraComments;
};

struct TCueTrackTagInfo {
  QString Title;
  QString Artist;
  QString Album;
  QString TitleForFileName;
  QString ArtistForFileName;
  QString AlbumForFileName;
  QString Composer;  // never filled
};

// Milliseconds.
struct TCueTrackDurationInfo {
  int32_t StartPos = 0;
  int32_t EndPos = 0;
  int32_t PreGap = 0;   // never filled
  int32_t PostGap = 0;  // never filled
  int32_t Duration = 0;
};

struct TCueTrackInfo {
  TCueTrackTagInfo CueTrackTagInfo;
  TCueTrackDurationInfo CueTrackDurationInfo;
};

// A longer title, performer, file name or comment is cut to this many
// characters; a sheet with more tracks keeps the first ones.
constexpr qsizetype kMaxCueFieldLength = 4096;
constexpr int32_t kMaxCueTracks = 999;

// ErrorMsg codes.
constexpr int32_t cueNoError = 0;
constexpr int32_t cueFileMissing = 1;
constexpr int32_t cueNoLines = 2;
constexpr int32_t cueNoTrack = 3;
constexpr int32_t cueBadTime = 4;  // an INDEX time part is not a number

class TCueSplitter {
 public:
  // Loads the sheet's lines; error 1 when the file does not exist.
  explicit TCueSplitter(const QString& CueSheetPath);
  // The sheet's bytes given directly (CueSheetPath names its folder only).
  TCueSplitter(const QString& CueSheetPath, const QByteArray& Sheet);

  void ParseCueSheet();

  int32_t ErrorMsg() const { return FErrorMsg; }
  const TCueInfo& CueInfo() const { return FCueInfo; }
  std::vector<TCueTrackInfo> CueTracksInfos() const { return FCueTrackInfos; }
  int32_t FileDuration() const { return FFileDuration; }
  void SetFileDuration(int32_t Value) { FFileDuration = Value; }
  int32_t TrackCount() const { return int32_t(FTrackStartIndexes.size()); }
  // The sheet had more than kMaxCueTracks tracks; only those are listed.
  bool TracksCut() const { return FTracksCut; }
  // The sheet's folder, a separator and the first FILE name; empty without
  // a FILE line.
  QString SongFileName();

  // Exposed for the table tests.
  static int32_t CueTimeToMs(const QString& Time, bool* Ok = nullptr);
  static QString MakeFileNameSafe(const QString& Text);
  static QStringList DecodeLines(const QByteArray& Sheet);

 private:
  static bool StartsWithKeyword(const QString& Line, const QString& Keyword);
  static QString ExtractFileValue(const QString& Line);
  static QString ExtractTitleValue(const QString& Line);
  static QString ExtractPerformerValue(const QString& Line);
  static QString ExtractIndexTime(const QString& Line);
  static bool IsAudioTrackLine(const QString& Line);
  static TExtraComments ParseRemLine(const QString& Line);
  bool ParseTrackLine(const QString& Line, TCueTrackTagInfo& Tags, TCueTrackDurationInfo& Times) const;
  // The defaults and file-name-safe texts of a parsed track; Last is the
  // previous track's result.
  void CompleteTrackTags(TCueTrackTagInfo& Tags, TCueTrackTagInfo& Last) const;

  TCueInfo FCueInfo;
  std::vector<TCueTrackInfo> FCueTrackInfos;
  QStringList FCueFile;  // trimmed, empty lines dropped
  int32_t FErrorMsg = cueNoError;
  std::vector<int32_t> FTrackStartIndexes;  // indexes into FCueFile
  int32_t FFileDuration = 0;                // milliseconds
  bool FTracksCut = false;
  QString FCueSheetPath;
};
