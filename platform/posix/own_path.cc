/*
 * Works out an absolute path for the running program, and cuts the folder out of a path. A start
 * name with a slash is taken as given, and a bare one is looked up along PATH. When that yields
 * nothing, the /proc/self/exe link is read, with a fixed name as last resort; the outcome is then
 * made absolute.
 */
#include "platform/own_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/host_path.h"

namespace {

// Makes path absolute and folds ".", ".." and doubled slashes by text alone.
std::string absolutePath(const std::string& path) {
  std::string full = path[0] == '/' ? path : currentFolder(FolderSpelling::kLogical) + "/" + path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Going one past the end closes the last part too: "/a/./b/../c" leaves a and c.
  for (std::size_t i = 0; i <= full.size(); ++i) {
    if (i == full.size() || full[i] == '/') {
      std::string part = full.substr(start, i - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = i + 1;
    }
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  // The kernel refuses path strings of 4096 bytes or more, so for these being a regular file is
  // enough.
  return statLongPath(path, info) && S_ISREG(info.st_mode) &&
         (path.size() >= 4096 || access(path.c_str(), X_OK) == 0);
}

std::string searchPath(const char* name) {
  const char* pathList = std::getenv("PATH");
  if (!pathList) return "";
  std::string list = pathList;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ':') {
      std::string folder = list.substr(start, i - start);
      // An empty PATH entry stands for the current folder.
      if (folder.empty()) folder = ".";
      std::string candidate = folder + "/" + name;
      if (isExecutableFile(candidate)) return candidate;
      start = i + 1;
    }
  }
  return "";
}

std::string executablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return "";
    // readlink cuts without telling, so a full buffer may hold only part of the path and is
    // doubled.
    if (static_cast<std::size_t>(got) < buffer.size()) return std::string(buffer.data(), got);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string ownProgramPath(const char* argv0) {
  std::string path;
  if (argv0 && std::strchr(argv0, '/'))
    path = argv0;
  else if (argv0 && argv0[0])
    path = searchPath(argv0);
  if (path.empty()) path = executablePath();
  if (path.empty()) path = "pelko";
  path = absolutePath(path);

  std::size_t slash = path.rfind('/');
  std::string last = path.substr(slash + 1);
  // Dots in folders do not count: /opt/v1.2/tool becomes /opt/v1.2/tool.EXE.
  if (last.find('.') == std::string::npos) path += ".EXE";
  return path;
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
