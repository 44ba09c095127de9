// Saves a changing tag into a file again and again until killed or done:
// save_loop FILE COUNT.  Says "go" once it runs.
#include "SaveLoopStep.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const QString file = QString::fromLocal8Bit(argv[1]);
  const int count = std::atoi(argv[2]);
  std::puts("go");
  std::fflush(stdout);
  TID3v2Tag tag;
  for (int i = 0; i < count; ++i) {
    SaveLoopTag(tag, i);
    if (tag.SaveToFile(file) != 0) return 1;
  }
  return 0;
}
