/*
 * Stats paths too long for one system call by walking them one descriptor at a time, which also
 * lets currentFolder check a $PWD of any length before trusting its spelling.
 */
#include "platform/posix/host_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

bool statLongPath(const std::string& path, struct stat& info) {
  // The kernel's 4096-byte limit counts the terminating zero, so 4095 characters still fit.
  if (path.size() < 4096) return stat(path.c_str(), &info) == 0;
  int folder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 1;
  while (folder >= 0) {
    std::size_t end = path.find('/', start);
    std::string part =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) {
      // A trailing slash leaves an empty last part, so the folder reached is itself looked at.
      bool found = fstatat(folder, part.empty() ? "." : part.c_str(), &info, 0) == 0;
      close(folder);
      return found;
    }
    // In "/a//b" the empty part keeps the same folder; a failed open ends the loop with false.
    int next = part.empty() ? dup(folder) : openat(folder, part.c_str(), O_PATH | O_CLOEXEC);
    close(folder);
    folder = next;
    start = end + 1;
  }
  return false;
}

std::string currentFolder(FolderSpelling spelling) {
  if (spelling == FolderSpelling::kLogical) {
    // The shell's idea of the current folder keeps its links; take it when it
    // really is the current folder.
    const char* pwd = std::getenv("PWD");
    struct stat logical {
    }, physical{};
    if (pwd && pwd[0] == '/' && statLongPath(pwd, logical) && stat(".", &physical) == 0 &&
        logical.st_dev == physical.st_dev && logical.st_ino == physical.st_ino)
      return pwd;
  }
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    // Doubling from 4096, the last size tried is 2 MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}
