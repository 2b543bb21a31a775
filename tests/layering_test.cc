// The program's folders form layers that point down: run/ over filebase/ over
// screen/ over platform/ over text/. A source file may include headers of its
// own folder and of the folders below it, never of one above it, and no
// header from outside the five (tests/, fuzz/, bench/). text/, at the bottom,
// thus includes nothing of the program's but its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// The layers from the bottom up.
const std::vector<std::string> kLayers = {"text", "platform", "screen", "filebase", "run"};

int layerOf(const std::string& folder) {
  for (std::size_t i = 0; i < kLayers.size(); ++i)
    if (kLayers[i] == folder) return static_cast<int>(i);
  return -1;
}

// The header a line names in an #include "..." (spaces allowed around the
// #), or nothing for any other line.
std::string quotedInclude(const std::string& line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return "";
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return "";
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string::npos || line[at] != '"') return "";
  const std::size_t end = line.find('"', at + 1);
  return end == std::string::npos ? "" : line.substr(at + 1, end - at - 1);
}

struct Scan {
  int files = 0;                       // source files read
  std::vector<std::string> offending;  // "folder/file:line includes \"header\""
};

// Reads every .h and .cc of the layers' folders under root (and their
// subfolders) and names each include of a project header that points up or
// out of the layers.
Scan scanIncludes(const fs::path& root) {
  Scan scan;
  for (const std::string& folder : kLayers) {
    const fs::path dir = root / folder;
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> sources;
    // Subfolders belong to their folder's layer (platform/posix/, platform/windows/).
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".cc")) sources.push_back(entry.path());
    }
    std::sort(sources.begin(), sources.end());
    for (const fs::path& source : sources) {
      ++scan.files;
      std::ifstream in(source);
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        const std::string header = quotedInclude(line);
        if (header.empty()) continue;
        const std::size_t slash = header.find('/');
        const int target = layerOf(slash == std::string::npos ? "" : header.substr(0, slash));
        if (target < 0 || target > layerOf(folder)) {
          scan.offending.push_back(fs::relative(source, root).string() + ":" +
                                   std::to_string(number) + " includes \"" + header + "\"");
        }
      }
    }
  }
  return scan;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

}  // namespace

TEST(Layering, ProgramSourcesIncludeOnlyTheirOwnFolderAndTheOnesBelow) {
  const Scan scan = scanIncludes(PELKO_SOURCE_DIR);
  // Every layer has sources: a wrong root would otherwise pass for clean.
  ASSERT_GE(scan.files, static_cast<int>(kLayers.size()) * 2)
      << "too few sources under " << PELKO_SOURCE_DIR;
  EXPECT_TRUE(scan.offending.empty()) << "includes that point up or out:\n"
                                      << joined(scan.offending);
}

TEST(Layering, EachWrongIncludeIsNamed) {
  Sandbox box;
  const fs::path root = box.root() + "/tree";
  const struct {
    const char* file;
    const char* text;
  } files[] = {
      {"text/t.h", "#include \"text/u.h\"\n#include \"platform/a.h\"\n"},
      {"platform/a.h", "#include \"platform/b.h\"\n#include <vector>\n"},
      {"platform/posix/p.cc", "#include \"platform/a.h\"\n#include \"text/t.h\"\n"},
      {"platform/b.cc", "#include \"screen/c.h\"\n"},
      {"screen/c.h", "// #include \"run/x.h\" in a comment\n#include \"platform/a.h\"\n"},
      {"filebase/d.cc",
       "#include \"filebase/d.h\"\n#include \"screen/c.h\"\n  #  include \"run/e.h\"\n"},
      {"filebase/d.h", "#pragma once\n#include \"tests/support/sandbox.h\"\n#include \"d2.h\"\n"},
      {"run/e.cc",
       "#include \"filebase/d.h\"\n#include \"screen/c.h\"\n#include \"platform/a.h\"\n"},
      {"run/notes.txt", "#include \"x/y.h\"\n"},
  };
  for (const auto& f : files) box.writeFile((root / f.file).string(), f.text);

  const Scan scan = scanIncludes(root);
  EXPECT_EQ(scan.files, 8);
  EXPECT_EQ(scan.offending, (std::vector<std::string>{
                                "text/t.h:2 includes \"platform/a.h\"",
                                "platform/b.cc:1 includes \"screen/c.h\"",
                                "filebase/d.cc:3 includes \"run/e.h\"",
                                "filebase/d.h:2 includes \"tests/support/sandbox.h\"",
                                "filebase/d.h:3 includes \"d2.h\"",
                            }));
}
