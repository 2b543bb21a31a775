#include "platform/posix/folders/folder_cache.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>

#include "platform/posix/folders/folder_cache_state.h"
#include "platform/posix/folders/folder_freshness.h"
#include "platform/posix/folders/folder_place.h"
#include "platform/posix/folders/folder_watch.h"

namespace {

std::size_t maxOpenFolders() {
  FolderCache& c = folderCacheState();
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

void closeFolderFd(Folder& folder) {
  if (folder.fd < 0) return;
  close(folder.fd);
  folder.fd = -1;
  --folderCacheState().openFolders;
}

// Closes the least recently used folders' descriptors, keeping the root's.
void evictFolders(std::size_t count) {
  FolderCache& c = folderCacheState();
  std::vector<Folder*> open;
  for (const auto& folder : c.folders)
    if (folder->fd >= 0 && folder->parent && !folder->busy && folder->holds == 0)
      open.push_back(folder.get());
  count = std::min(count, open.size());
  std::partial_sort(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(count), open.end(),
                    [](const Folder* a, const Folder* b) { return a->lastUse < b->lastUse; });
  for (std::size_t i = 0; i < count; ++i) closeFolderFd(*open[i]);
}

int openAt(int dirFd, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dirFd, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && folderCacheState().openFolders > 0) {
    evictFolders(folderCacheState().openFolders / 2 + 1);
    do {
      fd = openat(dirFd, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  return fd;
}

// Makes fd, just opened on the folder's entry, the folder's descriptor: on
// its first opening its identity is taken and its trust chosen, later it
// must be the same folder. Closes fd when it is not taken.
bool takeDescriptor(Folder& folder, int fd, bool listable, int& error) {
  // Only which folder it is: on a slow server the attributes the system has
  // at hand do (a listing read makes a folder's times stale there).
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &info) != 0) {
    error = errno;
    close(fd);
    return false;
  }
  const dev_t device = makedev(info.stx_dev_major, info.stx_dev_minor);
  const ino_t inode = info.stx_ino;
  if (folder.identified && (device != folder.device || inode != folder.inode)) {
    close(fd);
    invalidate(folder);
    error = ENOENT;
    return false;
  }
  ++folderCacheState().openFolders;
  folder.fd = fd;
  folder.listable = listable;
  if (listable) folder.listError = 0;
  if (!folder.identified) {
    folder.identified = true;
    folder.device = device;
    folder.inode = inode;
    chooseTrust(folder);
    folder.watchedToRoot =
        !folder.parent || (folder.trust == Trust::kWatched && folder.parent->watchedToRoot);
  }
  return true;
}

}  // namespace

FolderCache& folderCacheState() {
  static FolderCache* instance = new FolderCache;
  return *instance;
}

bool missingError(int error) { return error == ENOENT || error == ENOTDIR; }

Folder& rootFolder() {
  FolderCache& c = folderCacheState();
  if (!c.root) {
    c.folders.push_back(std::make_unique<Folder>());
    c.root = c.folders.back().get();
  }
  return *c.root;
}

Folder& childFolder(Folder& parent, std::string_view entry) {
  FolderCache& c = folderCacheState();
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

Folder* knownChild(Folder& parent, std::string_view entry) {
  FolderCache& c = folderCacheState();
  entryKey(c.key, &parent, entry);
  auto known = c.byEntry.find(c.key);
  return known != c.byEntry.end() && known->second->alive ? known->second : nullptr;
}

bool ensureOpen(Folder& folder, int& error) {
  FolderCache& c = folderCacheState();
  folder.lastUse = ++c.useClock;
  if (folder.fd >= 0) return true;
  if (!folder.alive) {
    error = ENOENT;
    return false;
  }
  int parentFd = AT_FDCWD;
  const char* name = "/";
  if (folder.parent) {
    if (!ensureOpen(*folder.parent, error)) return false;
    parentFd = folder.parent->fd;
    name = folder.name.c_str();
  }
  if (folder.parent) folder.parent->busy = true;
  if (c.openFolders >= maxOpenFolders()) evictFolders(c.openFolders / 4 + 1);
  bool listable = true;
  int fd = openAt(parentFd, name, O_RDONLY | O_DIRECTORY);
  if (fd < 0 && errno == EACCES) {
    // Entered but not read (a drop folder): names can still be tried as spelled.
    folder.listError = errno;
    listable = false;
    fd = openAt(parentFd, name, O_PATH | O_DIRECTORY);
  }
  if (folder.parent) folder.parent->busy = false;
  if (fd < 0) {
    error = errno;
    if (missingError(error)) invalidate(folder);
    return false;
  }
  if (!takeDescriptor(folder, fd, listable, error)) return false;
  notePlaceFromParent(folder);
  return true;
}

bool adoptDescriptor(Folder& folder, int fd) {
  FolderCache& c = folderCacheState();
  folder.lastUse = ++c.useClock;
  if (folder.fd >= 0 || !folder.alive) {
    close(fd);
    return folder.fd >= 0;
  }
  if (c.openFolders >= maxOpenFolders()) evictFolders(c.openFolders / 4 + 1);
  int error = 0;
  return takeDescriptor(folder, fd, true, error);
}

void invalidate(Folder& folder) {
  FolderCache& c = folderCacheState();
  if (!folder.alive) return;
  folder.alive = false;
  for (Folder* child : folder.children) invalidate(*child);
  if (folder.holds == 0) closeFolderFd(folder);  // else when the last hold goes
  clearNames(folder.listing);
  c.listingBytes -= folder.listingBytes;
  folder.listingBytes = 0;
  folder.listed = false;
  folder.stale = true;
  if (folder.watch >= 0) {
    unwatchFolder(folder.watch, &folder);
    folder.watch = -1;
  }
  if (folder.parent) {
    entryKey(c.key, folder.parent, folder.name);
    auto it = c.byEntry.find(c.key);
    if (it != c.byEntry.end() && it->second == &folder) c.byEntry.erase(it);
  }
}

bool holdFolder(Folder& folder) {
  FolderCache& c = folderCacheState();
  if (folder.fd < 0) return false;
  if (folder.holds == 0) {
    if (2 * (c.heldFolders + 1) > maxOpenFolders()) return false;
    ++c.heldFolders;
  }
  ++folder.holds;
  return true;
}

void releaseFolder(Folder& folder) {
  if (--folder.holds != 0) return;
  --folderCacheState().heldFolders;
  if (!folder.alive) closeFolderFd(folder);
}

void invalidateAllFolders() {
  for (const auto& folder : folderCacheState().folders)
    if (folder->parent) invalidate(*folder);
}

bool folderAlive(const Folder& folder) { return folder.alive; }

std::uint64_t folderAdditions(const Folder& folder) { return folder.listing.additions; }

void forgetFolders() {
  FolderCache& c = folderCacheState();
  for (const auto& folder : c.folders) closeFolderFd(*folder);
  forgetFolderWatches();
  releaseListingScratch();
  c.byEntry.clear();
  c.folders.clear();
  c.root = nullptr;
  c.openFolders = 0;
  c.heldFolders = 0;
  c.listingBytes = 0;
}

std::uint64_t folderListingsRead() { return folderCacheState().listingsRead; }

std::size_t folderRecordCount() { return folderCacheState().folders.size(); }
