// The cue sheet parser on arbitrary bytes, up to sheets of a few MB: the
// parse must stay linear in the sheet's size.
#include "metadata/UnitCueParser.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
bool HasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  return false;
}
}  // namespace

// Big inputs by default (libFuzzer would guess at most 1 MB from the
// corpus), and a slow parse counts as a finding.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char maxLen[] = "-max_len=4194304";
  static char timeout[] = "-timeout=20";
  args.assign(*argv, *argv + *argc);
  if (!HasFlag(*argc, *argv, "-max_len=")) args.insert(args.begin() + 1, maxLen);
  if (!HasFlag(*argc, *argv, "-timeout=")) args.insert(args.begin() + 1, timeout);
  args.push_back(nullptr);
  *argc = int(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TCueSplitter splitter(QStringLiteral("/music/sheet.cue"), input);
  // Inputs of 2,147,484 bytes and more pass an int's milliseconds.
  splitter.SetFileDuration(int32_t(std::min<int64_t>(int64_t(size) * 1000, INT32_MAX)));
  splitter.SongFileName();
  splitter.ParseCueSheet();
  splitter.CueTracksInfos();
  return 0;
}
