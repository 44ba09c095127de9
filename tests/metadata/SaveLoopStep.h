#pragma once
// One step of the save loop shared by the kill test and its child program:
// the tag of step i.  Its size cycles so that saves alternate between
// writing in place and rebuilding.
#include "metadata/ID3v2Library.h"

inline void SaveLoopTag(TID3v2Tag& tag, int i) {
  static constexpr int kFiller[] = {200, 9000, 3000, 20000};
  tag.Clear();
  tag.SetUnicodeText("TIT2", QStringLiteral("Title %1").arg(i));
  tag.SetRawText("TXXX", QString(kFiller[i % 4], QChar('a' + i % 26)));
}
