// "Save playlist" and "Load playlist": the exchange formats byte for byte,
// and the commands on the real window with real files and MediaInfo.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "player/UnitDialogs.h"
#include "player/UnitPlaylistExchange.h"
#include "platform/core/SafeFile.h"

#include <QAction>
#include <QDir>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
const QByteArray kBom("\xEF\xBB\xBF");

std::unique_ptr<TPlayItem> Entry(const QString& path, const QString& title) {
  auto e = std::make_unique<TPlayItem>();
  e->FullFileName = path;
  e->Artist = "Ärtist";
  e->Album = "Album";
  e->Title = title;
  e->DurationStr = "00:03:01.250";
  e->Bitrate = "320 kb/s";
  e->Channels = "2 channels";
  e->Codec = "MPEG-1 Audio layer 3";
  e->SampleRate = "44100";
  e->PlayCount = 7;
  e->Stars = 3;
  return e;
}

// Answers the dialogs; an empty answer cancels.
struct TDialogs {
  QStringList Answer;
  std::vector<TDialogRequest> Asked;
  TDialogs() {
    SetDialogHandler([this](const TDialogRequest& r) {
      Asked.push_back(r);
      return Answer;
    });
  }
  ~TDialogs() { SetDialogHandler(nullptr); }
};

void Trigger(TMainFormFixture& f, const char* action) {
  QAction* a = f.Find<QAction>(action);
  ASSERT_NE(a, nullptr) << action;
  a->trigger();
}

QStringList Paths(const TMainForm& form) {
  QStringList out;
  for (const auto& e : *form.SelectedPlaylist()) out << e->FullFileName;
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
  for (const char* t : {"One", "Two", "Thrëe"}) form.SelectedPlaylist()->push_back(Entry(QString("/m/%1.mp3").arg(t), t));
  form.RefreshTrackViews();

  const QByteArray line2 = "|\xC3\x84rtist|Album|Two|00:03:01.250|320 kb/s|2 channels|MPEG-1 Audio layer 3|44100\r\n";
  const struct {
    const char* chosen;
    const char* filter;
    const char* written;
    QByteArray bytes;
  } cases[] = {
      {"list.txt", "2", "list.m3u", "/m/One.mp3\r\n/m/Two.mp3\r\n/m/Thr\xEB" "e.mp3\r\n"},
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
  EXPECT_FALSE(QFileInfo::exists(out + "/list.txt"));
  EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);  // no temporary file left

  // An existing list is replaced whole, or not at all when the write fails.
  {
    FileFault::TScopedFault fault(FileFault::Op::Rename, 1);
    dialogs.Answer = {out + "/list.m3u", "3"};
    form.SelectedPlaylist()->pop_back();
    Trigger(f, "s3");
  }
  EXPECT_EQ(FileBytes(out + "/list.m3u8"), cases[1].bytes);
  EXPECT_TRUE(f.LogLines().join('\n').contains("Couldn't save playlist " + out + "/list.m3u8"));
  EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);

  form.SelectedPlaylist()->clear();
  form.RefreshTrackViews();
  dialogs.Answer = {out + "/list.ppf"};
  Trigger(f, "LoadPlaylist1");
  EXPECT_EQ(dialogs.Asked.back().Kind, TDialogKind::OpenFile);
  EXPECT_EQ(dialogs.Asked.back().Filter, QString("Supported|*.m3u;*.m3u8;*.ppf"));
  ASSERT_EQ(form.SelectedPlaylist()->size(), 3u);
  EXPECT_EQ(form.PlayListItems->ItemCount(), 3);
  const TPlayItem& three = *form.SelectedPlaylist()->at(2);
  EXPECT_EQ(three.FullFileName, QString("/m/Thrëe.mp3"));  // taken as stored: the file does not exist
  EXPECT_EQ(three.Title, QString("Thrëe"));
  EXPECT_EQ(three.Codec, QString("MPEG-1 Audio layer 3"));
  EXPECT_EQ(three.PlayCount, 0);
  EXPECT_EQ(three.Stars, 0);
}

TEST(ExchangeCommands, LoadM3UFromAnotherToolAddsExistingFilesOnly) {
  TDialogs dialogs;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString root = f.Install().Root();
  const QString song = root + "/Mëdia/Song.flac";
  CopyFile(MediaFolder() + "/Song.flac", song);
  CopyFile(MediaFolder() + "/tone.mp3", root + "/lists/tone.mp3");
  // Written by the shell: an extended header, info lines, an empty line, a
  // path relative to the list (not resolved), a missing file, LF endings.
  const QString m3u8 = root + "/lists/shell.m3u8";
  QProcess sh;
  sh.start("/bin/sh", {"-c", "printf '#EXTM3U\\n#EXTINF:1,Song\\n%s\\n\\ntone.mp3\\n/none/x.mp3\\n' \"$1\" > \"$2\"", "sh",
                       song, m3u8});
  ASSERT_TRUE(sh.waitForFinished());
  ASSERT_EQ(sh.exitCode(), 0);
  // The same song in a Windows-1252 list without a mark, CR LF.
  const QString ansi = root + "/lists/ansi.M3U";
  sh.start("/bin/sh", {"-c", "printf '%s\\r\\n' \"$1\" | iconv -f UTF-8 -t WINDOWS-1252 > \"$2\"", "sh", song, ansi});
  ASSERT_TRUE(sh.waitForFinished());
  ASSERT_EQ(sh.exitCode(), 0);

  const struct {
    QString list;
    QStringList added;
  } cases[] = {{m3u8, {song}}, {ansi, {song}}, {root + "/lists/missing.m3u", {}}, {root + "/lists/tone.mp3", {}}, {QString(), {}}};
  for (const auto& c : cases) {
    form.SelectedPlaylist()->clear();
    form.RefreshTrackViews();
    dialogs.Answer = c.list.isEmpty() ? QStringList() : QStringList{c.list};
    Trigger(f, "L1");
    EXPECT_EQ(Paths(form), c.added) << c.list.toStdString();
    EXPECT_EQ(form.PlayListItems->ItemCount(), int(c.added.size()));
    EXPECT_TRUE(form.PlaylistListPanel->isEnabled());
    EXPECT_TRUE(form.ShortcutPanel->isEnabled());
  }
  form.SelectedPlaylist()->clear();
  dialogs.Answer = {m3u8};
  Trigger(f, "L1");
  ASSERT_EQ(form.SelectedPlaylist()->size(), 1u);
  const TPlayItem& e = *form.SelectedPlaylist()->at(0);
  EXPECT_EQ(e.Title, QString("Song"));
  EXPECT_EQ(e.Codec, QString("FLAC"));
  EXPECT_EQ(e.DurationStr, MediaInfoCommand(song, "%Duration/String3%"));
}
