// The tag reader's FLAC and Ogg slots on the encoders' files.
#include "containers/FlacTagLibrary.h"
#include "containers/OggVorbisAndOpusTagLibrary.h"
#include "metadata/UnitTagReader.h"
#include "test_oggflac_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace oggflac;

namespace {
// An ID3v2.3 tag with one TIT2 frame.
QByteArray ID3v2Title(const QByteArray& title) {
  const QByteArray body = '\0' + title;
  const QByteArray frame = "TIT2" + QByteArray(1, '\0') + QByteArray(1, '\0') + QByteArray(1, '\0') +
                           char(body.size()) + QByteArray(2, '\0') + body;
  return ID3v2Tag(frame);
}

// Counts the opens of one file, as the kernel reports them.
class TOpenCounter {
 public:
  explicit TOpenCounter(const QString& path) : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Closes too: the kernel folds an event into an unread one just like it.
    if (FFd >= 0) FWatch = inotify_add_watch(FFd, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE);
  }
  ~TOpenCounter() {
    if (FFd >= 0) ::close(FFd);
  }
  bool Watching() const { return FWatch >= 0; }
  // The opens since the last call.
  int Take() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(FFd, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->mask & IN_OPEN) ++opens;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    return opens;
  }

 private:
  int FFd;
  int FWatch = -1;
};

const QStringList kMoreNames{"ALBUMARTIST", "GENRE", "TRACKNUMBER", "COMMENT", "COMPOSER", "YEAR"};
}  // namespace

TEST(TagReaderOggFlac, TitleArtistAlbumAndCover) {
  struct TCase {
    const char* Name;
    const char* Prefix;
    bool Cover;
  };
  const TCase cases[] = {{"tags.flac", "Flac", true}, {"tags.oga", "OggFlac", true},
                         {"tags.opus", "Opus", true}, {"tags.ogg", "Ogg", false}};
  const QByteArray png = ReadAll(Fixture("cover.png"));
  TTagReader reader;
  for (const TCase& c : cases) {
    const auto item = reader.ReadTags(Fixture(c.Name));
    EXPECT_EQ(item->Title(), QString(c.Prefix) + " Title") << c.Name;
    EXPECT_EQ(item->Artist(), QString(c.Prefix) + " Artist") << c.Name;
    EXPECT_EQ(item->Album(), QString(c.Prefix) + " Album") << c.Name;
    reader.ReadArtwork(Fixture(c.Name));
    EXPECT_EQ(reader.PicType(), c.Cover ? TCoverArtType::png : TCoverArtType::none) << c.Name;
    EXPECT_EQ(reader.PicStream().Data(), c.Cover ? png : QByteArray()) << c.Name;
    EXPECT_EQ(reader.PicStream().Position(), 0);
  }
}

TEST(TagReaderOggFlac, FullerEntryAndListing) {
  QTemporaryDir dir;
  const QString flac = CopyFixture("tags.flac", dir.path()), opus = CopyFixture("tags.opus", dir.path());
  TFlacTag f;
  ASSERT_EQ(f.LoadFromFile(flac), 0);
  TOpusTag o;
  ASSERT_EQ(o.LoadFromFile(opus), 0);
  o.DeleteFrameByName("COMMENT");
  for (const QString& name : kMoreNames) {
    f.AddTextTag(name, "f " + name);
    o.AddTextFrame(name, "o " + name);
  }
  f.AddTextTag("REPLAYGAIN_TRACK_GAIN", "-3 dB");
  o.AddTextFrame("replaygain_album_gain", "-2 dB");
  ASSERT_EQ(f.SaveToFile(flac), 0);
  ASSERT_EQ(o.SaveToFile(opus), 0);
  TTagReader reader;
  for (const auto& [path, prefix, type] : {std::tuple(flac, QString("f "), 3), std::tuple(opus, QString("o "), 7)}) {
    const auto item = reader.ReadTagsForWendrakeList(path);
    const QStringList got{item->AlbumArtist(), item->Genre(),    item->Track(),
                          item->Comment(),     item->Composer(), item->Date()};
    QStringList want;
    for (const QString& name : kMoreNames) want << prefix + name;
    EXPECT_EQ(got, want);
    QStringList listed;
    for (const auto& t : reader.ReadTags2(path)) {
      listed << t->Tag;
      EXPECT_FALSE(t->Edited);
    }
    EXPECT_EQ(reader.TagType(), type);
    EXPECT_TRUE(listed.contains("TITLE"));
    EXPECT_TRUE(listed.contains("YEAR"));
    EXPECT_FALSE(listed.join(' ').contains("REPLAY", Qt::CaseInsensitive));
    EXPECT_FALSE(listed.contains("METADATA_BLOCK_PICTURE"));
  }
}

TEST(TagReaderOggFlac, ChainOrderAndPictureKinds) {
  QTemporaryDir dir;
  // A FLAC file behind an ID3v2 tag is read through ID3v2 alone.
  const QString tagged = dir.filePath("tagged.flac");
  WriteAll(tagged, ID3v2Title("V2 title") + ReadAll(Fixture("tags.flac")));
  TTagReader reader;
  EXPECT_EQ(reader.ReadTags(tagged)->Title(), "V2 title");
  EXPECT_EQ(reader.ReadTags(tagged)->Artist(), "");
  // A picture of a MIME type the player does not know: bytes, kind none.
  const QString gif = CopyFixture("tags.flac", dir.path(), "gif.flac");
  TFlacTag f;
  ASSERT_EQ(f.LoadFromFile(gif), 0);
  TFlacTagCoverArtInfo info;
  ASSERT_TRUE(f.GetCoverArtInfo(0, info));
  info.MIMEType = "image/gif";
  TMemoryStream picture(ReadAll(Fixture("cover.png")));
  ASSERT_TRUE(f.SetCoverArt(0, &picture, info));
  ASSERT_EQ(f.SaveToFile(gif), 0);
  reader.ReadArtwork(gif);
  EXPECT_EQ(reader.PicType(), TCoverArtType::none);
  EXPECT_EQ(reader.PicStream().Data(), picture.Data());
  // Not FLAC or Ogg at all: empty entry.
  const QString text = dir.filePath("text.ogg");
  WriteAll(text, "not audio");
  EXPECT_EQ(reader.ReadTags(text)->Title(), "");
}

// The probes before the winning format share one open of the file, and the
// cover after the tags takes none.
TEST(TagReaderOggFlac, OneOpenForTagsAndCover) {
  QTemporaryDir dir;
  TTagReader reader;
  for (const char* name : {"tags.flac", "tags.oga", "tags.opus", "tags.ogg"}) {
    const QString path = CopyFixture(name, dir.path());
    TOpenCounter opens(path);
    ASSERT_TRUE(opens.Watching()) << name;
    EXPECT_FALSE(reader.ReadTags(path)->Title().isEmpty()) << name;
    reader.ReadArtwork(path);
    EXPECT_EQ(opens.Take(), 1) << name;
  }
}
