/*
 * Writes a set of tags into a finished audio file in the format that suits its encoder. WriteTags
 * picks the format from the encoder index, and for one index from the file extension, then passes
 * the tags to one of three writers. Each writer clears its library's tag object, fills it from the
 * TTag and saves it to the file. The tag objects live as long as the TTagWriter and are reused, so
 * one writer object should not serve two threads at once.
 */
#include "metadata/UnitTagWriter.h"

#include "containers/FlacTagLibrary.h"
#include "containers/MP4TagLibrary.h"
#include "containers/OggVorbisAndOpusTagLibrary.h"
#include "containers/WAVTagLibrary.h"
#include "containers/WMATagLibrary.h"
#include "metadata/APEv2Library.h"
#include "metadata/ID3v1Library.h"
#include "metadata/ID3v2Library.h"
#include "platform/core/TextUtils.h"

#include <QFileInfo>

namespace {

enum class TFormat { None, ID3v2, OggComments, MP4 };

// Indexes 0 to 3 fix the format whatever the file is called. Index 4 goes by the extension in any
// case: "Show.MP3" gives ID3v2, while "show.wav" gives None and so no tags.
TFormat FormatOf(const QString& FileName, int EncoderIndex) {
  switch (EncoderIndex) {
    case 0: return TFormat::ID3v2;
    case 1:
    case 2: return TFormat::OggComments;
    case 3: return TFormat::MP4;
    case 4: {
      const QString ext = QFileInfo(FileName).suffix().toLower();
      if (ext == QLatin1String("mp3")) return TFormat::ID3v2;
      if (ext == QLatin1String("m4a")) return TFormat::MP4;
      if (ext == QLatin1String("ogg") || ext == QLatin1String("opus")) return TFormat::OggComments;
      return TFormat::None;
    }
    default: return TFormat::None;
  }
}

// Joins "3" and "12" to "3/12", the form ID3v2 uses for track and disc; without a total the number
// stands alone.
QString WithTotal(const QString& Number, const QString& Total) {
  return Total.isEmpty() ? Number : Number + QLatin1Char('/') + Total;
}

// Empty or not a whole number in range: 0.
uint16_t Number16(const QString& Text) {
  // The range is checked before narrowing, as a plain cast would turn 70000 into 4464 instead of
  // 0.
  const int32_t n = StrToIntDef(Text, 0);
  return n >= 0 && n <= 0xFFFF ? uint16_t(n) : 0;
}

// The array of four is three letters and the closing zero, so a literal of another length does not
// compile. "nam" becomes the bytes 0xA9, 'n', 'a', 'm'.
TAtomName ItunesName(const char (&letters)[4]) {
  return {0xA9, uint8_t(letters[0]), uint8_t(letters[1]), uint8_t(letters[2])};
}

}  // namespace

TTagWriter::TTagWriter()
    : FWMATag(std::make_unique<TWMATag>()),
      FAPETag(std::make_unique<TAPEv2Tag>()),
      FID3v2Tag(std::make_unique<TID3v2Tag>()),
      FID3v1Tag(std::make_unique<TID3v1Tag>()),
      FFLACTag(std::make_unique<TFlacTag>()),
      FMP4Tag(std::make_unique<TMP4Tag>()),
      FOPUSTag(std::make_unique<TOpusTag>()),
      FWAVTag(std::make_unique<TWAVTag>()) {}

// Defined here because unique_ptr needs the complete tag types to delete them, and the includes
// above supply those.
TTagWriter::~TTagWriter() = default;

// Returns -1 for null Tags or when no format fits, with the file untouched; otherwise the result
// is that of the chosen writer. The last parameter is ignored.
int TTagWriter::WriteTags(const QString& FileName, const PTag Tags, int EncoderIndex, const QString&) {
  if (!Tags) return -1;
  switch (FormatOf(FileName, EncoderIndex)) {
    case TFormat::ID3v2: return WriteID3v2(FileName, *Tags);
    case TFormat::OggComments: return WriteOggComments(FileName, *Tags);
    case TFormat::MP4: return WriteMP4(FileName, *Tags);
    case TFormat::None: break;
  }
  return -1;
}

int TTagWriter::WriteID3v2(const QString& FileName, const TTag& Tags) {
  TID3v2Tag& t = *FID3v2Tag;
  // The object still holds what the previous file was given, so without clearing, old frames could
  // end up in this one.
  t.Clear();
  t.SetUnicodeText(QStringLiteral("TIT2"), Tags.Title);
  t.SetUnicodeText(QStringLiteral("TPE1"), Tags.Artist);
  t.SetUnicodeText(QStringLiteral("TALB"), Tags.Album);
  // A comment frame also carries a language and a description; here they are three zero bytes and
  // an empty text.
  t.SetUnicodeComment(QStringLiteral("COMM"), Tags.Comment, TLanguageID{0, 0, 0}, QString());
  t.SetUnicodeText(QStringLiteral("TCON"), Tags.Genre);
  t.SetUnicodeText(QStringLiteral("TRCK"), WithTotal(Tags.Track, Tags.TrackTotal));
  t.SetUnicodeText(QStringLiteral("TPOS"), WithTotal(Tags.Disc, Tags.DiscTotal));
  t.SetUnicodeText(QStringLiteral("TYER"), Tags.Year);
  return t.SaveToFile(FileName);
}

int TTagWriter::WriteOggComments(const QString& FileName, const TTag& Tags) {
  TOpusTag& t = *FOPUSTag;
  t.Clear();
  // Holds references into Tags, so no text is copied. Totals get fields of their own instead of
  // the "3/12" form, and the year goes under DATE.
  const std::pair<const char*, const QString&> fields[] = {
      {"TITLE", Tags.Title},         {"ARTIST", Tags.Artist},         {"GENRE", Tags.Genre},
      {"DATE", Tags.Year},           {"ALBUM", Tags.Album},           {"COMMENT", Tags.Comment},
      {"TOTALTRACKS", Tags.TrackTotal}, {"DISCNUMBER", Tags.Disc},   {"DISCTOTAL", Tags.DiscTotal},
      {"TRACKNUMBER", Tags.Track}};
  for (const auto& [name, value] : fields) t.AddTextFrame(QLatin1String(name), value);
  return t.SaveToFile(FileName);
}

// Returns 4 for a missing file before the tag object is touched.
int TTagWriter::WriteMP4(const QString& FileName, const TTag& Tags) {
  // The MP4 library would make a new file out of nothing.
  if (!QFileInfo::exists(FileName)) return 4;
  TMP4Tag& t = *FMP4Tag;
  t.Clear();
  t.SetText(ItunesName("nam"), Tags.Title);
  t.SetText(ItunesName("ART"), Tags.Artist);
  t.SetText(ItunesName("alb"), Tags.Album);
  t.SetText(ItunesName("cmt"), Tags.Comment);
  t.SetGenre(Tags.Genre);
  // Track and disc are passed as numbers here, so text such as "A1" becomes 0, where the other two
  // writers keep it as it is.
  t.SetTrack(Number16(Tags.Track), Number16(Tags.TrackTotal));
  t.SetDisc(Number16(Tags.Disc), Number16(Tags.DiscTotal));
  t.SetText(ItunesName("day"), Tags.Year);
  return t.SaveToFile(FileName, true);
}
