// "Save playlist" and "Load playlist": the exchange formats byte for byte,
// and the commands on the real window with real files and MediaInfo.
#include "MainFormFixture.h"
#include "player/headless/TestEntry.h"
#include "MediaFixtures.h"
#include "player/UnitDialogs.h"
#include "player/UnitPlaylistExchange.h"
#include "platform/core/SafeFile.h"

#include <QAction>
#include <QDir>
#include <QProcess>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
// The UTF-8 byte order mark. The tests expect it at the head of written ".m3u8" and ".ppf" files,
// but not of ".m3u" files.
const QByteArray kBom("\xEF\xBB\xBF");

// The artist holds a non-ASCII letter on purpose: in the saved bytes "Ä" must appear as C3 84,
// which shows the text is written as UTF-8.
std::unique_ptr<TPlayItem> Entry(const QString& path, const QString& title) {
  return TestEntry(path, title, "Ärtist", 7, 3);
}

// Answers the dialogs; an empty answer cancels.
struct TDialogs {
  // The path comes first, then, for saving, the number of the chosen filter as text, counted from
  // 1: "1" is ppf, "2" is m3u and "3" is m3u8.
  QStringList Answer;
  std::vector<TDialogRequest> Asked;
  TDialogs() {
    // The handler holds a pointer to this object, so it must stay where it is while installed. The
    // tests declare it before the fixture, so it is destroyed after the window and still answers
    // while that closes.
    SetDialogHandler([this](const TDialogRequest& r) {
      // Recorded before the answer is given, so an empty Asked proves that no dialog was
      // requested, even a cancelled one.
      Asked.push_back(r);
      return Answer;
    });
  }
  ~TDialogs() { SetDialogHandler(nullptr); }
};

// A missing action fails with its name instead of crashing on null. The fatal assertion leaves
// only this helper; the calling test goes on.
void Trigger(TMainFormFixture& f, const char* action) {
  QAction* a = f.Find<QAction>(action);
  ASSERT_NE(a, nullptr) << action;
  a->trigger();
}

// Keeps the playlist's order, so comparisons with an expected list check order as well as content.
QStringList Paths(const TMainForm& form) {
  QStringList out;
  for (const auto& e : *form.Playlists().Selected()) out << e->FullFileName();
  return out;
}
}  // namespace

TEST(ExchangeCommands, SaveEachFormatAndLoadThePpfBack) {
  TDialogs dialogs;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString out = f.Install().Root() + "/out";
  QDir().mkpath(out);
  Trigger(f, "s3");  // an empty list asks nothing
  EXPECT_TRUE(dialogs.Asked.empty());
  // These entries name files that don't exist. Saving needs only the stored values, and loading
  // the ppf later must not depend on the files either.
  for (const char* t : {"One", "Two", "Thrëe"}) form.Playlists().Selected()->push_back(Entry(QString("/m/%1.mp3").arg(t), t));
  form.TrackList().RefreshTrackViews();

  // What follows the path in the second row of the ppf: artist, album, title, duration, bit rate,
  // channels, codec and sample rate.
  const QByteArray line2 = "|\xC3\x84rtist|Album|Two|00:03:01.250|320 kb/s|2 channels|MPEG-1 Audio layer 3|44100\r\n";
  // A foreign ".txt" is replaced by the filter's extension and a bare name gets one added. The
  // literals are split after \xAB because a hex escape swallows all hex digits that follow, and
  // the "e" of "e.mp3" is one.
  const struct {
    const char* chosen;
    const char* filter;
    const char* written;
    QByteArray bytes;
  } cases[] = {
      {"list.txt", "2", "list.m3u", "/m/One.mp3\r\n/m/Two.mp3\r\n/m/Thr\xC3\xAB" "e.mp3\r\n"},
      // A typed extension of ours wins over the filter.
      {"russ.m3u", "1", "russ.m3u", "/m/One.mp3\r\n/m/Two.mp3\r\n/m/Thr\xC3\xAB" "e.mp3\r\n"},
      {"list", "3", "list.m3u8", kBom + "/m/One.mp3\r\n/m/Two.mp3\r\n/m/Thr\xC3\xAB" "e.mp3\r\n"},
      {"list.ppf", "1", "list.ppf",
       kBom + "/m/One.mp3|\xC3\x84rtist|Album|One|00:03:01.250|320 kb/s|2 channels|MPEG-1 Audio layer 3|44100\r\n" +
           "/m/Two.mp3" + line2 +
           "/m/Thr\xC3\xAB" "e.mp3|\xC3\x84rtist|Album|Thr\xC3\xAB" "e|00:03:01.250|320 kb/s|2 channels|MPEG-1 Audio layer "
           "3|44100\r\n"},
  };
  for (const auto& c : cases) {
    dialogs.Answer = {out + "/" + c.chosen, c.filter};
    Trigger(f, "SavePlaylist1");
    EXPECT_EQ(FileBytes(out + "/" + c.written), c.bytes) << c.written;
  }
  EXPECT_EQ(dialogs.Asked.back().Kind, TDialogKind::SaveFile);
  EXPECT_EQ(dialogs.Asked.back().Filter, QString("Player Playlist|*.ppf|M3U|*.m3u|M3U8|*.m3u8"));
  // The typed name must not appear beside the corrected one, and the losing filter must not leave
  // a second file.
  EXPECT_FALSE(QFileInfo::exists(out + "/list.txt"));
  EXPECT_FALSE(QFileInfo::exists(out + "/russ.ppf"));
  EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 4);  // no temporary file left

  // An existing list is replaced whole, or not at all when the write fails.
  {
    // Makes the rename fail, the step that would put the new file in place of the old one. The
    // fault ends with the block, so later file work is unaffected.
    FileFault::TScopedFault fault(FileFault::Op::Rename, 1);
    dialogs.Answer = {out + "/list", "3"};
    // One row fewer makes the new content differ from the old; otherwise an unchanged file would
    // look the same as a replaced one.
    form.Playlists().Selected()->pop_back();
    Trigger(f, "s3");
  }
  // Still the three rows of the earlier save, not the two now in the playlist.
  EXPECT_EQ(FileBytes(out + "/list.m3u8"), cases[2].bytes);
  // The message names the real target, with the extension the filter added to "list".
  EXPECT_TRUE(f.LogLines().join('\n').contains("Couldn't save playlist " + out + "/list.m3u8"));
  // The failed save must also clear away what it had written under another name, so the count
  // stays at four.
  EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 4);

  // Emptied so that the rows counted afterwards can come only from the file.
  form.Playlists().Selected()->clear();
  form.TrackList().RefreshTrackViews();
  dialogs.Answer = {out + "/list.ppf"};
  Trigger(f, "LoadPlaylist1");
  EXPECT_EQ(dialogs.Asked.back().Kind, TDialogKind::OpenFile);
  EXPECT_EQ(dialogs.Asked.back().Filter, QString("Supported|*.m3u;*.m3u8;*.ppf"));
  ASSERT_EQ(form.Playlists().Selected()->size(), 3u);
  EXPECT_EQ(form.PlayListItems->ItemCount(), 3);
  const TPlayItem& three = *form.Playlists().Selected()->at(2);
  EXPECT_EQ(three.FullFileName(), QString("/m/Thrëe.mp3"));  // taken as stored: the file does not exist
  EXPECT_EQ(three.Title(), QString("Thrëe"));
  // With no song on disk to read, the codec can only have come from the ppf line.
  EXPECT_EQ(three.Codec(), QString("MPEG-1 Audio layer 3"));
  // A ppf line has no column for play count or stars, so both start at zero after a load.
  EXPECT_EQ(three.PlayCount, 0);
  EXPECT_EQ(three.Stars, 0);
}

TEST(ExchangeCommands, LoadM3UFromAnotherToolAddsExistingFilesOnly) {
  TDialogs dialogs;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString root = f.Install().Root();
  // The "ë" makes decoding matter: a wrong guess at the list's encoding gives a path that doesn't
  // exist. It is also a letter Windows-1252 can hold, which the second list needs.
  const QString song = root + "/Mëdia/Song.flac";
  CopyFile(MediaFolder() + "/Song.flac", song);
  CopyFile(MediaFolder() + "/tone.mp3", root + "/lists/tone.mp3");
  // Written by the shell: an extended header, info lines, an empty line, a
  // path relative to the list, a missing file, LF endings.
  const QString m3u8 = root + "/lists/shell.m3u8";
  // The paths reach the script as $1 and $2, with "sh" filling $0, so they need no quoting inside
  // it.
  QProcess sh;
  sh.start("/bin/sh", {"-c", "printf '#EXTM3U\\n#EXTINF:1,Song\\n%s\\n\\ntone.mp3\\n/none/x.mp3\\n' \"$1\" > \"$2\"", "sh",
                       song, m3u8});
  ASSERT_TRUE(sh.waitForFinished());
  ASSERT_EQ(sh.exitCode(), 0);
  // The same song in a Windows-1252 list without a mark, CR LF.
  const QString ansi = root + "/lists/ansi.M3U";
  // The upper-case ".M3U" also checks that the extension is matched without regard to case.
  sh.start("/bin/sh", {"-c", "printf '%s\\r\\n' \"$1\" | iconv -f UTF-8 -t WINDOWS-1252 > \"$2\"", "sh", song, ansi});
  ASSERT_TRUE(sh.waitForFinished());
  ASSERT_EQ(sh.exitCode(), 0);

  // The last three cases add nothing: a list that doesn't exist, a song picked instead of a list,
  // and a cancelled dialog. The relative "tone.mp3" is expected under the list's own folder.
  const struct {
    QString list;
    QStringList added;
  } cases[] = {{m3u8, {song, root + "/lists/tone.mp3"}}, {ansi, {song}}, {root + "/lists/missing.m3u", {}}, {root + "/lists/tone.mp3", {}}, {QString(), {}}};
  for (const auto& c : cases) {
    form.Playlists().Selected()->clear();
    form.TrackList().RefreshTrackViews();
    dialogs.Answer = c.list.isEmpty() ? QStringList() : QStringList{c.list};
    Trigger(f, "L1");
    EXPECT_EQ(Paths(form), c.added) << c.list.toStdString();
    EXPECT_EQ(form.PlayListItems->ItemCount(), int(c.added.size()));
    // Checked after the failed and cancelled loads too, since none of them may leave the window's
    // panels disabled.
    EXPECT_TRUE(form.PlaylistListPanel->isEnabled());
    EXPECT_TRUE(form.ShortcutPanel->isEnabled());
  }
  form.Playlists().Selected()->clear();
  dialogs.Answer = {m3u8};
  Trigger(f, "L1");
  ASSERT_EQ(form.Playlists().Selected()->size(), 2u);
  const TPlayItem& e = *form.Playlists().Selected()->at(0);
  EXPECT_EQ(e.Title(), QString("Song"));
  EXPECT_EQ(e.Codec(), QString("FLAC"));
  // The list claims one second for this song, so agreement with the mediainfo command shows that
  // the duration was read from the file.
  EXPECT_EQ(e.DurationStr(), MediaInfoCommand(song, "%Duration/String3%"));
}

TEST(ExchangeCommands, M3URoundTripsKeepEveryPath) {
  TDialogs dialogs;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString root = f.Install().Root();
  const struct {
    const char* name;
    QString folder;
  } cases[] = {
      {"Latin-1", root + "/Mëdia Ñoño"},
      {"Cyrillic", root + "/Музыка"},
      {"CJK", root + "/音楽 フォルダ"},
      {"emoji", root + "/🎵 songs"},
  };
  for (const auto& c : cases) {
    form.Playlists().Selected()->clear();
    form.TrackList().RefreshTrackViews();
    // The accented file name is combined with each folder, so a path can mix scripts that no
    // single 8-bit code page covers.
    const QStringList paths = {c.folder + "/Café au lait.mp3", c.folder + "/Song.flac"};
    CopyFile(MediaFolder() + "/tone.mp3", paths[0]);
    CopyFile(MediaFolder() + "/Song.flac", paths[1]);
    // Added through the window, not pushed into the playlist, so the files have to exist by now.
    // The check below confirms the start of the round trip.
    for (const QString& p : paths) form.AddFile(p);
    ASSERT_EQ(Paths(form), paths) << c.name;

    const QString list = root + "/out/" + c.name + ".m3u";
    QDir().mkpath(root + "/out");
    dialogs.Answer = {list, "2"};
    Trigger(f, "s3");
    // UTF-8 without a mark, as other players on Linux read ".m3u".
    const QByteArray text = (paths.join("\r\n") + "\r\n").toUtf8();
    EXPECT_EQ(FileBytes(list), text) << c.name;
    // ffprobe opens the song named by the list's first line, read as UTF-8.
    const QByteArray first = FileBytes(list).split('\r').first();
    ASSERT_TRUE(QByteArrayView(first).isValidUtf8()) << c.name;
    QProcess probe;
    // An outside program judges the path: with "csv=p=0" ffprobe prints the bare format name, here
    // "mp3".
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0",
                            QString::fromUtf8(first)});
    ASSERT_TRUE(probe.waitForFinished(-1)) << c.name;
    EXPECT_EQ(probe.exitCode(), 0) << c.name << probe.readAllStandardError().toStdString();
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), QByteArray("mp3")) << c.name;

    // Without this the saved rows would still be there, and the load would prove nothing.
    form.Playlists().Selected()->clear();
    form.TrackList().RefreshTrackViews();
    dialogs.Answer = {list};
    Trigger(f, "L1");
    EXPECT_EQ(Paths(form), paths) << c.name;
  }
}

TEST(ExchangeCommands, FileUrlListsFromOtherPlayersAddEveryFile) {
  TDialogs dialogs;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString folder = f.Install().Root() + "/Музыка 音楽";
  // "#" would begin a fragment and "%" an escape in a URL, so they, like the blanks and the
  // non-Latin letters, survive only if the address is decoded exactly once.
  const QStringList songs = {folder + "/Café au lait.mp3", folder + "/Ελλάδα #1.mp3", folder + "/東京 100%.flac"};
  CopyFile(MediaFolder() + "/tone.mp3", songs[0]);
  CopyFile(MediaFolder() + "/tone.mp3", songs[1]);
  CopyFile(MediaFolder() + "/Song.flac", songs[2]);
  const QByteArray missing = "file:///nowhere/%C3%A9t%C3%A9.mp3";
  QByteArray lines = "#EXTM3U\n";
  lines += QUrl::fromLocalFile(songs[0]).toEncoded() + "\n";
  lines += "file://localhost" + QUrl::fromLocalFile(songs[1]).toEncoded().mid(7) + "\n";
  lines += QUrl::fromLocalFile(songs[2]).toEncoded() + "\n" + missing + "\n";
  // Makes sure the list really holds percent-escapes, for letters and for "%" itself; with
  // unescaped text the test would not exercise decoding.
  ASSERT_TRUE(lines.contains("%C3%A9") && lines.contains("%25")) << lines.toStdString();
  // The same bytes under both extensions must give the same rows.
  for (const char* name : {"/other.m3u", "/other.m3u8"}) {
    form.Playlists().Selected()->clear();
    form.TrackList().RefreshTrackViews();
    WriteBytes(f.Install().Root() + name, lines);
    dialogs.Answer = {f.Install().Root() + name};
    Trigger(f, "L1");
    EXPECT_EQ(Paths(form), songs) << name;
    // The log quotes the address as it stands in the list, still escaped, so the line can be found
    // there.
    EXPECT_TRUE(f.LogLines().contains("Couldn't add " + QString::fromUtf8(missing) + " from " + f.Install().Root() +
                                      name + " because it names no readable file."))
        << f.LogLines().join("\n").toStdString();
  }
}

TEST(ExchangeCommands, RelativePathsInHandWrittenListsResolveInTheListsFolder) {
  TDialogs dialogs;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString root = f.Install().Root();
  // One level below "lists", so that "../x.flac" leads to a file inside the test's folder.
  const QString lists = root + "/lists/here";
  CopyFile(MediaFolder() + "/Song.flac", root + "/lists/x.flac");
  CopyFile(MediaFolder() + "/tone.mp3", lists + "/sub/y.mp3");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.2", "-c:a", "libvorbis", lists + "/sub/z.ogg"});
  ASSERT_TRUE(ffmpeg.waitForFinished(-1));
  ASSERT_EQ(ffmpeg.exitCode(), 0);
  CopyFile(MediaFolder() + "/tagged.mp3", root + "/abs/a.mp3");
  const QStringList added = {root + "/lists/x.flac", lists + "/sub/y.mp3", lists + "/sub/z.ogg", root + "/abs/a.mp3"};
  // If the process already worked in that folder, resolving against the current directory would
  // give the same paths and hide the difference.
  ASSERT_NE(QDir::currentPath(), lists);
  // Covers a step up, a subfolder, a backslash as separator and an absolute path, which must be
  // left as it is.
  const QByteArray lines = "../x.flac\nsub/y.mp3\nsub\\z.ogg\n" + (root + "/abs/a.mp3").toUtf8() + "\n";
  // In the second form the mark stands right before "../x.flac"; left in place it would become
  // part of the first path.
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"list.m3u", lines},
      {"list.m3u8", kBom + QByteArray(lines).replace("\n", "\r\n")},
  };
  for (const auto& c : cases) {
    form.Playlists().Selected()->clear();
    form.TrackList().RefreshTrackViews();
    WriteBytes(lists + "/" + c.name, c.bytes);
    dialogs.Answer = {lists + "/" + c.name};
    Trigger(f, "L1");
    EXPECT_EQ(Paths(form), added) << c.name;
    ASSERT_EQ(form.Playlists().Selected()->size(), 4u) << c.name;
    // Row 2 is the one written with a backslash. Its codec shows that the file was found and read,
    // not just that the path looks right.
    EXPECT_EQ(form.Playlists().Selected()->at(2)->Codec(), MediaInfoCommand(lists + "/sub/z.ogg", "%Codec/String%"))
        << c.name;
  }
}
