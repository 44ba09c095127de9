#pragma once
// Fixtures made once per test program by the real encoders, and the outside
// checks (mutagen, ogginfo, opusinfo, flac, metaflac, ffmpeg) that judge what
// our writers wrote.

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(" | ").toStdString() << ']'; }

namespace oggflac {

struct TRunResult {
  int ExitCode = -1;
  QByteArray Out;
  QByteArray Err;
};
TRunResult Run(const QString& program, const QStringList& args);
// Our mutagen helper script with a command and its arguments.
TRunResult Mutagen(const QStringList& args);

// The path of a fixture, made on first use:
//   sine.wav (2 s stereo), cover.png (16x16), noise.png (about 25 KB),
//   tags.opus, tags.ogg, tags.flac, tags.oga (title, artist, album, cover),
//   bigcomment.ogg (comment and setup spread over pages), pic2.opus and
//   pic3.opus (comment packet on two and on three or more pages),
//   theora.ogv (Theora with Vorbis), zero.flac (sample count 0),
//   silence10.flac (10 s, 441,000 samples).
QString Fixture(const QString& name);
// A fresh copy of a fixture in dir, writable.
QString CopyFixture(const QString& name, const QString& dir, const QString& as = QString());

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);

// MD5 of the decoded audio (ffmpeg), the proof that the audio is untouched.
QByteArray DecodedAudioMd5(const QString& path);
// Empty when every page, written again by mutagen (which computes its own
// checksum), gives the same bytes, and the page numbers of each stream run
// from 0 without a gap; else what is wrong.
QString OggPageProblems(const QString& path);
QStringList OggPageProblems(const QStringList& paths);  // one answer per path
// The sizes of the first four packets of the first stream, one list per path.
QList<QList<int>> OggPacketSizes(const QStringList& paths);
// mutagen's view: {"vendor", "comments": [[name, value]...], "pictures":
// [{"type", "mime", "desc", "width", "height", "depth", "colors", "size", "md5"}]}.
QJsonObject MutagenTags(const QString& path);
// An ID3v2 tag (version 2.<version>) around body, as some programs put
// before an Ogg or FLAC stream.
inline QByteArray ID3v2Tag(const QByteArray& body, char version = 3) {
  QByteArray h = QByteArray("ID3", 3) + version + QByteArray(2, '\0');
  for (int shift : {21, 14, 7, 0}) h += char((body.size() >> shift) & 0x7F);
  return h + body;
}
// The comments of MutagenTags as "NAME=value".
inline QStringList MutagenComments(const QJsonObject& m) {
  QStringList out;
  for (const auto& c : m["comments"].toArray())
    out << c.toArray()[0].toString().toUpper() + "=" + c.toArray()[1].toString();
  return out;
}
// A picture's fields that a FLAC and an Ogg tag both hold, as mutagen gave
// them (p, one of MutagenTags' "pictures").
template <class TInfo>
void ExpectPictureAsMutagen(const TInfo& info, const QByteArray& data, const QJsonObject& p) {
  EXPECT_EQ(info.PictureType, uint32_t(p["type"].toInt()));
  EXPECT_EQ(info.MIMEType, p["mime"].toString());
  EXPECT_EQ(info.Description, p["desc"].toString());
  EXPECT_EQ(info.Width, uint32_t(p["width"].toInt()));
  EXPECT_EQ(info.Height, uint32_t(p["height"].toInt()));
  EXPECT_EQ(info.ColorDepth, uint32_t(p["depth"].toInt()));
  EXPECT_EQ(info.SizeOfPictureData, uint32_t(p["size"].toInt()));
  EXPECT_EQ(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex(), p["md5"].toString());
}
// Mutagen({"oggflac", path}): {"declared": NumberOfHeaderPackets, "counted":
// header packets after the first, "pictures", "pages": as OggPageProblems}.
// ogginfo (or opusinfo for .opus) finds no error and no warning.
QString OggInfoProblems(const QString& path);
// flac -t passes (audio MD5 of STREAMINFO checked when present).
bool FlacTestPasses(const QString& path);
// metaflac --list without the picture data: block types, lengths, flags.
QString MetaflacBlocks(const QString& path);

}  // namespace oggflac
