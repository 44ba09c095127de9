// The playlist store without a window: the index and the playlist files in
// a profile folder, creating, renaming and removing playlists, the saves a
// change sets off, and the close, which saves nothing more.
#include "player/UnitPlaylistFiles.h"
#include "player/UnitPlaylistStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

namespace {
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_playliststore";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop until cond holds; false after ms (only ever a
// failure's bound).
bool WaitFor(const std::function<bool()>& cond, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

std::unique_ptr<TPlayItem> Entry(const QString& file, const QString& title) {
  auto e = std::make_unique<TPlayItem>();
  e->SetFullFileName(file);
  e->SetArtist(QStringLiteral("Artist"));
  e->SetAlbum(QStringLiteral("Album"));
  e->SetTitle(title);
  e->SetDurationStr(QStringLiteral("00:03:00.000"));
  return e;
}

const QByteArray kBom("\xEF\xBB\xBF");

// A profile folder (ending with the separator, as the window gives it) and
// what the store reported.
struct TProfile {
  TProfile() { App(); }
  QTemporaryDir Dir;
  QString Folder = Dir.path() + QLatin1Char('/');
  QStringList Errors;
  std::set<QString> Unreadable;
  TPlaylistStore::THooks Hooks() {
    return {[this](const QString& text) { Errors << text; },
            [this](const QString& path) { Unreadable.insert(path); },
            [this](const QString& path) { return Unreadable.count(path) > 0; }};
  }
  QString File(const QString& name) const { return Folder + name; }
};
}  // namespace

TEST(PlaylistStoreAlone, AFirstStartMakesTheDefaultPlaylistAndItsEmptyFile) {
  TProfile p;
  TPlaylistStore store(p.Hooks());
  store.LoadPlaylists(p.Folder);
  const QString playlist = p.Folder + "/playlist.dat";
  EXPECT_EQ(FileBytes(p.File("playlists.dat")), ("Default|" + playlist + "\r\n").toUtf8());
  ASSERT_EQ(store.Count(), 1);
  EXPECT_EQ(store.Files()[0]->Name, QString("Default"));
  EXPECT_EQ(store.SelectedIndex(), 0);
  ASSERT_NE(store.Selected(), nullptr);
  EXPECT_TRUE(store.Selected()->empty());
  EXPECT_TRUE(QFileInfo::exists(playlist));
  EXPECT_EQ(QFileInfo(playlist).size(), 0);
  store.SavePlaylists();
  EXPECT_EQ(FileBytes(playlist), kBom);
  EXPECT_TRUE(p.Errors.isEmpty()) << p.Errors.join('\n').toStdString();
}

// The lists stay parallel through additions and removals: each queue stays
// with its playlist, the selected one is the last, and every creation and
// removal counts in the generation that the row loops watch.
TEST(PlaylistStoreAlone, CreateRenameAndRemoveKeepTheListsParallel) {
  TProfile p;
  QByteArray index;
  for (int i = 0; i < 3; ++i) {
    TPlayItemList items;
    for (int k = 0; k < 3; ++k) items.push_back(Entry(QString("/p%1/%2.mp3").arg(i).arg(k), QString::number(k)));
    WriteBytes(p.File(QString("p%1.dat").arg(i)), FormatPlaylistFile(items, {i}));
    index += QString("P%1|%2/p%1.dat\r\n").arg(i).arg(p.Folder).toUtf8();
  }
  WriteBytes(p.File("playlists.dat"), index);
  TPlaylistStore store(p.Hooks());
  store.LoadPlaylists(p.Folder);
  ASSERT_EQ(store.Count(), 3);
  EXPECT_EQ(store.SelectedIndex(), 2);
  const uint64_t loaded = store.Generation();

  EXPECT_EQ(store.OfferedPlaylistName(), QString("Playlist3"));
  store.AddPlaylist("Fresh");
  ASSERT_EQ(store.Count(), 4);
  ASSERT_EQ(store.Lists().size(), 4u);
  ASSERT_EQ(store.Queues().size(), 4u);
  EXPECT_EQ(store.SelectedIndex(), 3);
  EXPECT_TRUE(store.Selected()->empty());
  EXPECT_EQ(store.Generation(), loaded + 1);
  const QString fresh = store.Files()[3]->PlaylistFile;
  EXPECT_TRUE(QFileInfo(fresh).fileName().contains(QRegularExpression("^\\{[0-9A-F-]{36}\\}\\.dat$")))
      << fresh.toStdString();
  EXPECT_TRUE(FileBytes(p.File("playlists.dat")).endsWith(("Fresh|" + fresh + "|-1\r\n").toUtf8()));
  store.SavePlaylists();
  EXPECT_EQ(FileBytes(fresh), kBom);

  EXPECT_TRUE(store.PlaylistNameTaken("P1", -1));
  EXPECT_FALSE(store.PlaylistNameTaken("P1", 1));
  store.RenamePlaylist(1, "Best Of");
  EXPECT_EQ(store.Files()[1]->Name, QString("Best Of"));
  EXPECT_TRUE(FileBytes(p.File("playlists.dat")).contains("Best Of|"));
  EXPECT_EQ(store.Generation(), loaded + 1);

  store.Select(0);
  store.RemovePlaylist(1);
  EXPECT_FALSE(QFileInfo::exists(p.File("p1.dat")));
  ASSERT_EQ(store.Count(), 3);
  EXPECT_EQ(store.SelectedIndex(), 2);
  EXPECT_EQ(store.Generation(), loaded + 2);
  EXPECT_EQ(*store.Queues()[0], (TQueueList{0}));
  EXPECT_EQ(*store.Queues()[1], (TQueueList{2}));
  EXPECT_EQ(store.Lists()[1]->at(0)->FullFileName(), QString("/p2/0.mp3"));
  EXPECT_FALSE(FileBytes(p.File("playlists.dat")).contains("Best Of"));
  // After the removal the count names a playlist that is still there.
  store.RenamePlaylist(2, "Playlist3");
  EXPECT_EQ(store.OfferedPlaylistName(), QString("Playlist4"));
  EXPECT_EQ(TPlaylistStore::StoredPlaylistName("  Jazz \t"), QString("Jazz"));
  EXPECT_TRUE(p.Errors.isEmpty()) << p.Errors.join('\n').toStdString();
}

// A change reaches its playlist's file without a save of all of them, from
// the saver's thread; the other playlists' files are left alone.
TEST(PlaylistStoreAlone, AChangeIsSavedSoonAndOnlyItsPlaylist) {
  TProfile p;
  WriteBytes(p.File("playlists.dat"), QString("A|%1/a.dat\r\nB|%1/b.dat\r\n").arg(p.Folder).toUtf8());
  WriteBytes(p.File("b.dat"), "untouched");
  TPlaylistStore store(p.Hooks(), 0);
  store.LoadPlaylists(p.Folder);
  store.Select(0);
  store.Selected()->push_back(Entry("/m/a.mp3", "A"));
  store.SelectedQueue()->push_back(0);
  const QByteArray expected = FormatPlaylistFile(*store.Selected(), *store.SelectedQueue());
  store.PlaylistChanged(store.Selected());
  EXPECT_TRUE(store.SavePending());
  ASSERT_TRUE(WaitFor([&] { return FileBytes(p.File("a.dat")) == expected; }));
  store.WaitForSaves();
  EXPECT_FALSE(store.SavePending());
  EXPECT_EQ(FileBytes(p.File("b.dat")), QByteArray("untouched"));
  // Only the files themselves are left: each save renamed its temporary file.
  EXPECT_EQ(QDir(p.Folder).entryList(QDir::Files), (QStringList{"a.dat", "b.dat", "playlists.dat"}));
}

// The window's close saves everything itself, then closes the store:
// changes after it, and changes not yet saved, write nothing, and the
// store holds no playlist any more.
TEST(PlaylistStoreAlone, NothingIsSavedAfterTheClose) {
  TProfile p;
  TPlaylistStore store(p.Hooks(), 60000);  // a change waits a minute
  store.LoadPlaylists(p.Folder);
  const QString path = store.Files()[0]->PlaylistFile;
  TPlayItemList* list = store.Selected();
  list->push_back(Entry("/m/a.mp3", "A"));
  store.SavePlaylists();
  const QByteArray saved = FileBytes(path);
  ASSERT_EQ(saved, FormatPlaylistFile(*list, {}));
  list->push_back(Entry("/m/b.mp3", "B"));
  store.PlaylistChanged(list);
  EXPECT_TRUE(store.SavePending());
  store.Close();
  EXPECT_FALSE(store.SavePending());
  EXPECT_EQ(store.Count(), 0);
  EXPECT_EQ(store.Selected(), nullptr);
  EXPECT_EQ(store.SelectedFile(), nullptr);
  store.PlaylistChanged(list);  // a caller's stale pointer: compared, never read
  EXPECT_FALSE(store.SavePending());
  PumpFor(100);
  EXPECT_EQ(FileBytes(path), saved);
}

// A save handed to the saver's thread is written whole before the store
// goes, also when the store goes at once.
TEST(PlaylistStoreAlone, ASaveUnderWayIsWrittenBeforeTheStoreGoes) {
  TProfile p;
  QString path;
  QByteArray expected;
  {
    TPlaylistStore store(p.Hooks(), 0);
    store.LoadPlaylists(p.Folder);
    path = store.Files()[0]->PlaylistFile;
    for (int i = 0; i < 20000; ++i) store.Selected()->push_back(Entry(QString("/m/%1.mp3").arg(i), "T"));
    expected = FormatPlaylistFile(*store.Selected(), {});
    store.PlaylistChanged(store.Selected());
    // The save's snapshot is taken once the caller has returned.
    ASSERT_TRUE(WaitFor([&] { return !store.SavePending(); }));
  }
  EXPECT_EQ(FileBytes(path), expected);
}

// A playlist file that was there but could not be read is never written
// over, neither by a save of all nor by a change's save.
TEST(PlaylistStoreAlone, AnUnreadableFileIsNeverWrittenOver) {
  TProfile p;
  WriteBytes(p.File("playlists.dat"), QString("A|%1/a.dat\r\n").arg(p.Folder).toUtf8());
  WriteBytes(p.File("a.dat"), "kept");
  TPlaylistStore store(p.Hooks(), 0);
  p.Unreadable.insert(QFileInfo(p.File("a.dat")).canonicalFilePath());
  store.LoadPlaylists(p.Folder);
  store.Selected()->push_back(Entry("/m/a.mp3", "A"));
  store.PlaylistChanged(store.Selected());
  ASSERT_TRUE(WaitFor([&] { return !store.SavePending(); }));
  store.WaitForSaves();
  store.SavePlaylists();
  EXPECT_EQ(FileBytes(p.File("a.dat")), QByteArray("kept"));
}

// An index that names a file outside the profile, or the file of another
// playlist, gets a new file for that playlist, is rewritten, and says so.
TEST(PlaylistStoreAlone, APlaylistNamingAFileItMayNotUseGetsItsOwn) {
  TProfile p;
  QTemporaryDir outside;
  const QString foreign = outside.path() + "/x.dat";
  WriteBytes(foreign, "foreign");
  WriteBytes(p.File("a.dat"), FormatPlaylistFile({}, {}));
  WriteBytes(p.File("playlists.dat"),
             QString("A|%1/a.dat\r\nOut|%2\r\nTwin|%1/a.dat\r\n").arg(p.Folder, foreign).toUtf8());
  TPlaylistStore store(p.Hooks());
  store.LoadPlaylists(p.Folder);
  ASSERT_EQ(store.Count(), 3);
  EXPECT_EQ(p.Errors.size(), 2) << p.Errors.join('\n').toStdString();
  EXPECT_NE(store.Files()[1]->PlaylistFile, foreign);
  EXPECT_NE(store.Files()[2]->PlaylistFile, store.Files()[0]->PlaylistFile);
  store.SavePlaylists();
  EXPECT_EQ(FileBytes(foreign), QByteArray("foreign"));
  const QByteArray index = FileBytes(p.File("playlists.dat"));
  EXPECT_FALSE(index.contains(foreign.toUtf8()));
  EXPECT_EQ(index.count("a.dat"), 1);
}

// What the window reads of the selected playlist: its rows, its current
// row and an entry by row, with none selected as well as one outside the
// lists.
TEST(PlaylistStoreAlone, TheSelectedPlaylistAnswersForItsRowsAndForNone) {
  TProfile p;
  TPlayItemList items;
  for (int k = 0; k < 3; ++k) items.push_back(Entry(QString("/p/%1.mp3").arg(k), QString::number(k)));
  WriteBytes(p.File("p.dat"), FormatPlaylistFile(items, {}));
  WriteBytes(p.File("playlists.dat"), QString("P|%1/p.dat|1\r\n").arg(p.Folder).toUtf8());
  TPlaylistStore store(p.Hooks());
  store.LoadPlaylists(p.Folder);
  ASSERT_EQ(store.Count(), 1);
  EXPECT_EQ(store.SelectedCount(), 3);
  EXPECT_EQ(store.CurrentRow(), 1);
  ASSERT_NE(store.EntryAt(2), nullptr);
  EXPECT_EQ(store.EntryAt(2)->Title(), QString("2"));
  EXPECT_EQ(store.EntryAt(3), nullptr);
  EXPECT_EQ(store.EntryAt(-1), nullptr);
  for (const int32_t none : {-1, 1}) {
    store.Select(none);
    EXPECT_EQ(store.SelectedCount(), 0) << none;
    EXPECT_EQ(store.CurrentRow(), -1) << none;
    EXPECT_EQ(store.EntryAt(0), nullptr) << none;
  }
}
