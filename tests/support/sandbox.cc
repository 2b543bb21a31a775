#include "tests/support/sandbox.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

Sandbox::Sandbox() : Sandbox(PELKO_BINARY) {}

Sandbox::Sandbox(const std::string& program) {
  char pattern[] = "/tmp/pelko-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::copy_file(program, programPath());
  fs::permissions(programPath(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directory(root_ + "/dosdevices");
}

namespace {

// Removes what can go of the tree at path, going on past what cannot: a
// folder a volume is still mounted on (or being unmounted from, lazily)
// keeps only itself, not the folders beside it.
void removeWhatCan(const fs::path& path) {
  std::error_code ignored;
  if (fs::is_directory(fs::symlink_status(path, ignored))) {
    for (auto it = fs::directory_iterator(path, ignored); it != fs::directory_iterator();
         it.increment(ignored))
      removeWhatCan(it->path());
  }
  fs::remove(path, ignored);
}

// Detaches every volume still mounted below root, deepest first. A test
// that mounts in a namespace of its own leaves its volumes to go with the
// process; the folders they hide would then outlive the sandbox.
void detachVolumesBelow(const std::string& root) {
  std::ifstream mounts("/proc/self/mounts");
  std::vector<std::string> below;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string device, escaped;
    if (!(fields >> device >> escaped)) continue;
    std::string point;  // spaces and the like come as \ooo
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 3 < escaped.size()) {
        point += static_cast<char>(std::stoi(escaped.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        point += escaped[i];
      }
    }
    if (point.compare(0, root.size() + 1, root + "/") == 0) below.push_back(point);
  }
  std::sort(below.begin(), below.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& point : below) umount2(point.c_str(), MNT_DETACH);
}

}  // namespace

Sandbox::~Sandbox() {
  std::error_code ignored;
  detachVolumesBelow(root_);
  // Undo read-only modes a test may have set, so the tree can go.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // A volume unmounted lazily may hold its mount point for a moment yet:
  // what is left is tried again for up to two seconds, so that no test
  // leaves its tree behind in /tmp.
  for (int attempt = 0; attempt < 40; ++attempt) {
    removeWhatCan(root_);
    if (!fs::exists(fs::symlink_status(root_, ignored))) return;
    const timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void Sandbox::writeSettings(const std::string& text) const { writeFile(settingsPath(), text); }

std::string Sandbox::mapDrive(char letter) const {
  char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  std::string folder = root_ + "/drives/" + lower;
  fs::create_directories(folder);
  std::string link = root_ + "/dosdevices/" + lower + ":";
  std::error_code ignored;
  fs::create_directory_symlink(folder, link, ignored);
  return folder;
}

void Sandbox::writeFile(const std::string& hostPath, const std::string& bytes) const {
  makeFolders(fs::path(hostPath).parent_path().string());
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void makeFolders(const std::string& hostPath) {
  if (!hostPath.empty()) fs::create_directories(hostPath);
}

std::string readFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

RunResult runProgram(const Sandbox& box, const std::string& stdinData,
                     const std::vector<std::string>& args) {
  const std::string outputPath = box.root() + "/.stdout";
  RunResult result =
      Launch(box).input(stdinData).output(outputPath).arguments(args).alarm(60).run();
  std::remove(outputPath.c_str());
  return result;
}
