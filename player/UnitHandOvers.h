#pragma once
// The files that later starts hand over, from the moment they arrive until
// they are rows.  A start that got "OK" has ended, so a close at any moment
// takes what is still here and keeps it in the saved playlist.

#include <QStringList>
#include <deque>
#include <utility>

class THandOvers {
 public:
  // A command line that waits for the running loops to end.
  void Wait(QStringList arguments) { FWaiting.push_back(std::move(arguments)); }
  bool AnyWaiting() const { return !FWaiting.empty(); }
  QStringList TakeNext() {
    QStringList next = std::move(FWaiting.front());
    FWaiting.pop_front();
    return next;
  }

  // The one being added: its arguments, then the files its folders gave,
  // and how many of those are rows.
  void BeginAdding(QStringList arguments) {
    FAdding = std::move(arguments);
    FAddingFiles.clear();
    FFilesKnown = false;
    FAdded = 0;
  }
  void SetFiles(QStringList files) {
    FAddingFiles = std::move(files);
    FFilesKnown = true;
  }
  void Added(int count) { FAdded = count; }
  void EndAdding() {
    FAdding.clear();
    FAddingFiles.clear();
    FFilesKnown = false;
    FAdded = 0;
  }

  // Every path that is no row yet, in the order of arrival: the files of
  // the one being added past its rows (its arguments while its folders are
  // searched), then the waiting ones' arguments.  Nothing is left after.
  QStringList TakeUnadded() {
    QStringList out = FFilesKnown ? FAddingFiles.mid(FAdded) : FAdding;
    for (const QStringList& waiting : FWaiting) out += waiting;
    FWaiting.clear();
    EndAdding();
    return out;
  }

 private:
  std::deque<QStringList> FWaiting;
  QStringList FAdding;
  QStringList FAddingFiles;
  bool FFilesKnown = false;
  int FAdded = 0;
};
