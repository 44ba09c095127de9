#pragma once
// What adding one file reads: MediaInfo's technical values and the tags,
// or the tracks of a cue sheet.  An add command reads its files on a few
// worker threads (a tag reader each, and a MediaInfo worker process each)
// and the main thread takes the results in the order of the paths.

#include "metadata/UnitTagTypes.h"
#include "platform/core/MediaInfoWorker.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TTagReader;

// The entries one path gives and the log lines it causes, in order.
struct TAddResult {
  std::vector<std::unique_ptr<TPlayItem>> Items;
  QStringList LogLines;
};

// The entry values of one audio file; false when MediaInfo cannot be used.
// With losslessRule a codec "Lossless" becomes the format's name.  Without
// a reader MediaInfo runs in this thread.
bool ReadFileEntry(const QString& fileName, bool losslessRule, TTagReader& tags, TMediaInfoReader& reader,
                   TPlayItem& item);
bool ReadFileEntry(const QString& fileName, bool losslessRule, TTagReader& tags, TPlayItem& item);
// Everything adding the path gives (a cue sheet gives one entry a track);
// a missing file gives nothing.
TAddResult ReadAddResult(const QString& fileName, TTagReader& tags, TMediaInfoReader& reader);
TAddResult ReadAddResult(const QString& fileName, TTagReader& tags);
// The entry of an audio file whose values are not read (yet): its name, the
// placeholders of missing values and no length.  A re-scan fills it in.
TAddResult UnreadAddResult(const QString& fileName);
// Milliseconds, 0 when the length cannot be read.
int32_t ReadMediaDuration(const QString& fileName);
// Re-scan's update of an entry from what re-reading its file gave (read
// without the "Lossless" rule).  A cue track keeps its title, artist, album
// and length text: only the audio file's technical values are refreshed.
void ApplyRescan(TPlayItem& entry, const TPlayItem& fresh);
// A cue track is known by its track times while the playlist is loaded and,
// once read back from a file that does not store them, by its length text:
// "00:00:00.000" where its file has a length (adding that file on its own
// would have stored the length).
bool IsCueTrack(const TPlayItem& entry, const TPlayItem& fresh);

enum class TAdderMode {
  Add,     // what adding the path gives
  Rescan,  // the path's entry values without the "Lossless" rule, or nothing
};

class TFileAdder {
 public:
  explicit TFileAdder(QStringList paths, int threads = DefaultThreads(), TAdderMode mode = TAdderMode::Add,
                      const QString& workerProgram = DefaultWorkerProgram());
  // Stops the workers and waits for them; a MediaInfo worker process still
  // reading is ended first.
  ~TFileAdder();
  TFileAdder(const TFileAdder&) = delete;
  TFileAdder& operator=(const TFileAdder&) = delete;

  // One worker a core of the process's CPU affinity.
  static int DefaultThreads();
  // The MediaInfo worker program beside ours (or named by the environment
  // variable VELVANNE_MEDIAINFO_WORKER), or empty: MediaInfo then runs on the
  // worker threads.
  static QString DefaultWorkerProgram();
  int Count() const { return int(FPaths.size()); }
  // The result of path index (taken in order, once each) when it is ready
  // within timeoutMs, else nullptr.
  std::unique_ptr<TAddResult> Take(int index, int timeoutMs);
  // Workers finish the file they are reading and take no other.
  void Stop();

 private:
  void Work(TMediaInfoReader& reader);
  TAddResult Read(const QString& path, TTagReader& tags, TMediaInfoReader& reader) const;

  const QStringList FPaths;
  const TAdderMode FMode;
  std::unique_ptr<TMediaInfoWorkers> FProcesses;
  std::vector<std::unique_ptr<TMediaInfoReader>> FReaders;  // one a worker
  std::mutex FLock;  // guards everything below
  std::condition_variable FReady;  // a result came or a slot is free
  std::vector<std::unique_ptr<TAddResult>> FResults;
  int FNext = 0;      // the next path a worker takes
  int FTaken = 0;     // results the main thread has taken
  bool FStopped = false;
  std::vector<std::thread> FWorkers;
};
