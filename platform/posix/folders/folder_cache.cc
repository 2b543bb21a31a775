#include "platform/posix/folders/folder_cache.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>

#include "platform/posix/folders/folder_cache_state.h"
#include "platform/posix/folders/folder_trust.h"
#include "platform/posix/folders/search_trust.h"

namespace {

std::size_t maxOpenFolders(FolderCache& c) {
  if (c.maxOpenFolders == 0) {
    rlimit limit{};
    std::size_t cap = 512;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      // Leave room for the files the run opens itself.
      std::size_t room = limit.rlim_cur > 24 ? static_cast<std::size_t>(limit.rlim_cur) - 16 : 8;
      cap = std::min(cap, room / 2);
    }
    c.maxOpenFolders = std::max<std::size_t>(cap, 4);
  }
  return c.maxOpenFolders;
}

// How far ahead of the clock a folder opened for the records to come is
// put (see adoptDescriptor): past the uses of the folders read ahead of the
// walk, least recently used as they are, the ones it meets next would go
// first, and be opened a second time.
constexpr std::uint64_t kUsesAhead = 1u << 16;

// Closes the least recently used folders' descriptors, keeping the root's.
void evictFolders(FolderCache& c, std::size_t count) {
  std::vector<Folder*> open;
  for (const auto& folder : c.folders)
    if (folder->fd >= 0 && folder->parent && !folder->busy && folder->holds == 0)
      open.push_back(folder.get());
  count = std::min(count, open.size());
  std::partial_sort(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(count), open.end(),
                    [](const Folder* a, const Folder* b) { return a->lastUse < b->lastUse; });
  for (std::size_t i = 0; i < count; ++i) closeDescriptor(c, *open[i]);
}

int openAt(FolderCache& c, int dirFd, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dirFd, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && c.openFolders > 0) {
    evictFolders(c, c.openFolders / 2 + 1);
    do {
      fd = openat(dirFd, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  return fd;
}

// Makes fd, just opened on the folder's entry as the folder of that device
// and inode, the folder's descriptor: on its first opening its identity is
// taken and its trust chosen, later it must be the same folder. Closes fd
// when it is not taken.
bool installDescriptor(FolderCache& c, Folder& folder, int fd, dev_t device, ino_t inode,
                       bool listable, int& error) {
  if (folder.identified && (device != folder.device || inode != folder.inode)) {
    close(fd);
    invalidate(c, folder);
    error = ENOENT;
    return false;
  }
  ++c.openFolders;
  folder.fd = fd;
  folder.fdAtStart = false;  // as far as is known here: ensureOpen knows better
  folder.listable = listable;
  if (listable) folder.listError = 0;
  if (!folder.identified) {
    folder.identified = true;
    folder.device = device;
    folder.inode = inode;
    chooseTrust(c, folder);
    folder.watchedToRoot =
        !folder.parent || (folder.trust == Trust::kWatched && folder.parent->watchedToRoot);
  }
  return true;
}

// As installDescriptor, for which folder fd is asked of the disk.
bool takeDescriptor(FolderCache& c, Folder& folder, int fd, bool listable, int& error) {
  // Only which folder it is: on a slow server the attributes the system has
  // at hand do (a listing read makes a folder's times stale there).
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &info) != 0) {
    error = errno;
    close(fd);
    return false;
  }
  return installDescriptor(c, folder, fd, makedev(info.stx_dev_major, info.stx_dev_minor),
                           info.stx_ino, listable, error);
}

// Notes that the folder was just opened from its parent's descriptor: it is
// where its parent's confirmed place puts it (see folder_place.h).
void notePlaceFromParent(const FolderCache& c, Folder& folder) {
  const Folder* parent = folder.parent;
  if (!parent) return;
  const bool rootParent = parent->parent == nullptr;
  if (rootParent || parent->placeProbe == c.probe) folder.placeProbe = c.probe;
  if (rootParent || parent->placeEpoch == c.epoch) folder.placeEpoch = c.epoch;
}

}  // namespace

void FolderCacheEnd::operator()(FolderCache* cache) const { delete cache; }

FolderCacheOwner makeFolderCache(const std::string& driveMapFolder) {
  return FolderCacheOwner(new FolderCache(driveMapFolder));
}

bool missingError(int error) { return error == ENOENT || error == ENOTDIR; }

Folder& rootFolder(FolderCache& c) {
  if (!c.root) {
    c.folders.push_back(std::make_unique<Folder>());
    c.root = c.folders.back().get();
  }
  return *c.root;
}

Folder& childFolder(FolderCache& c, Folder& parent, std::string_view entry) {
  entryKey(c.key, &parent, entry);
  auto it = c.byEntry.find(c.key);
  if (it != c.byEntry.end()) return *it->second;
  auto folder = std::make_unique<Folder>();
  folder->parent = &parent;
  folder->name.assign(entry);
  Folder& made = *folder;
  c.folders.push_back(std::move(folder));
  parent.children.push_back(&made);
  c.byEntry.emplace(c.key, &made);
  return made;
}

Folder* knownChild(FolderCache& c, Folder& parent, std::string_view entry) {
  entryKey(c.key, &parent, entry);
  auto known = c.byEntry.find(c.key);
  return known != c.byEntry.end() && known->second->alive ? known->second : nullptr;
}

bool ensureOpen(FolderCache& c, Folder& folder, int& error) {
  folder.lastUse = ++c.useClock;
  if (folder.fd >= 0) return true;
  if (!folder.alive) {
    error = ENOENT;
    return false;
  }
  int parentFd = AT_FDCWD;
  const char* name = "/";
  if (folder.parent) {
    if (!ensureOpen(c, *folder.parent, error)) return false;
    parentFd = folder.parent->fd;
    name = folder.name.c_str();
  }
  if (folder.parent) folder.parent->busy = true;
  if (c.openFolders >= maxOpenFolders(c)) evictFolders(c, c.openFolders / 4 + 1);
  bool listable = true;
  // A link is followed, and noted: a parent's watch reports the changes of
  // an entry that is no link only (see folder_place.h).
  bool followed = !folder.parent;
  int fd = openAt(c, parentFd, name, O_RDONLY | O_DIRECTORY | (followed ? 0 : O_NOFOLLOW));
  if (fd < 0 && !followed && (errno == ELOOP || errno == ENOTDIR)) {
    followed = true;
    fd = openAt(c, parentFd, name, O_RDONLY | O_DIRECTORY);
  }
  if (fd < 0 && errno == EACCES) {
    // Entered but not read (a drop folder): names can still be tried as spelled.
    folder.listError = errno;
    listable = false;
    followed = true;
    fd = openAt(c, parentFd, name, O_PATH | O_DIRECTORY);
  }
  if (folder.parent) folder.parent->busy = false;
  if (fd < 0) {
    error = errno;
    if (missingError(error)) invalidate(c, folder);
    return false;
  }
  if (!takeDescriptor(c, folder, fd, listable, error)) return false;
  folder.entryFollowed = folder.entryFollowed || followed;
  folder.fdAtStart = true;
  notePlaceFromParent(c, folder);
  return true;
}

bool adoptDescriptor(FolderCache& c, Folder& folder, const OpenedAhead& opened) {
  // Opened for records still to come: it counts as used after every folder
  // the walk has passed, until it is used in earnest.
  folder.lastUse = ++c.useClock + kUsesAhead;
  if (folder.fd >= 0 || !folder.alive) {
    close(opened.fd);
    return folder.fd >= 0 && folderIs(folder, opened.device, opened.inode);
  }
  if (c.openFolders >= maxOpenFolders(c)) evictFolders(c, c.openFolders / 4 + 1);
  int error = 0;
  if (!installDescriptor(c, folder, opened.fd, opened.device, opened.inode, true, error))
    return false;
  folder.entryFollowed = folder.entryFollowed || opened.followed;
  const Folder* parent = folder.parent;
  if (opened.placeFromParent && parent && (!parent->parent || parent->placeEpoch == c.epoch))
    folder.placeEpoch = c.epoch;
  return true;
}

void invalidate(FolderCache& c, Folder& folder) {
  if (!folder.alive) return;
  noteCacheChange(c);
  folder.alive = false;
  for (Folder* child : folder.children) invalidate(c, *child);
  if (folder.holds == 0) closeDescriptor(c, folder);  // else when the last hold goes
  dropListing(c, folder);
  endWatch(c, folder);
  forgetEntry(c, folder);
}

bool holdFolder(FolderCache& c, Folder& folder) {
  if (folder.fd < 0) return false;
  if (folder.holds == 0) {
    if (2 * (c.heldFolders + 1) > maxOpenFolders(c)) return false;
    ++c.heldFolders;
  }
  ++folder.holds;
  return true;
}

void releaseFolder(FolderCache& c, Folder& folder) {
  if (--folder.holds != 0) return;
  --c.heldFolders;
  if (!folder.alive) closeDescriptor(c, folder);
}

void invalidateAllFolders(FolderCache& c) {
  for (const auto& folder : c.folders)
    if (folder->parent) invalidate(c, *folder);
}

void forgetFolders(FolderCache& c) {
  for (const auto& folder : c.folders) closeDescriptor(c, *folder);
  c.watches.forget();
  releaseListingScratch();
  c.byEntry.clear();
  c.folders.clear();
  c.root = nullptr;
  c.openFolders = 0;
  c.heldFolders = 0;
  c.listingBytes = 0;
  c.largestListing = 0;
}

void allowFolderWatches(FolderCache& c, bool allowed) { c.watches.allow(allowed); }

void endWatchesAside(FolderCache& c) {
  c.watches.allow(false);
  c.watches.forgetAside();
}

std::uint64_t folderListingsRead(const FolderCache& c) { return c.listingsRead; }

std::size_t folderRecordCount(const FolderCache& c) { return c.folders.size(); }

std::uint64_t cacheEpoch(const FolderCache& c) { return c.epoch; }

std::int64_t nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t stampMs(FolderCache& c) {
  if (c.stampProbe != c.probe) {
    c.stampProbe = c.probe;
    c.stampMs = nowMs();
  }
  return c.stampMs;
}

int folderWatchQueue(const FolderCache& c) { return c.watches.queue(); }

bool folderAlive(const Folder& folder) { return folder.alive; }

std::uint64_t folderAdditions(const Folder& folder) { return folder.listing.additions; }

std::uint64_t folderChanges(const Folder& folder) { return folder.listing.changes; }

std::uint64_t folderNameReports(const Folder& folder) { return folder.nameReports; }

int folderDescriptor(const Folder& folder) { return folder.fd; }

bool folderIs(const Folder& folder, dev_t device, ino_t inode) {
  return folder.device == device && folder.inode == inode;
}

bool folderWatched(const Folder& folder) { return folder.trust == Trust::kWatched; }

int folderWatch(const Folder& folder) { return folder.watch; }

std::atomic<int>& folderFileReports(Folder& folder) { return folder.fileReports; }

bool folderListingWanted(const Folder& folder) {
  return folder.trust == Trust::kUntimed && folder.listable && !(folder.listed && !folder.stale);
}

bool folderReadForEachMiss(const Folder& folder) {
  return folder.alive && folder.trust == Trust::kUntimed && folder.listable && folder.fd >= 0;
}

std::int64_t folderListingEnd(const Folder& folder) { return folder.listingEnd; }

std::int64_t folderListedAtMs(const Folder& folder) { return folder.listedAtMs; }

std::string folderPath(const Folder& folder) {
  std::string path;
  for (const Folder* at = &folder; at && at->parent; at = at->parent)
    path.insert(0, "/" + at->name);
  return path;
}
