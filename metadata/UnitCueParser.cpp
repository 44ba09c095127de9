#include "metadata/UnitCueParser.h"

#include "platform/core/AnsiCodec.h"
#include "platform/core/TextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>

namespace {
// Far beyond any real sheet; a bigger file is not read.
constexpr qint64 kMaxSheetBytes = 16 * 1024 * 1024;

const QString kUnkown = QStringLiteral("Unkown");

// A value is cut here: names and titles are never near this long, and every
// track entry carries its artist and album.
QString CutField(QString s) {
  if (s.size() <= kMaxCueFieldLength) return s;
  s.truncate(kMaxCueFieldLength);
  if (s.back().isHighSurrogate()) s.chop(1);
  return s;
}

QString OrUnkown(const QString& s) { return s.isEmpty() ? kUnkown : s; }

QString DropLeadingQuote(const QString& s) { return s.startsWith(QLatin1Char('"')) ? s.mid(1) : s; }

QString DropTrailingQuote(const QString& s) { return s.endsWith(QLatin1Char('"')) ? s.chopped(1) : s; }
}  // namespace

TCueSplitter::TCueSplitter(const QString& CueSheetPath) : FCueSheetPath(CueSheetPath) {
  QFile file(CueSheetPath);
  if (!QFileInfo(CueSheetPath).isFile() || !file.open(QIODevice::ReadOnly)) {
    FErrorMsg = cueFileMissing;
    return;
  }
  if (file.size() > kMaxSheetBytes) return;  // no lines: error 2 on parsing
  FCueFile = DecodeLines(file.readAll());
}

TCueSplitter::TCueSplitter(const QString& CueSheetPath, const QByteArray& Sheet)
    : FCueFile(DecodeLines(Sheet)), FCueSheetPath(CueSheetPath) {}

QStringList TCueSplitter::DecodeLines(const QByteArray& Sheet) {
  QString text = DecodeTextFile(Sheet);
  // Lines end at CR LF, LF or CR; trimmed lines that stay empty are skipped.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = Trim(raw);
    if (!line.isEmpty()) lines.append(line);
  }
  return lines;
}

bool TCueSplitter::StartsWithKeyword(const QString& Line, const QString& Keyword) {
  if (Line.size() < Keyword.size()) return false;
  for (qsizetype i = 0; i < Keyword.size(); ++i) {
    QChar c = Line[i];
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    if (c != Keyword[i]) return false;
  }
  return true;
}

QString TCueSplitter::ExtractFileValue(const QString& Line) {
  QString value = DropLeadingQuote(Trim(Line.mid(4)));
  const qsizetype quote = value.indexOf(QLatin1Char('"'));
  if (quote >= 0) value.truncate(quote);  // the file type after the closing quote goes
  return CutField(Trim(value));
}

QString TCueSplitter::ExtractTitleValue(const QString& Line) {
  QString value = DropLeadingQuote(Trim(Line.mid(5)));
  const qsizetype quote = value.indexOf(QLatin1Char('"'));
  if (quote >= 0) value.truncate(quote);
  return OrUnkown(CutField(Trim(value)));
}

QString TCueSplitter::ExtractPerformerValue(const QString& Line) {
  return OrUnkown(CutField(Trim(DropTrailingQuote(DropLeadingQuote(Trim(Line.mid(9)))))));
}

QString TCueSplitter::ExtractIndexTime(const QString& Line) {
  const QString value = Trim(DropTrailingQuote(DropLeadingQuote(Trim(Line.mid(5)))));
  return Trim(value.mid(3));  // the index number and its space
}

bool TCueSplitter::IsAudioTrackLine(const QString& Line) {
  const QStringList parts = Line.split(QLatin1Char(' '));
  return parts.size() >= 3 && parts[0] == QLatin1String("TRACK") && parts[2] == QLatin1String("AUDIO");
}

int32_t TCueSplitter::CueTimeToMs(const QString& Time, bool* Ok) {
  if (Ok) *Ok = true;
  if (Time.isEmpty()) return 0;
  const QStringList parts = Time.split(QLatin1Char(':'));
  if (parts.size() != 3) return 0;
  int64_t m = 0, s = 0, f = 0;
  if (!TryStrToInt64(parts[0], m) || !TryStrToInt64(parts[1], s) || !TryStrToInt64(parts[2], f)) {
    if (Ok) *Ok = false;
    return 0;
  }
  // Huge parts would overflow even 64 bits; any of them is past 24 days.
  constexpr int64_t kLimit = int64_t(1) << 40;
  if (m > kLimit || m < -kLimit || s > kLimit || s < -kLimit || f > kLimit || f < -kLimit)
    return m < 0 || s < 0 || f < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  // f * 1000 / 75 = f * 40 / 3, never a half: plain rounding to nearest.
  const int64_t frames = f * 40;
  const int64_t frameMs = frames >= 0 ? (frames + 1) / 3 : -((-frames + 1) / 3);
  const int64_t ms = m * 60000 + s * 1000 + frameMs;
  if (ms > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (ms < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(ms);
}

QString TCueSplitter::MakeFileNameSafe(const QString& Text) {
  QString safe = Text;
  for (const QChar c : QStringLiteral("<>:\"/\\|?*")) safe.remove(c);
  return safe.isEmpty() ? QStringLiteral("Unknown") : safe;
}

TExtraComments TCueSplitter::ParseRemLine(const QString& Line) {
  const QString rest = Trim(Line.mid(3));
  const qsizetype space = rest.indexOf(QLatin1Char(' '));
  TExtraComments comment;
  comment.CommentName = CutField(Trim(space < 0 ? rest : rest.left(space)));
  if (space >= 0) comment.CommentValue = CutField(DropTrailingQuote(DropLeadingQuote(Trim(rest.mid(space + 1)))));
  return comment;
}

bool TCueSplitter::ParseTrackLine(const QString& Line, TCueTrackTagInfo& Tags, TCueTrackDurationInfo& Times) const {
  bool ok = true;
  if (StartsWithKeyword(Line, QStringLiteral("TITLE")))
    Tags.Title = ExtractTitleValue(Line);
  else if (StartsWithKeyword(Line, QStringLiteral("PERFORMER")))
    Tags.Artist = ExtractPerformerValue(Line);
  else if (StartsWithKeyword(Line, QStringLiteral("INDEX")))
    Times.StartPos = CueTimeToMs(ExtractIndexTime(Line), &ok);
  return ok;
}

void TCueSplitter::CompleteTrackTags(TCueTrackTagInfo& Tags, TCueTrackTagInfo& Last) const {
  if (Tags.Title.isEmpty()) Tags.Title = kUnkown;
  if (Tags.Artist.isEmpty()) Tags.Artist = FCueInfo.Performer;
  Tags.Album = OrUnkown(FCueInfo.Title);
  // Neighbouring tracks mostly share artist and album: the safe names are
  // made once for each new text, so the work stays linear in the sheet.
  auto safe = [](const QString& text, const QString& lastText, const QString& lastSafe) {
    return !lastSafe.isNull() && text == lastText ? lastSafe : MakeFileNameSafe(text);
  };
  Tags.TitleForFileName = safe(Tags.Title, Last.Title, Last.TitleForFileName);
  Tags.ArtistForFileName = safe(Tags.Artist, Last.Artist, Last.ArtistForFileName);
  Tags.AlbumForFileName = safe(Tags.Album, Last.Album, Last.AlbumForFileName);
  Last = Tags;
}

void TCueSplitter::ParseCueSheet() {
  if (FCueFile.isEmpty()) {
    FErrorMsg = cueNoLines;
    return;
  }
  const int32_t count = int32_t(FCueFile.size());
  bool performerSeen = false, fileSeen = false, titleSeen = false, trackSeen = false;
  int32_t end = count - 1;  // the last line of the last track parsed
  for (int32_t i = 0; i < count; ++i) {
    const QString& line = FCueFile[i];
    if (StartsWithKeyword(line, QStringLiteral("REM"))) FCueInfo.ExtraComments.push_back(ParseRemLine(line));
    if (!performerSeen && StartsWithKeyword(line, QStringLiteral("PERFORMER"))) {
      FCueInfo.Performer = ExtractPerformerValue(line);
      performerSeen = true;
    }
    if (!fileSeen && StartsWithKeyword(line, QStringLiteral("FILE"))) {
      FCueInfo.SongFileName = ExtractFileValue(line);
      fileSeen = true;
    }
    // Only a TITLE ahead of every track names the disc; a track's own
    // title must not swallow that track.
    if (StartsWithKeyword(line, QStringLiteral("TRACK"))) trackSeen = true;
    if (!titleSeen && !trackSeen && StartsWithKeyword(line, QStringLiteral("TITLE"))) {
      FCueInfo.Title = ExtractTitleValue(line);
      titleSeen = true;
    }
    // One track past the cut is kept for the end of the last one.
    if (StartsWithKeyword(line, QStringLiteral("TRACK")) && IsAudioTrackLine(line)) {
      if (FTrackStartIndexes.size() > size_t(kMaxCueTracks)) {
        if (!FTracksCut) end = i;
        FTracksCut = true;
        continue;
      }
      FTrackStartIndexes.push_back(i);
    }
  }

  // One working record for all tracks: a track without its own TITLE,
  // PERFORMER or INDEX keeps the previous track's value.
  TCueTrackInfo work;
  TCueTrackTagInfo last;
  const size_t tracks = FTrackStartIndexes.size();
  for (size_t k = 0; k < tracks; ++k) {
    const int32_t first = FTrackStartIndexes[k];
    const int32_t lastLine = k + 1 < tracks ? FTrackStartIndexes[k + 1] : end;
    for (int32_t i = first; i <= lastLine; ++i) {
      if (!ParseTrackLine(FCueFile[i], work.CueTrackTagInfo, work.CueTrackDurationInfo)) {
        FCueTrackInfos.clear();
        FErrorMsg = cueBadTime;
        return;
      }
    }
    CompleteTrackTags(work.CueTrackTagInfo, last);
    FCueTrackInfos.push_back(work);
  }

  for (size_t i = 0; i < FCueTrackInfos.size(); ++i) {
    TCueTrackDurationInfo& times = FCueTrackInfos[i].CueTrackDurationInfo;
    times.EndPos = i + 1 < FCueTrackInfos.size() ? FCueTrackInfos[i + 1].CueTrackDurationInfo.StartPos : FFileDuration;
    times.Duration = int32_t(std::clamp<int64_t>(int64_t(times.EndPos) - times.StartPos,
                                                 std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  }
  if (FCueTrackInfos.size() > size_t(kMaxCueTracks)) {
    FCueTrackInfos.resize(size_t(kMaxCueTracks));
    FTrackStartIndexes.resize(size_t(kMaxCueTracks));
    FTracksCut = true;
  }
  if (FErrorMsg == cueNoError && FCueTrackInfos.empty()) FErrorMsg = cueNoTrack;
}

QString TCueSplitter::SongFileName() {
  if (FCueFile.isEmpty()) {
    FErrorMsg = cueNoLines;
    return QString();
  }
  for (const QString& line : FCueFile) {
    if (!StartsWithKeyword(line, QStringLiteral("FILE"))) continue;
    QString name = ExtractFileValue(line);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));  // sheets written on Windows
    // A full path names the file wherever the sheet lies.
    if (name.startsWith(QLatin1Char('/'))) return name;
    return QFileInfo(FCueSheetPath).absolutePath() + QLatin1Char('/') + name;
  }
  return QString();
}
