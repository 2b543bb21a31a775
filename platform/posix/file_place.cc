#include "platform/file_place.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/disk_folders.h"
#include "platform/posix/folders/folder_cache.h"
#include "platform/posix/folders/folder_freshness.h"
#include "platform/posix/folders/folder_lookup.h"
#include "platform/posix/folders/path_resolver.h"

namespace {

// Every change of a name in the folder, and the folder itself going away.
constexpr std::uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int descriptorOf(std::intptr_t handle) { return static_cast<int>(handle); }

// Reports of changes to the folder that holds path: an inotify descriptor
// that does not block, or -1 where the system gives none.
int watchFolderOf(FolderCache& cache, std::string_view path, PathText text) {
  int folderFd = -1;
  std::string entry;
  int error = 0;
  if (resolveForOpen(cache, path, text, folderFd, entry, error) != Lookup::kFound) return -1;
  const int changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (changes < 0) return -1;
  char folder[48];
  std::snprintf(folder, sizeof folder, "/proc/self/fd/%d", folderFd);
  if (inotify_add_watch(changes, folder, kNameChanges) < 0) {
    close(changes);
    return -1;
  }
  return changes;
}

bool sameFile(const FilePlace& place, const struct stat& info) {
  return static_cast<std::uint64_t>(info.st_dev) == place.device &&
         static_cast<std::uint64_t>(info.st_ino) == place.inode;
}

// The host path of entry in folder from the root, by the names the folders
// were entered by: a lookup of it asks the disk itself about every folder on
// the way, whatever the folder cache holds (a folder renamed over, a drive
// mapped anew, a volume mounted on the way).
std::string hostPathOf(const Folder& folder, const std::string& entry) {
  return folderPath(folder) + "/" + entry;
}

// Where the path leads now: the folder and the entry in it as the folder
// cache resolves them, and the host path from the root, by which the disk
// itself is asked. kUndecided when the path cannot be looked up now.
Lookup leadsTo(const FilePlace& place, int& folderFd, std::string& entry, std::string& hostPath) {
  FolderCache& cache = folderCacheOf(*place.disk);
  takeReportedChanges(cache);
  Folder* folder = nullptr;
  std::string name;
  int error = 0;
  const Lookup found = resolveFolderOf(cache, place.path, place.text, folder, name, error);
  if (found != Lookup::kFound) return found;
  const Lookup named = findEntry(cache, *folder, name, entry, folderFd, error);
  if (named == Lookup::kFound) hostPath = hostPathOf(*folder, entry);
  return named;
}

}  // namespace

long long placeClockMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// True when changes were reported since the last look (all taken in now).
bool placeChangesReported(const FilePlace& place) {
  if (place.changes < 0) return false;
  alignas(inotify_event) char events[4096];
  bool any = false;
  for (;;) {
    const ssize_t got = read(descriptorOf(place.changes), events, sizeof events);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return any;
    any = true;
  }
}

// True when the path names another file than the one noted, or none.
bool placeNamesAnother(const FilePlace& place) {
  int folderFd = -1;
  std::string entry, hostPath;
  const Lookup found = leadsTo(place, folderFd, entry, hostPath);
  if (found == Lookup::kMissing) return true;
  if (found == Lookup::kUndecided) return false;
  struct stat info {};
  if (fstatat(folderFd, entry.c_str(), &info, 0) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (!sameFile(place, info)) return true;
  // A path too long for the system to take whole, or a folder on the way
  // that cannot be read, leaves the folder's own answer standing.
  if (hostPath.empty()) return false;
  if (stat(hostPath.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  return !sameFile(place, info);
}

void notePlace(FilePlace& place, Disk& disk, DosFile& file, std::string_view path, PathText text) {
  forgetPlace(place);
  place = FilePlace();
  place.disk = &disk;
  place.path.assign(path);
  place.text = text;
  struct stat info {};
  if (fstat(static_cast<int>(file.handle), &info) != 0) return;
  place.device = static_cast<std::uint64_t>(info.st_dev);
  place.inode = static_cast<std::uint64_t>(info.st_ino);
  place.known = true;
  place.changes = watchFolderOf(folderCacheOf(disk), path, text);
  place.askedAt = placeClockMs();
}

bool openNowAtPath(const FilePlace& place, DosFile& file) {
  closeFile(file);
  int folderFd = -1;
  std::string entry, hostPath;
  if (leadsTo(place, folderFd, entry, hostPath) != Lookup::kFound) return false;
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = hostPath.empty() ? -1 : open(hostPath.c_str(), kFlags);
  if (fd < 0 && (hostPath.empty() || errno == ENAMETOOLONG))
    fd = openat(folderFd, entry.c_str(), kFlags);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  file.handle = fd;
  return true;
}

void forgetPlace(FilePlace& place) {
  if (place.changes >= 0) close(descriptorOf(place.changes));
  place.changes = -1;
}
