#pragma once
// What adding one file reads: MediaInfo's technical values and the tags,
// or the tracks of a cue sheet.  An add command reads its files on a few
// worker threads (a tag reader each), with MediaInfo worker processes
// started only as files need them, and the main thread takes the results
// in the order of the paths.  No file, however it fails, holds up the rest
// or the end: a worker that dies or stalls is replaced, a file whose open
// or read does not return is given up after a deadline.

#include "metadata/UnitTagTypes.h"
#include "platform/core/MediaInfoWorker.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

class TTagReader;

// The entries one path gives and the log lines it causes, in order.
struct TAddResult {
  std::vector<std::unique_ptr<TPlayItem>> Items;
  QStringList LogLines;
};

// The entry values of one audio file; false when MediaInfo cannot be used.
// With losslessRule a codec "Lossless" becomes the format's name.  Without
// a reader MediaInfo runs in this thread.  A file whose MediaInfo workers
// ended or stalled on it gets the values of a file MediaInfo cannot read,
// and a line naming it in logLines.
bool ReadFileEntry(const QString& fileName, bool losslessRule, TTagReader& tags, TMediaInfoReader& reader,
                   TPlayItem& item, QStringList* logLines = nullptr);
bool ReadFileEntry(const QString& fileName, bool losslessRule, TTagReader& tags, TPlayItem& item);
// Everything adding the path gives (a cue sheet gives one entry a track);
// a missing file gives nothing.
TAddResult ReadAddResult(const QString& fileName, TTagReader& tags, TMediaInfoReader& reader);
TAddResult ReadAddResult(const QString& fileName, TTagReader& tags);
// The entry of an audio file whose values are not read (yet): its name, the
// placeholders of missing values and no length.  A re-scan fills it in.
TAddResult UnreadAddResult(const QString& fileName);
// The tracks of a cue sheet as an add makes them, without reading its audio
// file: no technical values, and the last track's end unknown.
TAddResult UnreadCueSheetResult(const QString& cueSheetPath);
// What adding a path gives whose reading did not end in time, from its name
// alone: the entry of a file without tags and values (a cue sheet: none),
// and a line naming it.
TAddResult UnreadAddResult(const QString& fileName, int waitedMs);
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

// Whether a reading thread of an adder still runs: one given up on (its
// open or read did not return, or the close did not wait for it) may run on
// after its adder and the window are gone.
bool ReadThreadsRunning();

enum class TAdderMode {
  Add,     // what adding the path gives
  Rescan,  // the path's entry values without the "Lossless" rule, or nothing
};

// How long the reading of one file in this process may go without using
// CPU (an open or read that does not return) before the file is given up
// and its thread replaced.  A reading that waits on a MediaInfo worker has
// that worker's own deadlines.
constexpr int kFileStallMs = 15000;

class TFileAdder {
 public:
  explicit TFileAdder(QStringList paths, int threads = DefaultThreads(), TAdderMode mode = TAdderMode::Add,
                      const QString& workerProgram = DefaultWorkerProgram());
  // Stops the workers and waits a moment for them; a MediaInfo worker
  // process still reading is ended first, and a thread stuck in a file is
  // left to end on its own.
  ~TFileAdder();
  TFileAdder(const TFileAdder&) = delete;
  TFileAdder& operator=(const TFileAdder&) = delete;

  // One worker a core of the process's CPU affinity.
  static int DefaultThreads();
  // The MediaInfo worker program beside ours (or named by the environment
  // variable VELVANNE_MEDIAINFO_WORKER), or empty: MediaInfo then runs on the
  // worker threads.
  static QString DefaultWorkerProgram();
  int Count() const;
  // The result of path index (taken in order, once each) when it is ready
  // within timeoutMs, else nullptr.  A file whose reading has stalled for
  // kFileStallMs gets UnreadAddResult.
  std::unique_ptr<TAddResult> Take(int index, int timeoutMs);
  // Workers finish the file they are reading and take no other.
  void Stop();
  // MediaInfo worker copies made so far.
  int WorkerCopies() const;

  struct TShared;
  struct TLane;

 private:
  void StartLane();
  bool GiveUpIfStalled(int index);

  // Shared with the threads, which may outlive this object when stuck.
  std::shared_ptr<TShared> FShared;
  // Lanes started only once a file needs a MediaInfo worker (the owner's
  // thread only).
  int FLanesLeft = 0;
};
