// The program's folders form layers that point down: run/ over filebase/ over
// screen/ over platform/ over text/. A source file may include headers of its
// own folder and of the folders below it, never of one above it, and no
// header from outside the five (tests/, fuzz/, bench/). text/, at the bottom,
// thus includes nothing of the program's but its own. Nor do the program's
// files include each other in a circle: a header and its .cc together
// include no header that leads back to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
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

// Every .h and .cc of the layers' folders under root, relative to it, with
// the program's headers each includes.
std::map<std::string, std::vector<std::string>> includesOf(const fs::path& root) {
  std::map<std::string, std::vector<std::string>> includes;
  for (const std::string& folder : kLayers) {
    const fs::path dir = root / folder;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
      std::vector<std::string>& named = includes[fs::relative(entry.path(), root).string()];
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        const std::string header = quotedInclude(line);
        if (!header.empty()) named.push_back(header);
      }
    }
  }
  return includes;
}

// The header a .cc belongs to: the one of its name in its own folder, else
// one of its name that it includes (platform/posix/disk.cc belongs to
// platform/disk.h); else the .cc stands for itself.
std::string ownerOf(const std::string& source,
                    const std::map<std::string, std::vector<std::string>>& includes) {
  const fs::path path(source);
  if (path.extension() != ".cc") return source;
  const std::string beside = (path.parent_path() / path.stem()).string() + ".h";
  if (includes.count(beside)) return beside;
  for (const std::string& header : includes.at(source))
    if (fs::path(header).stem() == path.stem()) return header;
  return source;
}

// The circles of includes among the files under root, each as its files in
// order ("a.h -> b.h -> a.h"), a .cc counted with its header. One circle is
// named once, from the first file on it in name order.
std::vector<std::string> includeCircles(const fs::path& root) {
  const auto includes = includesOf(root);
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& [source, headers] : includes) {
    const std::string from = ownerOf(source, includes);
    edges[from];
    for (const std::string& header : headers)
      if (includes.count(header) && header != from) edges[from].insert(header);
  }
  std::vector<std::string> circles;
  std::set<std::string> done;  // files every circle through which is named
  std::vector<std::string> path;
  std::set<std::string> onPath;
  // Depth first; a file met again while on the path closes a circle.
  auto visit = [&](auto&& self, const std::string& file) -> void {
    path.push_back(file);
    onPath.insert(file);
    for (const std::string& next : edges[file]) {
      if (onPath.count(next)) {
        std::string circle;
        auto at = std::find(path.begin(), path.end(), next);
        for (; at != path.end(); ++at) circle += *at + " -> ";
        circles.push_back(circle + next);
      } else if (!done.count(next)) {
        self(self, next);
      }
    }
    onPath.erase(file);
    path.pop_back();
    done.insert(file);
  };
  for (const auto& [file, targets] : edges)
    if (!done.count(file)) visit(visit, file);
  return circles;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

// A tree of the given files (path, text) in box: its root.
fs::path writeTree(Sandbox& box, const std::vector<std::pair<const char*, const char*>>& files) {
  const fs::path root = box.root() + "/tree";
  for (const auto& [file, text] : files) box.writeFile((root / file).string(), text);
  return root;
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
  const fs::path root = writeTree(
      box, {
               {"text/t.h", "#include \"text/u.h\"\n#include \"platform/a.h\"\n"},
               {"platform/a.h", "#include \"platform/b.h\"\n#include <vector>\n"},
               {"platform/posix/p.cc", "#include \"platform/a.h\"\n#include \"text/t.h\"\n"},
               {"platform/b.cc", "#include \"screen/c.h\"\n"},
               {"screen/c.h", "// #include \"run/x.h\" in a comment\n#include \"platform/a.h\"\n"},
               {"filebase/d.cc",
                "#include \"filebase/d.h\"\n#include \"screen/c.h\"\n  #  include \"run/e.h\"\n"},
               {"filebase/d.h",
                "#pragma once\n#include \"tests/support/sandbox.h\"\n#include \"d2.h\"\n"},
               {"run/e.cc",
                "#include \"filebase/d.h\"\n#include \"screen/c.h\"\n#include \"platform/a.h\"\n"},
               {"run/notes.txt", "#include \"x/y.h\"\n"},
           });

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

TEST(Layering, ProgramFilesIncludeEachOtherInNoCircle) {
  const std::vector<std::string> circles = includeCircles(PELKO_SOURCE_DIR);
  EXPECT_TRUE(circles.empty()) << "includes in a circle:\n" << joined(circles);
}

TEST(Layering, EachCircleOfIncludesIsNamed) {
  Sandbox box;
  const fs::path root = writeTree(
      box, {
               // a.cc belongs to a.h: a.h -> b.h, b.cc -> a.h.
               {"platform/a.h", "#pragma once\n"},
               {"platform/a.cc", "#include \"platform/a.h\"\n#include \"platform/b.h\"\n"},
               {"platform/b.h", "#pragma once\n#include <vector>\n"},
               {"platform/b.cc", "#include \"platform/b.h\"\n#include \"platform/a.h\"\n"},
               // A .cc in another folder belongs to the header of its name it
               // includes; headers that lead down only make no circle.
               {"platform/c.h", "#include \"text/t.h\"\n"},
               {"platform/posix/c.cc", "#include \"platform/c.h\"\n#include \"platform/d.h\"\n"},
               {"platform/d.h", "#include \"platform/c.h\"\n"},
               {"text/t.h", "#pragma once\n"},
               {"text/u.h", "#include \"text/t.h\"\n"},
               {"text/u.cc", "#include \"text/u.h\"\n#include \"text/t.h\"\n"},
               {"run/main.cc", "#include \"platform/a.h\"\n#include \"text/u.h\"\n"},
           });

  EXPECT_EQ(includeCircles(root), (std::vector<std::string>{
                                      "platform/a.h -> platform/b.h -> platform/a.h",
                                      "platform/c.h -> platform/d.h -> platform/c.h",
                                  }));
}

// A folder's record is the folder cache's own: only the cache's files, in
// platform/posix/folders/, read folder_cache_state.h.
TEST(Layering, OnlyTheFolderCacheReadsItsRecords) {
  const std::string state = "platform/posix/folders/folder_cache_state.h";
  std::vector<std::string> outside;
  for (const auto& [source, headers] : includesOf(PELKO_SOURCE_DIR))
    if (std::count(headers.begin(), headers.end(), state) &&
        source.rfind("platform/posix/folders/", 0) != 0)
      outside.push_back(source);
  EXPECT_TRUE(outside.empty()) << "outside the folder cache:\n" << joined(outside);
}
