// The player's include rule, read from the sources themselves:
//  - only the program's main block (VelvanneMain.*, main.cpp), the main
//    window's own UnitMain*.cpp files, the test fixture (MainFormFixture.h)
//    and the bench fixture (WindowBench.h) include the main window's
//    headers (UnitMain.h, UnitMainControls.h, UnitMainHosts.h);
//  - the other windows (a header declaring a T…Form on QDialog, QWidget or
//    QMainWindow) include concern, model and base headers only: no other
//    window's header;
//  - every other unit of player/ is a concern: concerns include each other
//    along one acyclic order and never a window's header.  What a concern
//    must tell a window goes up by a signal or a small interface the shell
//    wires (UnitWindowHosts.h, TLyricReport).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TInclude {
  std::string From;    // the including file, relative to the source folder
  std::string Target;  // the included file, relative to the source folder
  int Line = 0;
};

std::string SourceDir() {
  const char* dir = std::getenv("VV_SOURCE_DIR");
  return dir ? dir : VV_LAYERING_SOURCE_DIR;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsSource(const fs::path& p) { return p.extension() == ".h" || p.extension() == ".cpp"; }

// The quoted includes of the folders' sources, resolved as the build's
// include path resolves them: the source folder, tests/, then the file's own.
std::vector<TInclude> ReadIncludes(const std::vector<std::string>& folders) {
  const fs::path root = SourceDir();
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<TInclude> result;
  for (const std::string& folder : folders) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      const std::string from = folder + "/" + entry.path().filename().string();
      std::istringstream lines(ReadText(entry.path()));
      std::string line;
      for (int n = 1; std::getline(lines, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string name = m[1];
        std::string target = name;
        for (const fs::path& base : {root, root / "tests", root / folder})
          if (fs::exists(base / name)) {
            target = fs::relative(fs::weakly_canonical(base / name), root).generic_string();
            break;
          }
        result.push_back({from, target, n});
      }
    }
  }
  std::sort(result.begin(), result.end(),
            [](const TInclude& a, const TInclude& b) { return std::tie(a.From, a.Line) < std::tie(b.From, b.Line); });
  return result;
}

std::string Unit(const std::string& path) {  // "player/UnitEQ.cpp" -> "player/UnitEQ"
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
std::string FileName(const std::string& path) { return fs::path(path).filename().string(); }

const std::set<std::string> kShellHeaders = {"player/UnitMain.h", "player/UnitMainControls.h",
                                             "player/UnitMainHosts.h"};

bool InMainBlock(const std::string& file) {
  return file == "player/VelvanneMain.cpp" || file == "player/VelvanneMain.h" || file == "player/main.cpp";
}
bool InShell(const std::string& file) {
  const std::string name = FileName(file);
  return StartsWith(file, "player/") &&
         ((StartsWith(name, "UnitMain") && fs::path(name).extension() == ".cpp") || kShellHeaders.count(file) > 0);
}
bool IsFixture(const std::string& file) {
  return file == "tests/player/MainFormFixture.h" || file == "bench/player/WindowBench.h";
}

// The headers of player/ that declare a window.
std::set<std::string> WindowHeaders() {
  static const std::regex window(R"(class\s+T\w*Form\s*:\s*public\s+Q(Dialog|Widget|MainWindow)\b)");
  std::set<std::string> result;
  for (const auto& entry : fs::directory_iterator(fs::path(SourceDir()) / "player")) {
    if (entry.path().extension() != ".h") continue;
    const std::string file = "player/" + entry.path().filename().string();
    if (!kShellHeaders.count(file) && std::regex_search(ReadText(entry.path()), window)) result.insert(file);
  }
  return result;
}

std::string Describe(const TInclude& i) { return i.From + ":" + std::to_string(i.Line) + " includes " + i.Target; }

// Every breach of the rule, in words, one per line.
std::vector<std::string> Breaches(const std::vector<TInclude>& includes) {
  const std::set<std::string> windows = WindowHeaders();
  std::set<std::string> windowUnits;
  for (const std::string& w : windows) windowUnits.insert(Unit(w));
  const auto isWindowFile = [&](const std::string& f) { return windowUnits.count(Unit(f)) > 0; };
  const auto isConcernFile = [&](const std::string& f) {
    return StartsWith(f, "player/") && !InMainBlock(f) && !InShell(f) && !isWindowFile(f);
  };

  std::vector<std::string> result;
  const auto breach = [&](const TInclude& i, const std::string& why) { result.push_back(Describe(i) + ": " + why); };
  // Concern units and the concern headers each includes.
  std::map<std::string, std::set<std::string>> uses;
  for (const TInclude& i : includes) {
    const bool shellHeader = kShellHeaders.count(i.Target) > 0;
    if (shellHeader && !InMainBlock(i.From) && !InShell(i.From) && !IsFixture(i.From))
      breach(i, "only the main block, the main window's own files and the fixtures include the main window's headers");
    if (isWindowFile(i.From) && windows.count(i.Target) && Unit(i.Target) != Unit(i.From))
      breach(i, "a window includes concern, model and base headers only, not another window's header");
    if (isConcernFile(i.From) && windows.count(i.Target))
      breach(i, "a concern never includes a window's header");
    if (isConcernFile(i.From) && isConcernFile(i.Target) && Unit(i.Target) != Unit(i.From))
      uses[Unit(i.From)].insert(Unit(i.Target));
  }
  // One acyclic order: a depth-first walk finds any cycle.
  std::map<std::string, int> state;  // 1 on the walk's path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    for (const std::string& next : uses[unit]) {
      if (state[next] == 1) {
        std::string cycle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) cycle += *it + " -> ";
        result.push_back(cycle + next + ": concerns include each other along one acyclic order");
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[unit] = 2;
  };
  for (const auto& [unit, _] : uses)
    if (state[unit] == 0) visit(unit);
  return result;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += "  " + l + "\n";
  return text;
}

TEST(PlayerLayering, IncludesFollowTheRule) {
  const std::vector<TInclude> includes = ReadIncludes({"player", "tests/player", "bench/player"});
  ASSERT_GT(includes.size(), 100u) << "no sources under " << SourceDir();
  const std::vector<std::string> breaches = Breaches(includes);
  EXPECT_TRUE(breaches.empty()) << "The player's include rule: only the program's main block and the test and bench "
                                   "fixtures include the main window's headers; other windows include concern, model "
                                   "and base headers only; concerns include each other along one acyclic order and "
                                   "never a window's header.  Broken by:\n"
                                << Lines(breaches);
}

TEST(PlayerLayering, WindowsAreFound) {
  const std::set<std::string> windows = WindowHeaders();
  for (const char* w : {"player/UnitSettings.h", "player/UnitSearch.h", "player/UnitEQ.h", "player/UnitLog.h"})
    EXPECT_TRUE(windows.count(w)) << w;
  EXPECT_FALSE(windows.count("player/UnitMain.h"));
}

}  // namespace
