// Adding files: the dialog, folders, drops, re-scan and the removal of
// missing files, on real files read by the real MediaInfo.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "ProgramFolder.h"
#include "RunningProgram.h"
#include "player/UnitDialogs.h"
#include "player/UnitLog.h"
#include "player/UnitPlaylistFiles.h"
#include "player/UnitMusicPlayer.h"
#include "platform/ui/AppInstances.h"
#include "platform/ui/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Answers the file and folder dialogs and the message boxes.
struct TAnswers {
  // The same list answers each dialog. It is read when a dialog asks, not when the handler is set,
  // so a test can assign it again between two commands.
  QStringList Files;
  // Requests are kept in the order they came, so a test can tell how many questions a command
  // asked and what they said.
  std::vector<TMessageBoxRequest> Boxes;
  // The handlers hold a pointer to this object, so it must stay where it is while they are set.
  // The tests declare it before the fixture: locals are destroyed in reverse order, so the form is
  // gone before its answers are.
  TAnswers() {
    SetDialogHandler([this](const TDialogRequest&) { return Files; });
    SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      Boxes.push_back(r);
      return TMsgResult::Yes;
    });
  }
  // Without this the handlers would outlive the object they point to, and a dialog in a later test
  // would call into freed memory.
  ~TAnswers() {
    SetDialogHandler(nullptr);
    SetMessageBoxHandler(nullptr);
  }
};

// Reads the list in memory, in row order. What reached the disk is checked with SavedEntries.
QStringList Paths(const TMainForm& form) {
  QStringList out;
  for (const auto& e : *form.Playlists().Selected()) out << e->FullFileName();
  return out;
}

// Parses the playlist file afresh rather than looking at the form's list, so it shows whether a
// command has saved. The queue has to be parsed along with the rows and is dropped here.
TPlayItemList SavedEntries(const TMainForm& form) {
  TPlayItemList items;
  TQueueList queue;
  ParsePlaylistFile(FileBytes(form.Playlists().SelectedFile()->PlaylistFile), items, queue);
  return items;
}

// The entry gets a path and nothing else, and the disk is not looked at. It therefore serves for
// files that do exist too, as rows whose values are still to be read.
std::unique_ptr<TPlayItem> Missing(const QString& path) {
  auto e = std::make_unique<TPlayItem>();
  e->SetFullFileName(path);
  return e;
}

// count rows <root>/<folder>/<i>.mp3 at the end of the form's list, tone.mp3
// standing under the names present(i) picks (linked there where link is
// set); the paths that exist.
QStringList AppendRows(TMainFormFixture& f, const QString& folder, int count, const std::function<bool(int)>& present,
                       bool link = false) {
  const QString tone = MediaFolder() + "/tone.mp3";
  const QString dir = f.Install().Root() + "/" + folder;
  QDir().mkpath(dir);
  // Rows go straight into the list, past the add command, and no view is told. Callers run
  // RefreshTrackViews before they start a command on them.
  TPlayItemList& list = *f.Form().Playlists().Selected();
  QStringList made;
  for (int i = 0; i < count; ++i) {
    const QString path = dir + QString("/%1.mp3").arg(i);
    if (present(i)) {
      // A link stands in for a copy where thousands of present files are wanted. A failed link is
      // only recorded as a failure here, so the caller has to check for it.
      if (link) {
        EXPECT_TRUE(QFile::link(tone, path)) << path.toStdString();
      } else {
        CopyFile(tone, path);
      }
      // Collected in row order, so the result can be compared directly with the list once the
      // missing rows are gone.
      made << path;
    }
    list.push_back(Missing(path));
  }
  return made;
}
}  // namespace

TEST(AddFiles, DialogFilesBecomeEntriesWithMediaInfoValues) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString media = MediaFolder();
  const QString bar = f.Install().Root() + "/odd|name.mp3";
  CopyFile(media + "/tone.mp3", bar);
  const QString cue = f.Install().Root() + "/album.cue";
  // A FILE line with no TRACK after it. Song.flac lies in the media folder and not beside this
  // sheet.
  WriteBytes(cue, "FILE \"Song.flac\" WAVE\r\n");
  // Two files that can be added stand among three that cannot, so the command has to go on after
  // each refusal. The missing one leaves neither a row nor a log line; the other two are logged.
  answers.Files = {media + "/Song.flac", media + "/missing.flac", bar, cue, media + "/alac.m4a"};
  form.findChild<QAction*>("A3")->trigger();

  // Fatal on a mismatch, because the lines below index rows 0 and 1.
  ASSERT_EQ(Paths(form), (QStringList{media + "/Song.flac", media + "/alac.m4a"}));
  const TPlayItem& song = *form.Playlists().Selected()->at(0);
  // The title is the file name without its extension, and artist and album get a fixed filler
  // text.
  EXPECT_EQ(song.Title(), QString("Song"));
  EXPECT_EQ(song.Artist(), QString("unkown"));
  EXPECT_EQ(song.Album(), QString("unkown"));
  const QString flac = media + "/Song.flac";
  // The expected texts come from running mediainfo on the same file, so they follow the installed
  // version instead of being fixed here.
  EXPECT_EQ(song.DurationStr(), MediaInfoCommand(flac, "%Duration/String3%"));
  EXPECT_EQ(song.Bitrate(), MediaInfoCommand(flac, "%BitRate/String%"));
  EXPECT_EQ(song.Channels(), MediaInfoCommand(flac, "%Channel(s)/String%"));
  EXPECT_EQ(song.Codec(), QString("FLAC"));
  EXPECT_EQ(song.SampleRate(), QString("44100"));
  EXPECT_EQ(song.PlayCount, 0);
  // MediaInfo calls ALAC "Lossless"; the entry shows the format instead.
  EXPECT_EQ(MediaInfoCommand(media + "/alac.m4a", "%Codec/String%"), QString("Lossless"));
  EXPECT_EQ(form.Playlists().Selected()->at(1)->Codec(), QString("ALAC"));

  const QStringList log = f.LogLines();
  ASSERT_EQ(log.size(), 2);
  // The name as it is, though the playlist cannot store it.
  EXPECT_EQ(log[0], "Couldn't add " + bar + " because its name holds a character a playlist cannot store (|, CR or LF).");
  // Its audio file is not beside it: no FILE line found a track to add.
  EXPECT_EQ(log[1], "Error with cue " + cue + ". Error code: 3");

  EXPECT_EQ(form.PlayListItems->rowCount(), 2);
  EXPECT_EQ(form.PlayListItems->index(0, 5).data().toString(), QString("44100 Hz"));
  // After an add command the text has no spaces around the slash. After a drop, a re-scan, a
  // removal or a load it reads "2 files / Default".
  EXPECT_EQ(form.StatusPanel0->text(), QString("2 files/Default"));
  EXPECT_EQ(form.Adding().LastDir(), media);
  // True means that no add is running. The hand-over test waits on the same flag to know that the
  // form is idle.
  EXPECT_TRUE(form.Adding().StopAddFiles());
  EXPECT_FALSE(form.ProgressPanel->isVisible());
  EXPECT_TRUE(form.PlaylistListPanel->isEnabled());
  EXPECT_TRUE(form.ShortcutPanel->isEnabled());
  EXPECT_EQ(SavedEntries(form).size(), 2u);

  // Re-scan takes the codec as MediaInfo gives it and keeps the counters.
  form.Playlists().Selected()->at(1)->PlayCount = 4;
  // Set to values other than zero, so a re-scan that built the entry anew would show.
  form.Playlists().Selected()->at(1)->Stars = 2;
  form.findChild<QAction*>("R1")->trigger();
  EXPECT_EQ(form.Playlists().Selected()->at(1)->Codec(), QString("Lossless"));
  EXPECT_EQ(form.Playlists().Selected()->at(1)->PlayCount, 4);
  EXPECT_EQ(form.Playlists().Selected()->at(1)->Stars, 2);
  EXPECT_EQ(form.Playlists().Selected()->at(1)->FullFileName(), media + "/alac.m4a");
}

TEST(AddFiles, CueSheetsBecomeOneEntryPerTrack) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString dir = f.Install().Root() + "/cue";
  const QString audio = dir + "/Live Set.mp3";
  CopyFile(MediaFolder() + "/long.mp3", audio);
  const QString album = dir + "/album.cue";
  // Index times are minutes, seconds and frames, with 75 frames to the second. Track 3 at 00:20:37
  // starts at 20 s plus 37/75 s, which is 20493 ms. Track 2 has an INDEX 00 at 9 s as well, but
  // INDEX 01 at 10 s is its start and also the end of track 1.
  WriteBytes(album,
             "PERFORMER \"Band\"\r\nTITLE \"Live\"\r\nFILE \"Live Set.mp3\" MP3\r\n"
             "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    INDEX 01 00:00:00\r\n"
             "  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n    PERFORMER \"Guest\"\r\n    INDEX 00 00:09:00\r\n"
             "    INDEX 01 00:10:00\r\n"
             "  TRACK 03 AUDIO\r\n    TITLE \"Three\"\r\n    INDEX 01 00:20:37\r\n");
  const QString orphan = dir + "/orphan.cue";
  WriteBytes(orphan, "FILE \"gone.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  const QString broken = dir + "/broken.cue";
  // The seconds field "1x" is not a number, which gives error code 4. The audio file does exist,
  // so nothing else can be the cause.
  WriteBytes(broken, "FILE \"Live Set.mp3\" MP3\nTRACK 01 AUDIO\nINDEX 01 00:1x:00\n");
  // A broken sheet is logged and the command goes on to the next file.
  answers.Files = {orphan, broken, album};
  form.findChild<QAction*>("A3")->trigger();

  const TPlayItemList& list = *form.Playlists().Selected();
  ASSERT_EQ(list.size(), 3u);
  // The third track names no performer of its own and is expected to carry on with Guest from the
  // track before, not to go back to the sheet's Band.
  const struct {
    const char* Title;
    const char* Artist;
    int32_t Start;
  } expected[] = {{"One", "Band", 0}, {"Two", "Guest", 10000}, {"Three", "Guest", 20493}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i]->FullFileName(), audio);
    EXPECT_EQ(list[i]->Title(), QString(expected[i].Title));
    EXPECT_EQ(list[i]->Artist(), QString(expected[i].Artist));
    EXPECT_EQ(list[i]->Album(), QString("Live"));
    // The text stays at zero for a track of a sheet. Its length is held in the numeric Duration
    // instead.
    EXPECT_EQ(list[i]->DurationStr(), QString("00:00:00.000"));
    EXPECT_EQ(list[i]->StartPos, expected[i].Start);
    // For the second track this is 20493 - 10000 = 10493 ms.
    EXPECT_EQ(list[i]->Duration, list[i]->EndPos - list[i]->StartPos);
    EXPECT_EQ(list[i]->Codec(), MediaInfoCommand(audio, "%Codec/String%"));
  }
  EXPECT_EQ(list[0]->EndPos, 10000);
  EXPECT_EQ(list[1]->EndPos, 20493);
  // The last track ends at the file's length, as the mediainfo command sees it.
  EXPECT_EQ(QString::number(list[2]->EndPos), MediaInfoCommand(audio, "%Duration%").section('.', 0, 0));
  // The lines follow the order of the chosen files, orphan before broken, and the good sheet adds
  // no line. An audio file that is absent is reported by its own path, a sheet that cannot be
  // parsed by the sheet's path.
  EXPECT_EQ(f.LogLines(), (QStringList{"Couldn't add " + dir + "/gone.wav because file indicated in cue sheet "
                                       "doesn't exist: " + dir + "/gone.wav",
                                       "Error with cue " + broken + ". Error code: 4"}));
  EXPECT_EQ(SavedEntries(form).size(), 3u);
}

// A sheet reads as its writer wrote it: UTF-8 without a mark, as most Linux
// tools write it, or Windows-1252, as older Windows tools did.
TEST(AddFiles, ACueSheetReadsInTheEncodingItWasWrittenIn) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString dir = f.Install().Root() + "/cue";
  CopyFile(MediaFolder() + "/long.mp3", dir + "/set.mp3");
  // The dash and the umlaut exist in both encodings, while the Cyrillic and Chinese characters
  // below exist in UTF-8 alone. A reader that took every sheet for Windows-1252 would garble all
  // of them.
  const QString dash = QString::fromUtf8("Intro \u2013 \u00DCberture"), third = QString::fromUtf8("\u0422\u0440\u0435\u0442\u044C\u044F");
  const QString tokyo = QString::fromUtf8("\u6771\u4EAC"), cafe = QString::fromUtf8("Caf\u00E9 M\u00FCller");
  // toUtf8 puts no byte order mark in front, so the encoding has to be found from the bytes
  // themselves.
  WriteBytes(dir + "/utf8.cue", (QString("PERFORMER \"%1\"\r\nTITLE \"%2\"\r\nFILE \"set.mp3\" MP3\r\n"
                                         "  TRACK 01 AUDIO\r\n    TITLE \"%3\"\r\n    INDEX 01 00:00:00\r\n"
                                         "  TRACK 02 AUDIO\r\n    TITLE \"%4\"\r\n    INDEX 01 00:10:00\r\n")
                                     .arg(cafe, tokyo, dash, third))
                                    .toUtf8());
  // The bytes E9, FC, 96 and DC are é, ü, the en dash and Ü in Windows-1252, and in this order
  // they are not valid UTF-8. The literal is split after \xDC because the b and e that follow are
  // hex digits and would be read as part of the escape.
  WriteBytes(dir + "/ansi.cue", "PERFORMER \"Caf\xE9 M\xFCller\"\r\nTITLE \"Old\"\r\nFILE \"set.mp3\" MP3\r\n"
                                "  TRACK 01 AUDIO\r\n    TITLE \"Intro \x96 \xDC" "berture\"\r\n    INDEX 01 00:00:00\r\n");
  answers.Files = {dir + "/utf8.cue", dir + "/ansi.cue"};
  form.findChild<QAction*>("A3")->trigger();
  // Rows 0 and 2 expect the same title and artist although their sheets hold different bytes for
  // them. Only the album tells the two sheets apart.
  const struct {
    QString Title, Artist, Album;
  } expected[] = {{dash, cafe, tokyo}, {third, cafe, tokyo}, {dash, cafe, "Old"}};
  const TPlayItemList& list = *form.Playlists().Selected();
  ASSERT_EQ(list.size(), 3u);
  // Read back from disk, so the characters must survive the playlist file as well as the sheet.
  const TPlayItemList saved = SavedEntries(form);
  ASSERT_EQ(saved.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    for (const TPlayItemList* rows : {&list, &saved}) {
      EXPECT_EQ(rows->at(i)->Title(), expected[i].Title);
      EXPECT_EQ(rows->at(i)->Artist(), expected[i].Artist);
      EXPECT_EQ(rows->at(i)->Album(), expected[i].Album);
    }
    // The first three columns are joined and searched as one text, so this check does not depend
    // on which column holds which value.
    QStringList shown;
    for (int column = 0; column < 3; ++column) shown << form.PlayListItems->index(i, column).data().toString();
    for (const QString& text : {expected[i].Title, expected[i].Artist, expected[i].Album})
      EXPECT_TRUE(shown.join('|').contains(text)) << shown.join('|').toStdString();
  }
  // Row 1 is the one with Cyrillic and Chinese text. The window title and the playback label both
  // put title, album and artist in that order.
  form.StartRow(1);
  EXPECT_EQ(form.windowTitle(), third + " - " + tokyo + " - " + cafe + " [Velvanne]");
  EXPECT_EQ(form.Playback().Titles().FTitleLabel, third + " - " + tokyo + " - " + cafe);
}

TEST(AddFiles, RescanKeepsWhatACueSheetGaveAndSaves) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString dir = f.Install().Root() + "/cue";
  const QString audio = dir + "/Live Set.mp3";
  CopyFile(MediaFolder() + "/long.mp3", audio);
  QByteArray sheet = "PERFORMER \"Band\"\r\nTITLE \"Live\"\r\nFILE \"Live Set.mp3\" MP3\r\n";
  const QStringList titles{"One", "Two", "Three", "Four", "Five"};
  // The tracks start at 0, 2, 4, 6 and 8 seconds. One digit is enough for each, which the fixed
  // "00:0" in the format relies on.
  for (int i = 0; i < 5; ++i)
    sheet += QString("  TRACK 0%1 AUDIO\r\n    TITLE \"%2\"\r\n    INDEX 01 00:0%3:00\r\n")
                 .arg(i + 1)
                 .arg(titles[i])
                 .arg(i * 2)
                 .toUtf8();
  WriteBytes(dir + "/album.cue", sheet);
  // A row that belongs to no sheet, to show that the re-scan tells the two kinds apart within one
  // list.
  const QString plain = dir + "/tone.mp3";
  CopyFile(MediaFolder() + "/tone.mp3", plain);
  answers.Files = {dir + "/album.cue", plain};
  form.findChild<QAction*>("A3")->trigger();
  TPlayItemList& list = *form.Playlists().Selected();
  ASSERT_EQ(list.size(), 6u);
  // Wrong on purpose: if the re-scan left this row alone, the old values would still be there.
  list[5]->SetTitle("old");
  list[5]->SetCodec("old");
  // Used on the rows in memory and on those read from disk. An ASSERT inside a lambda leaves only
  // the lambda, so the test itself goes on after a wrong size.
  const auto check = [&](const TPlayItemList& rows) {
    ASSERT_EQ(rows.size(), 6u);
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i]->Title(), titles[i]);
      EXPECT_EQ(rows[i]->Artist(), QString("Band"));
      EXPECT_EQ(rows[i]->Album(), QString("Live"));
      EXPECT_EQ(rows[i]->DurationStr(), QString("00:00:00.000"));
      EXPECT_EQ(rows[i]->Codec(), MediaInfoCommand(audio, "%Codec/String%"));
    }
    // A file of its own takes what its file gives.
    EXPECT_EQ(rows[5]->Title(), QString("tone"));
    EXPECT_EQ(rows[5]->Codec(), MediaInfoCommand(plain, "%Codec/String%"));
  };
  form.findChild<QAction*>("R1")->trigger();
  check(list);
  // Saved when it ends, not at the next save.
  check(SavedEntries(form));
  // Read back from the file, the track times are gone: the rows are still
  // known as the sheet's.
  for (auto& e : list) e->StartPos = e->EndPos = e->Duration = 0;
  list[5]->SetTitle("old");
  // With start, end and length all zero, the row no longer shows by its times that it is a track.
  // Treating it as a plain file would replace "One" with the name of the audio file.
  form.findChild<QAction*>("R1")->trigger();
  check(list);
}

TEST(AddFiles, TagsGiveTitleArtistAndAlbumInAStorableForm) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  answers.Files = {MediaFolder() + "/tagged.mp3", MediaFolder() + "/bars.mp3"};
  form.findChild<QAction*>("A3")->trigger();
  ASSERT_EQ(form.Playlists().SelectedCount(), 2);
  const TPlayItem& tagged = *form.Playlists().Selected()->at(0);
  EXPECT_EQ(tagged.Title(), QString("Tagged Title"));
  EXPECT_EQ(tagged.Artist(), QString("Tag Artist"));
  EXPECT_EQ(tagged.Album(), QString("Tag Album"));
  EXPECT_EQ(tagged.Codec(), MediaInfoCommand(MediaFolder() + "/tagged.mp3", "%Codec/String%"));
  const TPlayItem& bars = *form.Playlists().Selected()->at(1);
  // A playlist cannot store a bar or a line break, so the title must be free of them when it
  // enters the list. The saved copy is compared below and has to read the same.
  EXPECT_EQ(bars.Title(), QString("A B"));
  EXPECT_EQ(bars.Artist(), QString("X Y"));
  EXPECT_EQ(bars.Album(), QString("Padded"));
  const TPlayItemList saved = SavedEntries(form);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1]->Title(), QString("A B"));
  // A field other than the texts reads back right too, so the titles have not upset the rest of
  // the saved row.
  EXPECT_EQ(saved[1]->SampleRate(), QString("44100"));
}

TEST(AddFiles, AbortStopsBeforeTheNextFileAndKeepsWhatWasAdded) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  // The same file five times: duplicates are not merged, so an add that was not aborted would give
  // five rows.
  for (int i = 0; i < 5; ++i) answers.Files << MediaFolder() + "/tone.mp3";
  // The model can also report changes while no add is running, so the button is pressed only while
  // the progress panel is up.
  auto abort = [&] {
    if (form.ProgressPanel->isVisible()) form.AbortBtn->click();
  };
  // The first row comes as a reset, the later ones as insertions.
  QObject::connect(form.PlayListItems, &QAbstractItemModel::modelReset, &form, abort);
  QObject::connect(form.PlayListItems, &QAbstractItemModel::rowsInserted, &form, abort);
  // The command returns when the add has ended. The abort therefore has to come from inside it,
  // through the model's signals.
  form.findChild<QAction*>("A3")->trigger();
  // The click comes while the first row is being announced. That row stays, and the second file is
  // not begun.
  EXPECT_EQ(form.Playlists().SelectedCount(), 1);
  EXPECT_EQ(SavedEntries(form).size(), 1u);
  EXPECT_TRUE(form.Adding().StopAddFiles());
}

TEST(AddFiles, FolderOfAThousandFiles) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString root = f.Install().Root() + "/library";
  const QString tone = MediaFolder() + "/tone.mp3";
  QStringList expected;
  // Ten folders of a hundred, in name order; upper-case extensions count.
  for (int d = 0; d < 10; ++d)
    for (int i = 0; i < 100; ++i) {
      // The number is padded to three digits, so name order is also number order. Each tenth file
      // gets the upper-case extension: 7 gives t007.mp3 and 10 gives t010.MP3.
      const QString path = QString("%1/d%2/t%3.%4").arg(root).arg(d).arg(i, 3, 10, QChar('0')).arg(i % 10 ? "mp3" : "MP3");
      CopyFile(tone, path);
      expected << path;
    }
  // The name sorts after t099.mp3 in the last folder, so it must come out as the last row.
  CopyFile(MediaFolder() + "/alac.m4a", root + "/d9/zz.m4a");
  expected << root + "/d9/zz.m4a";
  // Not in the expected list: a file that is not audio is passed over.
  WriteBytes(root + "/d0/cover.jpg", "not audio");
  // Followed, it would lead back into the same folders and list their files again under longer
  // paths. The expected list has each file once.
  QFile::link(root, root + "/d5/loop");  // a link back to the top
  answers.Files = {root};
  form.findChild<QAction*>("A4")->trigger();

  EXPECT_EQ(Paths(form), expected);
  EXPECT_EQ(form.PlayListItems->rowCount(), 1001);
  EXPECT_EQ(form.StatusPanel0->text(), QString("1001 files/Default"));
  EXPECT_EQ(form.Adding().LastDir(), root);
  EXPECT_EQ(SavedEntries(form).size(), 1001u);
}

TEST(AddFiles, DropAddsFilesFirstThenFolders) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString media = MediaFolder();
  const QString folder = f.Install().Root() + "/dropped";
  CopyFile(media + "/tone.mp3", folder + "/a.mp3");
  CopyFile(media + "/alac.m4a", folder + "/b.m4a");
  // A dropped ".m4a" file is taken, as the same file in a folder is.
  QMimeData data;
  // The folder comes first in the drop but last in the result. The web address is not a local file
  // and gives no row, so four rows are expected: two files and the two in the folder.
  data.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(media + "/alac.m4a"),
                QUrl::fromLocalFile(media + "/Song.flac"), QUrl("https://example.org/x.mp3")});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Straight to the window: the application passes drops on only during a
  // real drag.
  static_cast<QObject&>(form).event(&drop);
  EXPECT_TRUE(drop.isAccepted());
  // Both conditions are needed, since the fourth row can be in the list while the add is still
  // finishing.
  ASSERT_TRUE(WaitFor([&] { return form.Playlists().SelectedCount() == 4 && !form.ProgressPanel->isVisible(); }))
      << form.Playlists().SelectedCount() << " " << Paths(form).join(",").toStdString();
  EXPECT_EQ(Paths(form),
            (QStringList{media + "/alac.m4a", media + "/Song.flac", folder + "/a.mp3", folder + "/b.m4a"}));
  // Rows 0 and 3 are the same audio, once dropped as a file and once found in the folder, so both
  // ways must read the same codec.
  EXPECT_EQ(form.Playlists().Selected()->at(0)->Codec(), form.Playlists().Selected()->at(3)->Codec());
  EXPECT_EQ(form.StatusPanel0->text(), QString("4 files / Default"));
  EXPECT_TRUE(form.Adding().StopAddFiles());
}

TEST(AddFiles, TheFileDialogOffersM4aAndM4b) {
  // Keeps each request for its filter and answers with no file, so nothing is added.
  std::vector<TDialogRequest> asked;
  SetDialogHandler([&](const TDialogRequest& r) {
    asked.push_back(r);
    return QStringList();
  });
  TMainFormFixture f;
  f.Form().A3Click();
  // Taken away before the first ASSERT, which could leave the test early. The handler refers to
  // the local vector and must not outlive it.
  SetDialogHandler(nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].Filter.contains("*.m4a *.m4b")) << asked[0].Filter.toStdString();
}

namespace {
// Three songs, a cover and a text, as `velvanne *` in an album folder gives them.
QStringList AlbumFolderArguments(const QString& album) {
  QStringList args;
  for (const char* name : {"1.mp3", "2.mp3", "3.mp3"}) {
    CopyFile(MediaFolder() + "/long.mp3", album + "/" + name);  // still playing when looked at
    args << album + "/" + name;
  }
  // A real picture and not just a name, so it is a well-formed file that still has to be refused.
  QImage cover(8, 8, QImage::Format_RGB32);
  cover.fill(Qt::red);
  cover.save(album + "/cover.jpg", "JPEG");
  WriteBytes(album + "/notes.txt", "liner notes\n");
  // The two others come after the songs. The caller relies on this when it takes the first three
  // arguments as the expected rows.
  return args << album + "/cover.jpg" << album + "/notes.txt";
}
}  // namespace

TEST(AddFiles, TheCommandLineTakesOnlyWhatAddFolderWould) {
  TTestInstall install;
  const QString album = install.Root() + "/album";
  const QStringList args = AlbumFolderArguments(album);
  const QStringList songs = args.mid(0, 3);
  // First the program itself, started as a process of its own with the files on its command line.
  TRunningProgram p(install.Program(), install.Environment(), args, {}, 5000);
  ASSERT_TRUE(p.Started());
  // The program is ended only after it has reported the save. Stopped earlier, it might leave a
  // playlist file without the rows.
  ASSERT_TRUE(p.WaitForLine("command-line files added and saved", 30000)) << p.Err().toStdString();
  ASSERT_GE(p.Terminate(10000), 0);
  const QString profile = install.Config() + "/Velvanne/";
  TPlayItemList items;
  TQueueList queue;
  ParsePlaylistFile(FileBytes(profile + "/playlist.dat"), items, queue);
  QStringList saved;
  for (const auto& e : items) saved << e->FullFileName();
  EXPECT_EQ(saved, songs);

  // A hand-over of the same: the others are logged, and the last song plays.
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  // Now the same arguments go to a form in this process, where the log and the playback state can
  // be looked at.
  form.Adding().RunAddLoop(AlbumFolderArguments(f.Install().Root() + "/album"), true);
  const QString other = f.Install().Root() + "/album";
  EXPECT_EQ(Paths(form), (QStringList{other + "/1.mp3", other + "/2.mp3", other + "/3.mp3"}));
  // The last song that was accepted plays, although two refused files follow it in the arguments.
  EXPECT_EQ(form.Playback().NowPlaying().CurrentItemInfo().FullFileName, other + "/3.mp3");
  for (const char* name : {"/cover.jpg", "/notes.txt"})
    EXPECT_TRUE(f.LogLines().contains("Couldn't add " + other + name + " because it is not a supported audio file."))
        << f.LogLines().join("\n").toStdString();
}

TEST(AddFiles, RescanStopsWhenItsPlaylistChanges) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  for (int i = 0; i < 6; ++i) answers.Files << MediaFolder() + "/tone.mp3";
  form.findChild<QAction*>("A3")->trigger();
  // Marks the rows: one that the re-scan has reached reads "tone" again, the others still "old".
  for (auto& e : *form.Playlists().Selected()) e->SetTitle("old");
  // The new playlist's name is asked for through the same dialog handler, so the list of files
  // serves as the answer here.
  answers.Files = {"Other"};
  form.AddPlaylistBtn->click();
  // Goes back to the first playlist, whose rows are to be re-scanned. The new one stays at index 1
  // for the second part.
  SelectListRow(form.PlaylistView, 0);
  form.PlaylistViewClick();

  // The rows go while the re-scan runs: it stops without touching them.
  int ticks = 0;
  QTimer shrink;
  QObject::connect(&shrink, &QTimer::timeout, &form, [&] {
    // A zero timer fires whenever the re-scan lets events through. By the second tick the first
    // row has been read, and then the other five are destroyed under the running loop.
    if (++ticks == 2) {
      form.Playlists().Selected()->resize(1);
      form.TrackList().RefreshTrackViews();
    }
  });
  shrink.start(0);
  form.R1Click();
  shrink.stop();
  ASSERT_EQ(form.Playlists().SelectedCount(), 1);
  // The row left over had been re-scanned before the list was cut.
  EXPECT_EQ(form.Playlists().Selected()->at(0)->Title(), QString("tone"));

  // Another playlist chosen meanwhile: the rest of the old one is left.
  for (int i = 0; i < 5; ++i) form.Playlists().Selected()->push_back(Missing(MediaFolder() + "/tone.mp3"));
  for (auto& e : *form.Playlists().Selected()) e->SetTitle("old");
  // Runs at the first chance the re-scan gives to events, so the playlist changes while most rows
  // are still to be read.
  QTimer::singleShot(0, &form, [&] {
    SelectListRow(form.PlaylistView, 1);
    form.PlaylistViewClick();
  });
  form.R1Click();
  EXPECT_EQ(form.Playlists().SelectedIndex(), 1);
  // Only the last row is looked at, since how many were read before the change is not fixed. If
  // the re-scan had gone on, this row would read "tone".
  EXPECT_EQ(form.Playlists().Lists()[0]->at(5)->Title(), QString("old"));

  // The window closes meanwhile: the re-scan ends there.
  SelectListRow(form.PlaylistView, 0);
  form.PlaylistViewClick();
  // The close also comes from inside the running re-scan, which then has to return with the window
  // hidden.
  QTimer::singleShot(0, &form, [&] { form.close(); });
  form.R1Click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Playlists().Lists()[0]->at(5)->Title(), QString("old"));
}

TEST(AddFiles, RemoveFilesThatDontExist) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TPlayItemList& list = *form.Playlists().Selected();
  // Rows 0 to 6, with the files of rows 2 and 5 missing. The queue set below names both of them as
  // well as three rows that stay.
  AppendRows(f, "r", 7, [](int i) { return i != 2 && i != 5; });
  *form.Playlists().SelectedQueue() = {6, 2, 3, 5, 0};
  // Row 4 exists and has one missing row before it, so its index has to become 3.
  form.Playlists().SelectedFile()->CurrentItemIndex = 4;
  form.TrackList().RefreshTrackViews();
  // Taken as texts before the removal, because afterwards the old row numbers mean other files.
  const QString six = list[6]->FullFileName(), three = list[3]->FullFileName(), zero = list[0]->FullFileName();
  form.findChild<QAction*>("R7")->trigger();

  // The command asks once before it removes anything, and the handler answers Yes.
  ASSERT_EQ(answers.Boxes.size(), 1u);
  EXPECT_EQ(answers.Boxes[0].Caption, QString("Question"));
  ASSERT_EQ(list.size(), 5u);
  const QStringList log = f.LogLines();
  ASSERT_EQ(log.size(), 4);
  EXPECT_EQ(log[0], QString("Starting to remove files that no longer exist from Default"));
  // Row 5 goes before row 2. Removing from the end leaves the numbers of the rows still to be
  // looked at unchanged.
  EXPECT_EQ(log[1], "Deleted " + f.Install().Root() + "/r/5.mp3");
  EXPECT_EQ(log[2], "Deleted " + f.Install().Root() + "/r/2.mp3");
  EXPECT_EQ(log[3], QString("Deleted 2 items."));
  // Every queue entry and the current row still name the same files.
  const TQueueList& queue = *form.Playlists().SelectedQueue();
  // From {6, 2, 3, 5, 0} the entries 2 and 5 are dropped. The others move down by the number of
  // removed rows before them: 6 becomes 4, 3 becomes 2 and 0 stays. Their order in the queue is
  // kept.
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(list[queue[0]]->FullFileName(), six);
  EXPECT_EQ(list[queue[1]]->FullFileName(), three);
  EXPECT_EQ(list[queue[2]]->FullFileName(), zero);
  EXPECT_EQ(list[form.Playlists().SelectedFile()->CurrentItemIndex]->FullFileName(), f.Install().Root() + "/r/4.mp3");
  EXPECT_EQ(form.PlayListItems->rowCount(), 5);
  EXPECT_EQ(form.QueueListItems->rowCount(), 3);
  EXPECT_EQ(SavedEntries(form).size(), 5u);
  // The window and the log's Esc key must be usable again when the removal is over.
  EXPECT_TRUE(form.Panels().MainWindowEnabled());
  EXPECT_TRUE(LogForm->ESCCanClose);
}

namespace {
// What the progress panel and the track list showed while a loop ran.
struct TLoopWatch : QObject {
  TMainForm& Form;
  QStringList Labels;
  int Paints = 0;
  QTimer Beat;
  explicit TLoopWatch(TMainForm& form) : Form(form) {
    // An item view paints its rows on its viewport, so a filter on the view itself would miss
    // these paint events.
    form.PlayList->viewport()->installEventFilter(this);
    // A zero timer ticks only when the loop under test lets events through. A loop that blocked
    // the window would leave no labels at all.
    QObject::connect(&Beat, &QTimer::timeout, [this] {
      // A label is stored only when it differs from the last one, so many ticks during one step
      // give one entry.
      if (Form.ProgressPanel->isVisible() && (Labels.isEmpty() || Labels.last() != Form.ProgressLabel->text()))
        Labels << Form.ProgressLabel->text();
    });
    Beat.start(0);
  }
  // Counts and passes on: returning true would keep the event from the viewport, and nothing would
  // be painted.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && Form.ProgressPanel->isVisible()) ++Paints;
    return false;
  }
  // Every label reads "<what> n of total", n rising.
  bool LabelsCount(const QString& what, int total) const {
    // Starts below zero, so a first label that counts from 0 is accepted.
    int last = -1;
    for (const QString& label : Labels) {
      const QStringList parts = label.split(' ');
      // "Checking 300 of 10000" splits into four parts, of which the second is the count and the
      // last the total.
      if (parts.size() != 4 || parts[0] != what || parts[2] != "of" || parts[3].toInt() != total) return false;
      if (parts[1].toInt() < last) return false;
      last = parts[1].toInt();
    }
    // No label at all counts as a failure, since it means that no progress was seen.
    return !Labels.isEmpty();
  }
};
}  // namespace

TEST(AddFiles, RescanOfALargeListShowsProgressAndKeepsPainting) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TPlayItemList& list = *form.Playlists().Selected();
  // Ten files exist, those of rows 0, 1000 and so on up to 9000. The other 9990 rows point at
  // nothing.
  AppendRows(f, "big", 10000, [](int i) { return i % 1000 == 0; });
  for (const auto& e : list) e->SetTitle("old");
  form.TrackList().RefreshTrackViews();
  form.PlayList->scrollToTop();
  TLoopWatch watch(form);
  form.findChild<QAction*>("R1")->trigger();
  EXPECT_TRUE(watch.LabelsCount("Re-scanning", 10000)) << watch.Labels.join(", ").toStdString();
  EXPECT_GT(watch.Paints, 0);
  EXPECT_FALSE(form.ProgressPanel->isVisible());
  // Row 3000 exists and takes its file name, "3000", as title. Row 3001 is missing and keeps
  // "old", so a re-scan must not wipe what it cannot read. The ASSERT stops at the first wrong row
  // instead of reporting thousands.
  for (int i = 0; i < 10000; ++i)
    ASSERT_EQ(list[i]->Title(), i % 1000 == 0 ? QString::number(i) : QString("old"))
        << "row " << i;  // untagged: the name
  EXPECT_EQ(form.StatusPanel0->text(), QString("10000 files / Default"));
}

TEST(AddFiles, RemoveMissingFilesOfALargeListShowsProgressAndTheRightCount) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TPlayItemList& list = *form.Playlists().Selected();
  // Rows with odd numbers exist, 5000 of them, and every second row from 0 on has to go.
  const QStringList kept = AppendRows(f, "half", 10000, [](int i) { return i % 2 == 1; }, true);
  // AppendRows only records a link that failed. Going on without the files would make the counts
  // below meaningless.
  ASSERT_FALSE(::testing::Test::HasFailure());
  *form.Playlists().SelectedQueue() = {9999, 4, 7};
  form.TrackList().RefreshTrackViews();
  form.TrackList().UpdateFilesStatus();
  TLoopWatch watch(form);
  form.findChild<QAction*>("R7")->trigger();
  EXPECT_TRUE(watch.LabelsCount("Checking", 10000)) << watch.Labels.join(", ").toStdString();
  EXPECT_GT(watch.Paints, 0);
  EXPECT_FALSE(form.ProgressPanel->isVisible());
  QStringList paths;
  for (const auto& e : list) paths << e->FullFileName();
  EXPECT_EQ(paths, kept);
  // From {9999, 4, 7} the missing row 4 is dropped. Row 9999 has 5000 removed rows before it and
  // becomes 4999. Row 7 has 0, 2, 4 and 6 before it and becomes 3.
  EXPECT_EQ(*form.Playlists().SelectedQueue(), (TQueueList{4999, 3}));
  EXPECT_EQ(form.PlayListItems->rowCount(), 5000);
  EXPECT_EQ(form.StatusPanel0->text(), QString("5000 files / Default"));
  EXPECT_EQ(f.LogLines().last(), QString("Deleted 5000 items."));
  EXPECT_EQ(SavedEntries(form).size(), 5000u);
  EXPECT_TRUE(form.Panels().MainWindowEnabled());
}

TEST(AddFiles, RemoveFilesThatDontExistWhileTheListShrinks) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TPlayItemList& list = *form.Playlists().Selected();
  // None of the eight files exists, so the list must end up empty whichever rows are taken away by
  // the timer.
  AppendRows(f, "gone", 8, [](int) { return false; });
  form.TrackList().RefreshTrackViews();
  int ticks = 0;
  QTimer shrink;
  QObject::connect(&shrink, &QTimer::timeout, &form, [&] {
    // On the third tick six rows, or those left of them, vanish from the front without the command
    // being told. Row numbers it took earlier may then lie past the end.
    if (++ticks == 3) list.erase(list.begin(), list.begin() + 6);
  });
  shrink.start(0);
  form.findChild<QAction*>("R7")->trigger();
  shrink.stop();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(form.PlayListItems->rowCount(), 0);
  // The number is left open, because it depends on how many rows the command had removed itself
  // before the timer cut the list.
  EXPECT_TRUE(f.LogLines().last().startsWith("Deleted ")) << f.LogLines().last().toStdString();
  EXPECT_TRUE(f.LogLines().last().endsWith(" items."));
}

TEST(AddFiles, NamesThatAreNotUtf8AreNamedInTheLog) {
  // A folder search and a dropped folder: the other files are added.
  for (const char* command : {"Add Folder", "drop"}) {
    // Everything is set up anew for each way of adding, so the second pass starts with an empty
    // list and an empty log.
    TAnswers answers;
    TMainFormFixture f;
    TMainForm& form = f.Form();
    const QString folder = f.Install().Root() + "/mixed";
    CopyFile(MediaFolder() + "/tone.mp3", folder + "/a.mp3");
    // The names are put together as bytes, since a QString cannot carry these bytes through
    // unchanged.
    const QByteArray raw = QFile::encodeName(folder);
    QFile in(MediaFolder() + "/tone.mp3");
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray tone = in.readAll();
    // The bytes FF and FE do not occur in UTF-8 at all. One name ends like an audio file and the
    // other does not, and only the first is expected in the log.
    for (const QByteArray& name : {QByteArray("/b\xff.mp3"), QByteArray("/c\xfe\xfe.txt")}) {
      QFile out(QFile::decodeName(raw + name));
      // QFile cannot name these files: plain system calls.
      const int fd = ::open((raw + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, tone.constData(), size_t(tone.size())), ssize_t(tone.size()));
      ::close(fd);
    }
    // A folder with such a name is reported too, even though it is empty.
    ASSERT_EQ(::mkdir((raw + "/d\xff").constData(), 0755), 0);
    if (QString(command) == "drop") {
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(folder)});
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      static_cast<QObject&>(form).event(&drop);
      // The drop is awaited until its one good file is in the list and the progress panel has
      // gone; the menu command in the other branch has finished when trigger returns.
      ASSERT_TRUE(WaitFor([&] { return form.Playlists().SelectedCount() == 1 && !form.ProgressPanel->isVisible(); }));
    } else {
      answers.Files = {folder};
      form.findChild<QAction*>("A4")->trigger();
    }
    EXPECT_EQ(Paths(form), QStringList{folder + "/a.mp3"}) << command;
    const QString because = " because its name is not valid UTF-8.";
    // The byte that cannot be read shows as U+FFFD, the replacement character. There is no line
    // for the .txt file, and both ways of adding must give the same two lines.
    EXPECT_EQ(f.LogLines(), (QStringList{"Couldn't add " + folder + "/b\uFFFD.mp3" + because,
                                          "Couldn't add " + folder + "/d\uFFFD" + because}))
        << command;
  }
}

TEST(AddFiles, ProgressCountsAndRowsAppearWhileAdding) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  // Enough files that the add spans many of the sampler's ticks: an MP3's
  // values are read from its headers in well under a millisecond.
  constexpr int kFiles = 4000;
  for (int i = 0; i < kFiles; ++i) answers.Files << MediaFolder() + "/tagged.mp3";
  QStringList texts;
  std::vector<int> rows;
  QElapsedTimer gap;
  qint64 longestGap = 0;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, &form, [&] {
    // Ticks outside the add are left out, so the samples and the gaps belong to the running
    // command.
    if (!form.ProgressPanel->isVisible()) return;
    // Measures the time from one sample to the next, which grows when the add keeps the event loop
    // waiting. The result is printed at the end and not checked.
    if (gap.isValid()) longestGap = std::max(longestGap, gap.elapsed());
    gap.start();
    texts << form.ProgressCountLabel->text();
    rows.push_back(form.PlayListItems->rowCount());
  });
  sampler.start(5);
  form.findChild<QAction*>("A3")->trigger();
  sampler.stop();
  EXPECT_EQ(form.Playlists().SelectedCount(), kFiles);
  ASSERT_FALSE(texts.isEmpty());
  // The whole text must match, as in "17 of 4000", with the total right from the first sample on.
  const QRegularExpression count(QString("^(\\d+) of %1$").arg(kFiles));
  for (const QString& t : texts) EXPECT_TRUE(count.match(t).hasMatch()) << t.toStdString();
  // The list grows while the command runs, not only at its end.
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](int r) { return r > 0 && r < kFiles; }));
  EXPECT_FALSE(form.ProgressCountLabel->isVisible());
  std::fprintf(stderr, "longest time between two timer events while adding: %lld ms\n",
               static_cast<long long>(longestGap));
}

TEST(AddFiles, TheTrackListIsToldOfRowsInBatches) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  // Files read faster than a view takes rows one at a time.
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) answers.Files << MediaFolder() + "/tagged.mp3";
  // One signal for each row would bring this to 2000. The limit below is half of that.
  int told = 0;
  const auto count = [&] { ++told; };
  // Resets are counted as well as insertions, because the first rows can arrive as a reset.
  QObject::connect(form.PlayListItems, &QAbstractItemModel::modelReset, &form, count);
  QObject::connect(form.PlayListItems, &QAbstractItemModel::rowsInserted, &form, count);
  form.findChild<QAction*>("A3")->trigger();
  EXPECT_EQ(form.Playlists().SelectedCount(), kFiles);
  EXPECT_EQ(form.PlayListItems->rowCount(), kFiles);
  // Twice between two turns of the window's messages at most; a turn comes
  // every 20 ms, or after 5 ms without a row.
  EXPECT_LT(told, kFiles / 2);
  std::fprintf(stderr, "the track list was told of %d files %d times\n", kFiles, told);
}

TEST(AddFiles, TheStatusBarCountsAfterLoadImportAndRemoval) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString media = MediaFolder();
  answers.Files = {media + "/tone.mp3", media + "/short.mp3", media + "/tagged.mp3"};
  form.findChild<QAction*>("A3")->trigger();
  ASSERT_EQ(form.Playlists().SelectedCount(), 3);
  const QString ppf = f.Install().Root() + "/saved.ppf";
  // Holds the three rows as they are now, to be imported after one of them has been deleted.
  form.Adding().SavePpfPlaylist(ppf);

  f.Reopen();
  // The form is fetched again after reopening, and the reference taken before it is not used any
  // more.
  TMainForm& again = f.Form();
  EXPECT_EQ(again.StatusPanel0->text(), QString("3 files / Default"));
  again.TrackList().SelectTrackRow(0);
  // Removes the selected row, so two of the three are left.
  again.findChild<QAction*>("D1")->trigger();
  EXPECT_EQ(again.StatusPanel0->text(), QString("2 files / Default"));
  answers.Files = {ppf};
  again.findChild<QAction*>("L1")->trigger();
  // The import adds to the list and does not replace it: the two rows left and three from the file
  // make five, although two of those files are then listed twice.
  EXPECT_EQ(again.Playlists().SelectedCount(), 5);
  EXPECT_EQ(again.StatusPanel0->text(), QString("5 files / Default"));
}

TEST(AddFiles, AHandedOverFolderIsSearchedAndAnEmptyOneLeavesPlaybackAlone) {
  TAnswers answers;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  // Takes the part of the running instance for this profile. The program started below has to find
  // it and hand its arguments over.
  TAppInstances instances("Velvanne", f.Profile());
  // True here means that no other instance holds the profile. Otherwise the programs started below
  // would not reach this form.
  ASSERT_TRUE(instances.Check({}));
  QObject::connect(&instances, &TAppInstances::CmdLineReceived, &form, &TMainForm::AppInstancesCmdLineReceived);
  const QString music = f.Install().Root() + "/music";
  const QString longMp3 = MediaFolder() + "/long.mp3";
  // Made in an order unlike the expected one. The rows must come as the folder's own file first,
  // then its subfolders by name: z.mp3, a/1.mp3, b/2.mp3.
  for (const char* name : {"z.mp3", "b/2.mp3", "a/1.mp3"}) CopyFile(longMp3, music + "/" + name);
  WriteBytes(music + "/a/notes.txt", "not audio");
  // A link back to the searched folder, which must neither trap the search nor list the songs
  // twice.
  ASSERT_TRUE(QFile::link(music, music + "/a/loop"));
  QDir().mkpath(f.Install().Root() + "/empty");
  // The folder is not bare: it holds a file, but none that can be added.
  WriteBytes(f.Install().Root() + "/empty/cover.jpg", "not audio");

  // Starts the real program with a folder, waits until it has handed it over and ended with code
  // 0, and then until the form's add is idle.
  auto handOver = [&](const QString& folder) {
    QProcess second;
    second.setProcessEnvironment(f.Install().Environment());
    second.start(f.Install().Program(), {folder});
    // The running instance answers from its event loop.
    EXPECT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(WaitFor([&] { return form.Adding().StopAddFiles() && !form.ProgressPanel->isVisible(); }, 60000));
  };
  handOver(music);
  ASSERT_EQ(Paths(form), (QStringList{music + "/z.mp3", music + "/a/1.mp3", music + "/b/2.mp3"}));
  // A hand-over that adds files starts the last row.
  ASSERT_TRUE(WaitFor([&] { return form.Playback().NowPlaying().CurrentItemInfo().FullFileName == music + "/b/2.mp3" &&
                                   form.Playback().Engine()->Position() > 0; }, 30000));
  // Noted while the last song is playing, to compare with after the second hand-over.
  const uint32_t channel = form.Playback().Engine()->Channel();
  const int64_t before = form.Playback().Engine()->Position();
  handOver(f.Install().Root() + "/empty");
  EXPECT_EQ(form.Playlists().SelectedCount(), 3);
  EXPECT_EQ(form.Playback().NowPlaying().CurrentItemInfo().FullFileName, music + "/b/2.mp3");
  // Not started again: the same source, and its position went on.
  EXPECT_EQ(form.Playback().Engine()->Channel(), channel);
  // A restart would have set the position back to the beginning. It may be equal, as the two
  // readings can fall close together.
  EXPECT_GE(form.Playback().Engine()->Position(), before);
  EXPECT_EQ(SavedEntries(form).size(), 3u);
}
