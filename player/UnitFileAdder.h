#pragma once
// What adding one file reads: MediaInfo's technical values and the tags,
// or the tracks of a cue sheet.  An add command reads its files on a few
// worker threads (one MediaInfo handle and one tag reader each) and the
// main thread takes the results in the order of the paths.

#include "metadata/UnitTagTypes.h"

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
// With losslessRule a codec "Lossless" becomes the format's name.
bool ReadFileEntry(const QString& fileName, bool losslessRule, TTagReader& tags, TPlayItem& item);
// Everything adding the path gives (a cue sheet gives one entry a track);
// a missing file gives nothing.
TAddResult ReadAddResult(const QString& fileName, TTagReader& tags);
// Milliseconds, 0 when the length cannot be read.
int32_t ReadMediaDuration(const QString& fileName);
// Bytes of a leading ID3v2 tag (header, body and footer), 0 when none.
int64_t LeadingID3v2Size(const QString& fileName);
// Opens the file in MediaInfo as its audio data after a leading ID3v2 tag;
// files without one are opened whole.  Non-zero on success.
size_t OpenMediaInfoSkippingID3v2(void* handle, const QString& fileName);

class TFileAdder {
 public:
  explicit TFileAdder(QStringList paths, int threads = DefaultThreads());
  ~TFileAdder();  // stops the workers and waits for them
  TFileAdder(const TFileAdder&) = delete;
  TFileAdder& operator=(const TFileAdder&) = delete;

  static int DefaultThreads();
  int Count() const { return int(FPaths.size()); }
  // The result of path index (taken in order, once each) when it is ready
  // within timeoutMs, else nullptr.
  std::unique_ptr<TAddResult> Take(int index, int timeoutMs);
  // Workers finish the file they are reading and take no other.
  void Stop();

 private:
  void Work();

  const QStringList FPaths;
  std::mutex FLock;  // guards everything below
  std::condition_variable FReady;  // a result came or a slot is free
  std::vector<std::unique_ptr<TAddResult>> FResults;
  int FNext = 0;      // the next path a worker takes
  int FTaken = 0;     // results the main thread has taken
  bool FStopped = false;
  std::vector<std::thread> FWorkers;
};
