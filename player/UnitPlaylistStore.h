#pragma once
// The named playlists as the program keeps them: the records of
// "playlists.dat", each playlist's entries and queue, the one the track
// list shows, and their files in the profile folder.  No widget: the
// window shows what is here and asks it to change; the saver writes a
// changed playlist off the window's thread.  Main thread only.

#include "player/UnitPlaylistFiles.h"
#include "player/UnitPlaylistSaver.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class TPlaylistStore {
 public:
  // How the store's troubles reach the user; each may be left empty.
  struct THooks {
    std::function<void(const QString& text)> LogError;  // a line the user sees
    // A profile file that is there but could not be read: said once, and
    // never written over afterwards.
    std::function<void(const QString& path)> ReportUnreadable;
    std::function<bool(const QString& path)> IsUnreadable;
  };
  using TFiles = std::vector<std::unique_ptr<TPlaylistFile>>;
  using TLists = std::vector<std::unique_ptr<TPlayItemList>>;
  using TQueues = std::vector<std::unique_ptr<TQueueList>>;

  // The saver's thread starts here; delayMs as TPlaylistSaver takes it.
  explicit TPlaylistStore(THooks hooks = {}, int delayMs = TPlaylistSaver::kDelayMs);
  // The saver writes what it was given, then its thread ends.
  ~TPlaylistStore() = default;
  TPlaylistStore(const TPlaylistStore&) = delete;
  TPlaylistStore& operator=(const TPlaylistStore&) = delete;

  // Reads the index of profileFolder (which ends with the separator) and
  // every playlist file; the last playlist becomes the selected one.
  void LoadPlaylists(const QString& profileFolder);
  // Every playlist file, now, on this thread; nothing stays pending.
  void SavePlaylists();
  void SavePlaylistIndex();
  // A playlist's entries or queue changed: saved within a moment.
  void PlaylistChanged(const TPlayItemList* playlist);
  // The window goes: pending saves are dropped, the running one ends, and
  // the playlists are freed.  Nothing is saved after it.
  void Close();

  // A new empty playlist under name, with a new file, made the selected
  // one; the index is rewritten (the file is made by the next save).
  void AddPlaylist(const QString& name);
  // Deletes the playlist's file and record; the last playlist becomes the
  // selected one.  The index is rewritten.
  void RemovePlaylist(int row);
  void RenamePlaylist(int row, const QString& name);
  // Playlist names are unique (compared exactly, as stored).
  bool PlaylistNameTaken(const QString& name, int exceptRow) const;
  // "Playlist" and the count, or the next number whose name is free.
  QString OfferedPlaylistName() const;
  // A name as the index gives it back: no blanks around it.
  static QString StoredPlaylistName(const QString& answer);
  static QString NewPlaylistFileName();

  // The three lists are parallel: element i of each is playlist i.
  const TFiles& Files() const { return FPlayListFiles; }
  const TLists& Lists() const { return FPlaylists; }
  const TQueues& Queues() const { return FQueueLists; }
  int32_t Count() const { return int32_t(FPlayListFiles.size()); }
  int32_t SelectedIndex() const { return FSelectedPlaylistIndex; }
  // Any number: one outside the lists selects none.
  void Select(int32_t index) { FSelectedPlaylistIndex = index; }
  TPlayItemList* Selected() const;
  TQueueList* SelectedQueue() const;
  TPlaylistFile* SelectedFile() const;
  // The selected playlist's rows, 0 when none is selected.
  int32_t SelectedCount() const;
  // The selected playlist's current row, -1 when none is selected.
  int32_t CurrentRow() const;
  // The entry at a row of the selected playlist, nullptr when there is none.
  TPlayItem* EntryAt(int32_t row) const;
  // Counts playlists created and removed: a loop over one knows it went.
  uint64_t Generation() const { return FPlaylistGeneration; }
  bool SavePending() const { return FPlaylistSaver.Pending(); }
  // Until the saver's thread has written what it was given.
  void WaitForSaves() { FPlaylistSaver.WaitForWrites(); }

 private:
  QString ProfileFilePath(const QString& name) const;
  QString IndexPath() const;
  // True when a playlist was given a new file (the index must be rewritten).
  bool LoadPlaylistFiles();
  bool SavePlaylistAt(size_t index);
  TPlaylistSnapshots ChangedPlaylistSnapshots(const std::set<const TPlayItemList*>& lists);
  void LogError(const QString& text) const;
  void ReportUnreadable(const QString& path) const;
  bool IsUnreadable(const QString& path) const;

  THooks FHooks;
  QString FProfileFolder;  // as LoadPlaylists was given it, with the separator
  TFiles FPlayListFiles;
  TLists FPlaylists;
  TQueues FQueueLists;
  int32_t FSelectedPlaylistIndex = 0;
  uint64_t FPlaylistGeneration = 0;
  bool FClosed = false;
  // Last: its thread, and its callbacks into the lists above, start once
  // they are made, and it ends before they go.
  TPlaylistSaver FPlaylistSaver;
};
