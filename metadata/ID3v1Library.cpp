/*
 * Reads and writes the 128-byte trailer and the Lyrics3 block in front of it, finding both by
 * counting back from the end of the stream. A load takes the trailer first and the lyrics second,
 * because extended lyrics fields may replace a title, artist or album that the trailer had to cut
 * short. A save to a file copies its last stretch into memory, then cuts the old trailer if lyrics
 * are wanted, appends the lyrics block, puts the trailer behind it and writes the result back.
 * TID3v1Tag owns the decoded fields and the lyrics frames that both directions share.
 */
#include "metadata/ID3v1Library.h"

#include "metadata/TagFileTail.h"
#include "platform/core/AnsiCodec.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>

// 0-79 the standard genres, 80-147 the Winamp extensions, spelled as that
// list spells them.
const char* const ID3v1Genres[ID3V1_GENRE_COUNT] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Trash Metal",
    "Anime", "JPop", "SynthPop",
};

namespace {

constexpr int kTrailerSize = 128;
// From the end of the file: the Lyrics3 end marker and size field.
constexpr int kLyricsEndOffset = 137;
// 137 is the 128-byte trailer plus the 9-byte end marker; 143 adds the six size digits that stand
// before that marker.
constexpr int kLyricsSizeOffset = 143;
// Enough of a file's end to hold the largest Lyrics3 block and a trailer.
constexpr int64_t kTailWindow = kLyricsSizeOffset + LYRICS3_MAX_BLOCK_SIZE + 64;

// The reads below spell out the marker lengths as 11 and 9, so those numbers must change along
// with the markers.
const QByteArray kLyricsBegin("LYRICSBEGIN");
const QByteArray kLyricsEnd("LYRICS200");

QByteArray ReadAt(TStream& stream, int64_t position, int64_t count) {
  // A stream too short for an offset gives an empty array, which then fails the caller's marker or
  // digit test. With 100 bytes, the end marker would be sought at 100 - 137 = -37.
  if (position < 0) return QByteArray();
  stream.SetPosition(position);
  return stream.ReadBytes(count);
}

// A decimal field of exactly the given digits.
bool ParseDigits(const QByteArray& bytes, int digits, int& value) {
  // A short read near a stream's edge ends here, before its digits could pass for a smaller
  // number.
  if (bytes.size() != digits) return false;
  // Signs and spaces are refused here, so the conversion below sees plain digits.
  for (char c : bytes)
    if (c < '0' || c > '9') return false;
  return TryStrToInt(QString::fromLatin1(bytes), value);
}

// Digits(42, 5) gives "00042". A value wider than the field is not cut, so callers must check it
// against the LYRICS3_MAX limits first.
QByteArray Digits(int value, int width) { return QByteArray::number(value).rightJustified(width, '0'); }

// Where the Lyrics3 block before a trailer starts, counted from the end of
// the stream; 0 when there is none.
int64_t LyricsBlockOffset(TStream& stream, int endOffset, int sizeOffset) {
  // The two offsets say what follows the block: 137 and 143 with a trailer behind it, 9 and 15
  // when the block ends the stream.
  const int64_t size = stream.Size();
  if (ReadAt(stream, size - endOffset, 9) != kLyricsEnd) return 0;
  int blockSize = 0;
  if (!ParseDigits(ReadAt(stream, size - sizeOffset, 6), 6, blockSize)) return 0;
  // The stored size covers the begin marker and the fields, but not the size digits or the end
  // marker. With a trailer and a size of 100, the block starts 143 + 100 = 243 bytes from the end.
  const int64_t start = sizeOffset + int64_t(blockSize);
  // The begin marker must stand exactly there; otherwise a wrong size field could make a caller
  // cut into the audio.
  return ReadAt(stream, size - start, 11) == kLyricsBegin ? start : 0;
}

// Cuts the trailer, and the Lyrics3 block before it, off a stream.
int CutTrailer(TStream& stream) {
  const int64_t size = stream.Size();
  // Without a trailer the stream stays as it is, even if a Lyrics3 block ends it.
  if (size < kTrailerSize || ReadAt(stream, size - kTrailerSize, 3) != "TAG") return ID3V1LIBRARY_ERROR;
  int64_t cut = kTrailerSize;
  if (ReadAt(stream, size - kLyricsEndOffset, 9) == kLyricsEnd) {
    // This offset is counted from the end of the stream, so it already includes the trailer and
    // replaces cut instead of adding to it.
    cut = LyricsBlockOffset(stream, kLyricsEndOffset, kLyricsSizeOffset);
    if (cut == 0) return ID3V1LIBRARY_SUCCESS;  // a damaged block: nothing is cut
  }
  return stream.SetSize(size - cut) ? ID3V1LIBRARY_SUCCESS : ID3V1LIBRARY_ERROR;
}

}  // namespace

// ---------------------------------------------------------------- genres and fields

QString GenreIndexToName(uint8_t Index) {
  // The bound is tested before the lookup because a byte reaches 255 and the list ends at 147;
  // entry 12 is "Other".
  return QString::fromLatin1(Index < ID3V1_GENRE_COUNT ? ID3v1Genres[Index] : ID3v1Genres[12]);
}

int GenreNameToIndex(const QString& Name) {
  QString name = Name;
  // Brings this other spelling to the one in the list, so "Psychadelic" finds entry 67 instead of
  // falling back to 12.
  name.replace(QLatin1String("Psychadelic"), QLatin1String("Psychedelic"));
  for (int i = 0; i < ID3V1_GENRE_COUNT; ++i)
    if (name == QLatin1String(ID3v1Genres[i])) return i;
  return 12;
}

QString ReadFixedText(const char* Field, int Size) {
  // A field filled to its last byte has no zero; std::find then returns the end and the whole
  // field is used.
  const int length = static_cast<int>(std::find(Field, Field + Size, '\0') - Field);
  return Trim(AnsiDecode(Field, length));
}

void WriteFixedText(const QString& Text, char* Field, int Size) {
  // The zero fill does more than pad: SaveToStream looks for a zero at byte 125 to learn whether
  // the comment left room for a track number.
  std::memset(Field, 0, static_cast<size_t>(Size));
  const QByteArray bytes = AnsiEncode(Text);
  // A text that fills the field gets no closing zero, which ReadFixedText accepts.
  std::memcpy(Field, bytes.constData(), static_cast<size_t>(std::min<qsizetype>(bytes.size(), Size)));
}

// ---------------------------------------------------------------- tag

void TID3v1Tag::Clear() {
  Title.clear();
  Artist.clear();
  Album.clear();
  Year.clear();
  Comment.clear();
  TrackString.clear();
  Genre.clear();
  FileName.clear();
  Track = 0;
  Loaded = Revision1 = LyricsHasTimeStamp = InhibitTracksForRandomSelection = false;
  LyricsFrames.clear();
  FLyricsTagSize = 0;
  // -1 means no genre byte was loaded, so GenreByteToWrite goes by the name; an empty Genre then
  // writes 12.
  FLoadedGenreIndex = -1;
  FLoadedGenre.clear();
}

int TID3v1Tag::LoadFromFile(const QString& FileName) {
  Clear();
  // A missing file and one that exists but cannot be opened give different codes.
  if (!QFileInfo::exists(FileName)) return ID3V1LIBRARY_ERROR_OPENING_FILE;
  auto file = OpenDenyWriters(FileName);
  if (!file) return ID3V1LIBRARY_ERROR;
  return LoadFromOpenFile(FileName, *file);
}

int TID3v1Tag::LoadFromOpenFile(const QString& FileName, TStream& File) {
  Clear();
  // The trailer must be read before the lyrics: ReadLyricsField compares its extended values with
  // the Title, Artist and Album set here.
  const int result = LoadFromStream(File);
  if (result == ID3V1LIBRARY_SUCCESS) this->FileName = FileName;
  // A damaged Lyrics3 block leaves the trailer's own result standing.
  LoadLyricsTag(File);
  return result;
}

int TID3v1Tag::LoadFromMemory(const void* MemoryAddress) {
  Clear();
  if (!MemoryAddress) return ID3V1LIBRARY_ERROR;
  // Reads a full 128 bytes from the address, so the caller must provide that many, with "TAG" at
  // the very start.
  TMemoryStream stream(QByteArray(static_cast<const char*>(MemoryAddress), kTrailerSize));
  return LoadFromStream(stream);
}

int TID3v1Tag::LoadFromStream(TStream& TagStream) {
  Loaded = false;
  const int64_t size = TagStream.Size();
  char buffer[kTrailerSize] = {};
  // A stream shorter than a trailer is read from its start, and the bytes it cannot supply stay
  // zero in the buffer.
  TagStream.SetPosition(size <= kTrailerSize ? 0 : size - kTrailerSize);
  TagStream.Read(buffer, kTrailerSize);
  if (std::memcmp(buffer, "TAG", 3) != 0) return ID3V1LIBRARY_ERROR;
  Title = ReadFixedText(buffer + 3, 30);
  Artist = ReadFixedText(buffer + 33, 30);
  Album = ReadFixedText(buffer + 63, 30);
  Year = ReadFixedText(buffer + 93, 4);
  // In a tag with a track number, the zero at byte 125 ends this text after at most 28 bytes, so
  // the number in byte 126 does not leak into the comment.
  Comment = ReadFixedText(buffer + 97, 30);
  FLoadedGenreIndex = static_cast<uint8_t>(buffer[127]);
  Genre = FLoadedGenre = GenreIndexToName(static_cast<uint8_t>(FLoadedGenreIndex));
  // Byte 125 alone decides. A short comment without a track also counts as revision 1, with Track
  // 0 and TrackString "0"; a comment reaching byte 125 leaves no track.
  Revision1 = buffer[125] == 0;
  Track = Revision1 ? static_cast<uint8_t>(buffer[126]) : 0;
  TrackString = Revision1 ? QString::number(Track) : QString();
  Loaded = true;
  return ID3V1LIBRARY_SUCCESS;
}

int TID3v1Tag::LoadLyricsTag(TStream& TagStream) {
  const int64_t size = TagStream.Size();
  // The offsets include the 128 trailer bytes, so a block at the very end of the stream is not
  // found here.
  if (ReadAt(TagStream, size - kLyricsEndOffset, 9) != kLyricsEnd) return ID3V1LIBRARY_ERROR;
  int blockSize = 0;
  if (!ParseDigits(ReadAt(TagStream, size - kLyricsSizeOffset, 6), 6, blockSize)) return ID3V1LIBRARY_ERROR;
  FLyricsTagSize = static_cast<uint32_t>(blockSize);
  const int64_t start = size - kLyricsSizeOffset - blockSize;
  if (ReadAt(TagStream, start, 11) != kLyricsBegin) return ID3V1LIBRARY_ERROR;
  // The marker match above also proves that blockSize is at least 11: with less, the 11 bytes
  // compared would run into the size digits and could not match. The count is therefore not
  // negative.
  const QByteArray fields = ReadAt(TagStream, start + 11, blockSize - 11);
  qsizetype at = 0;
  // A field is three ID characters, five length digits and the data: "LYR00005Hello" moves at by
  // 13. The body runs at least once, so a block without fields is an error. Fields read before a
  // damaged one stay in the list.
  do {
    int length = 0;
    if (at + 8 > fields.size() || !ParseDigits(fields.mid(at + 3, 5), 5, length) ||
        at + 8 + length > fields.size())
      return ID3V1LIBRARY_ERROR;
    ReadLyricsField(QString::fromLatin1(fields.mid(at, 3)), QString::fromLatin1(fields.mid(at + 8, length)));
    at += 8 + length;
  } while (at < fields.size());
  return ID3V1LIBRARY_SUCCESS;
}

void TID3v1Tag::ReadLyricsField(const QString& id, const QString& data) {
  // Fields that also set members are kept as frames too, since LyricsTagSaveToStream goes through
  // the frames to decide which fields to write.
  AddLyricsFrame(id)->Data = data;
  if (id == QLatin1String("IND")) {
    // The second and third characters are the flags used: "110" means time stamps but no
    // inhibition. A shorter value leaves the absent flag false.
    LyricsHasTimeStamp = data.size() > 1 && data.at(1) == u'1';
    InhibitTracksForRandomSelection = data.size() > 2 && data.at(2) == u'1';
  }
  // The extended fields replace a trailer field they continue.
  auto extend = [&data](QString& field) {
    // The long value must contain the trailer's text, so one left over from another song does not
    // replace it. A title cut to its first 30 characters is found inside the full one and gives
    // way to it.
    if (!field.isEmpty() && data.contains(field)) field = data;
  };
  if (id == QLatin1String("EAL")) extend(Album);
  if (id == QLatin1String("EAR")) extend(Artist);
  if (id == QLatin1String("ETT")) extend(Title);
}

// ---------------------------------------------------------------- writing

int TID3v1Tag::SaveToStream(TStream& TagStream) {
  char buffer[kTrailerSize] = {};
  const int64_t size = TagStream.Size();
  const int64_t last = size <= kTrailerSize ? 0 : size - kTrailerSize;
  char old[3] = {};
  TagStream.SetPosition(last);
  // An empty stream asks for 0 bytes and leaves old zeroed, so it counts as having no trailer.
  if (!TagStream.ReadBuffer(old, std::min<int64_t>(3, size))) return ID3V1LIBRARY_ERROR_READING_FILE;
  // In a 1000-byte stream, an existing trailer is overwritten at 872; without one the new trailer
  // is appended at 1000.
  const int64_t at = std::memcmp(old, "TAG", 3) == 0 ? last : size;
  std::memcpy(buffer, "TAG", 3);
  WriteFixedText(Title, buffer + 3, 30);
  WriteFixedText(Artist, buffer + 33, 30);
  WriteFixedText(Album, buffer + 63, 30);
  WriteFixedText(Year, buffer + 93, 4);
  WriteFixedText(Comment, buffer + 97, 30);
  buffer[127] = static_cast<char>(GenreByteToWrite());
  // Must follow the comment: a comment of up to 28 bytes leaves byte 125 zero and the track goes
  // behind it, while a longer one keeps both bytes and the track is not stored.
  if (buffer[125] == 0) buffer[126] = static_cast<char>(Track);
  TagStream.SetPosition(at);
  return TagStream.WriteBuffer(buffer, kTrailerSize) ? ID3V1LIBRARY_SUCCESS : ID3V1LIBRARY_ERROR_WRITING_FILE;
}

uint8_t TID3v1Tag::GenreByteToWrite() const {
  // A loaded byte 200 reads as "Other" and is written back as 200 while Genre still says so;
  // changing Genre to "Jazz" writes 8.
  if (FLoadedGenreIndex >= 0 && Genre == FLoadedGenre) return static_cast<uint8_t>(FLoadedGenreIndex);
  return static_cast<uint8_t>(GenreNameToIndex(Genre));
}

int TID3v1Tag::LyricsTagSaveToStream(TStream& TagStream) {
  // An old block at the very end goes first.
  const int64_t old = LyricsBlockOffset(TagStream, 9, 15);
  QByteArray block = kLyricsBegin + "IND00003";
  block += FindLyricsFrame(QStringLiteral("LYR")) ? '1' : '0';
  block += LyricsHasTimeStamp ? '1' : '0';
  block += InhibitTracksForRandomSelection ? '1' : '0';
  for (const auto& frame : LyricsFrames) {
    // IND was already built above from the current members, so its loaded frame would only repeat
    // it.
    if (frame->ID == QLatin1String("IND") || frame->Data.isEmpty()) continue;
    QString value = frame->Data;
    // For the three extended fields the frame only decides that the field is written; the value
    // comes from the member, so an edited title reaches both places.
    if (frame->ID == QLatin1String("EAL")) value = Album;
    if (frame->ID == QLatin1String("EAR")) value = Artist;
    if (frame->ID == QLatin1String("ETT")) value = Title;
    const QByteArray bytes = value.toLatin1();
    if (bytes.size() > LYRICS3_MAX_FIELD_SIZE) return ID3V1LIBRARY_ERROR;
    // The ID is padded or cut to exactly three bytes because LoadLyricsTag steps through the
    // fields by fixed widths.
    block += frame->ID.toLatin1().leftJustified(3, ' ', true) + Digits(int(bytes.size()), 5) + bytes;
  }
  if (block.size() > LYRICS3_MAX_BLOCK_SIZE) return ID3V1LIBRARY_ERROR;
  // The size is taken before the digits and end marker are added, as the reader expects. With the
  // IND field alone it is 11 + 8 + 3 = 22, written as "000022".
  block += Digits(int(block.size()), 6) + kLyricsEnd;
  // The old block goes only after the limits have passed, so a text that is too long leaves the
  // stream untouched.
  if (old > 0 && !TagStream.SetSize(TagStream.Size() - old)) return ID3V1LIBRARY_ERROR;
  TagStream.SetPosition(TagStream.Size());
  return TagStream.WriteBuffer(block) ? ID3V1LIBRARY_SUCCESS : ID3V1LIBRARY_ERROR;
}

int TID3v1Tag::SaveToFile(const QString& FileName, bool WriteLyricsTag) {
  auto file = OpenDenyWriters(FileName, QIODevice::ReadWrite);
  if (!file) return ID3V1LIBRARY_ERROR_OPENING_FILE;
  // The new end of the file is built in memory, then written in one
  // checked step; the audio before it is never rewritten.
  const int64_t base = std::max<int64_t>(0, file->Size() - kTailWindow);
  file->SetPosition(base);
  TMemoryStream tail(file->ReadBytes(file->Size() - base));
  if (tail.Size() != file->Size() - base) return ID3V1LIBRARY_ERROR_READING_FILE;
  // Without this step a block already in the file stays, since SaveToStream touches just the
  // trailer.
  if (WriteLyricsTag) {
    // With the old trailer gone, the lyrics block goes to the end and SaveToStream appends the new
    // trailer behind it. A file that had no trailer is no obstacle, so the result is not examined.
    CutTrailer(tail);
    if (LyricsTagSaveToStream(tail) != ID3V1LIBRARY_SUCCESS) return ID3V1LIBRARY_ERROR;
  }
  const int result = SaveToStream(tail);
  if (result != ID3V1LIBRARY_SUCCESS) return result;
  // The edits so far went to the copy in memory, so the returns above leave the file's bytes as
  // they were.
  if (!ReplaceTail(*file, base, tail.Data())) return ID3V1LIBRARY_ERROR_WRITING_FILE;
  this->FileName = FileName;
  return ID3V1LIBRARY_SUCCESS;
}

int RemoveID3v1TagFromFile(const QString& FileName) {
  if (!QFileInfo::exists(FileName)) return ID3V1LIBRARY_ERROR;
  auto file = OpenDenyWriters(FileName, QIODevice::ReadWrite);
  if (!file) return ID3V1LIBRARY_ERROR_OPENING_FILE;
  // Shortens the file in place, taking an intact Lyrics3 block along with the trailer.
  return CutTrailer(*file);
}

// ---------------------------------------------------------------- lyrics fields

TID3LyricsFrame* TID3v1Tag::AddLyricsFrame(const QString& ID) {
  // The tag owns the frame. The returned pointer survives further additions, because the vector
  // moves only the owning pointers, and ends with the frame's deletion or Clear.
  LyricsFrames.push_back(std::make_unique<TID3LyricsFrame>());
  LyricsFrames.back()->ID = ID;
  return LyricsFrames.back().get();
}

bool TID3v1Tag::DeleteLyricsFrame(int Index) {
  if (Index < 0 || Index >= static_cast<int>(LyricsFrames.size())) return false;
  LyricsFrames.erase(LyricsFrames.begin() + Index);
  return true;
}

TID3LyricsFrame* TID3v1Tag::FindLyricsFrame(const QString& ID) const {
  for (const auto& frame : LyricsFrames)
    if (frame->ID == ID) return frame.get();
  return nullptr;
}

QString TID3v1Tag::GetLyrics() const {
  // Searches from the back, so the last of several LYR frames supplies the text.
  for (auto it = LyricsFrames.rbegin(); it != LyricsFrames.rend(); ++it)
    if ((*it)->ID == QLatin1String("LYR")) return (*it)->Data;
  return QString();
}

void TID3v1Tag::SetLyrics(const QString& Text) {
  for (size_t i = 0; i < LyricsFrames.size(); ++i) {
    if (LyricsFrames[i]->ID != QLatin1String("LYR")) continue;
    // An empty text removes the frame instead of blanking it. The return below ends the loop
    // before it goes on with shifted indexes.
    if (Text.isEmpty()) DeleteLyricsFrame(static_cast<int>(i));
    else LyricsFrames[i]->Data = Text;
    return;
  }
  if (!Text.isEmpty()) AddLyricsFrame(QStringLiteral("LYR"))->Data = Text;
}

bool TID3v1Tag::Assign(const TID3v1Tag& Source) {
  Clear();
  FileName = Source.FileName;
  Loaded = Source.Loaded;
  Revision1 = Source.Revision1;
  Title = Source.Title;
  Artist = Source.Artist;
  Album = Source.Album;
  Year = Source.Year;
  Comment = Source.Comment;
  Track = Source.Track;
  TrackString = Source.TrackString;
  Genre = Source.Genre;
  // The byte and its name travel together, so the copy writes the same genre byte as the source
  // would.
  FLoadedGenreIndex = Source.FLoadedGenreIndex;
  FLoadedGenre = Source.FLoadedGenre;
  // The frames are uniquely owned, so the copy builds its own and shares none with Source.
  for (const auto& frame : Source.LyricsFrames) AddLyricsFrame(frame->ID)->Data = frame->Data;
  LyricsHasTimeStamp = Source.LyricsHasTimeStamp;
  InhibitTracksForRandomSelection = Source.InhibitTracksForRandomSelection;
  return true;
}
