#pragma once
// Writes a recording's metadata in the tag format of its encoder: ID3v2 for
// MP3, MP4 items for M4A, Vorbis comments for Ogg Vorbis and Opus.  Every
// call writes exactly the given values; nothing of an earlier call stays.
// Used on one thread.

#include "platform/core/Stream.h"
#include "metadata/UnitTagTypes.h"

#include <QString>
#include <memory>

class TWMATag;
class TAPEv2Tag;
class TID3v2Tag;
class TID3v1Tag;
class TFlacTag;
class TMP4Tag;
class TOpusTag;
class TWAVTag;

class TTagWriter {
 public:
  TTagWriter();
  ~TTagWriter();
  TTagWriter(const TTagWriter&) = delete;
  TTagWriter& operator=(const TTagWriter&) = delete;

  // EncoderIndex: 0 MP3, 1 Ogg Vorbis, 2 Opus, 3 AAC, 4 by the file name's
  // extension (.mp3, .m4a, .ogg, .opus in any case).  SourceFile is not used.
  // Answers the format library's save result (0 saved), or -1 when no
  // format applies and the file was left alone.
  int WriteTags(const QString& FileName, const PTag Tags, int EncoderIndex, const QString& SourceFile);

 private:
  int WriteID3v2(const QString& FileName, const TTag& Tags);
  int WriteOggComments(const QString& FileName, const TTag& Tags);
  int WriteMP4(const QString& FileName, const TTag& Tags);

  std::unique_ptr<TWMATag> FWMATag;
  std::unique_ptr<TAPEv2Tag> FAPETag;
  std::unique_ptr<TID3v2Tag> FID3v2Tag;
  std::unique_ptr<TID3v1Tag> FID3v1Tag;
  std::unique_ptr<TFlacTag> FFLACTag;
  std::unique_ptr<TMP4Tag> FMP4Tag;
  std::unique_ptr<TOpusTag> FOPUSTag;
  std::unique_ptr<TWAVTag> FWAVTag;
  TMemoryStream FPicStream;  // kept for pictures; no write uses it yet
  [[maybe_unused]] TCoverArtType FPicType = TCoverArtType::none;
};
