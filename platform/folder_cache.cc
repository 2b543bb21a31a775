#include "platform/folder_cache.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>

#include "platform/folder_watch.h"

namespace {

struct FolderCache {
  std::vector<std::unique_ptr<Folder>> folders;  // every folder ever made; pointers stay valid
  Folder* root = nullptr;
  // Live folders by parent and entry name.
  std::unordered_map<std::string, Folder*> byEntry;
  std::size_t openFolders = 0;     // descriptors open
  std::size_t heldFolders = 0;     // folders with holds (see holdFolder)
  std::size_t maxOpenFolders = 0;  // 0 until worked out from the descriptor limit
  std::uint64_t useClock = 0;      // ticks on every use, for lastUse
  std::uint64_t listingsRead = 0;
  std::size_t listingBytes = 0;  // memory of all listings kept
  std::string key;               // scratch
};

// Listings are kept within this much memory: past it the least recently
// used ones are dropped, to be read again when needed. One folder's listing
// always fits, however big.
constexpr std::size_t kListingBudget = 8u << 20;

FolderCache& cache() {
  static FolderCache* instance = new FolderCache;
  return *instance;
}

long long coarseNowMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long long milliseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The key of a folder's entry in byEntry: the parent's address and the name.
void entryKey(std::string& key, const Folder* parent, std::string_view name) {
  key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
  key.append(name);
}

std::size_t maxOpenFolders() {
  FolderCache& c = cache();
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
  --cache().openFolders;
}

// Closes the least recently used folders' descriptors, keeping the root's.
void evictFolders(std::size_t count) {
  FolderCache& c = cache();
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
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && cache().openFolders > 0) {
    evictFolders(cache().openFolders / 2 + 1);
    do {
      fd = openat(dirFd, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  return fd;
}

// Decides how the folder's listing is kept current, from its filesystem.
void chooseTrust(Folder& folder) {
  struct statfs fs {};
  if (fstatfs(folder.fd, &fs) != 0) {
    folder.trust = Trust::kUntimed;
    return;
  }
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546:  // FUSE: whatever lies behind it may change unseen
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9p
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
      folder.trust = Trust::kUntimed;
      return;
    default:
      break;
  }
  const int watch = watchFolder(folder.fd, &folder);
  if (watch >= 0) {
    folder.watch = watch;
    folder.trust = Trust::kWatched;
    return;
  }
  const unsigned long type = static_cast<unsigned long>(fs.f_type);
  const bool fat = type == 0x4D44 || type == 0x2011BAB0;  // FAT, exFAT: folder times stand still
  folder.trust = fat ? Trust::kUntimed : Trust::kTimed;
}

}  // namespace

bool missingError(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

Folder& rootFolder() {
  FolderCache& c = cache();
  if (!c.root) {
    c.folders.push_back(std::make_unique<Folder>());
    c.root = c.folders.back().get();
  }
  return *c.root;
}

Folder& childFolder(Folder& parent, std::string_view entry) {
  FolderCache& c = cache();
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
  FolderCache& c = cache();
  entryKey(c.key, &parent, entry);
  auto known = c.byEntry.find(c.key);
  return known != c.byEntry.end() && known->second->alive ? known->second : nullptr;
}

bool ensureOpen(Folder& folder, int& error) {
  FolderCache& c = cache();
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
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = errno;
    close(fd);
    return false;
  }
  if (folder.identified && (info.st_dev != folder.device || info.st_ino != folder.inode)) {
    close(fd);
    invalidate(folder);
    error = ENOENT;
    return false;
  }
  ++c.openFolders;
  folder.fd = fd;
  folder.listable = listable;
  if (listable) folder.listError = 0;
  if (!folder.identified) {
    folder.identified = true;
    folder.device = info.st_dev;
    folder.inode = info.st_ino;
    chooseTrust(folder);
  }
  return true;
}

void invalidate(Folder& folder) {
  FolderCache& c = cache();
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
  FolderCache& c = cache();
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
  --cache().heldFolders;
  if (!folder.alive) closeFolderFd(folder);
}

void invalidateAllFolders() {
  for (const auto& folder : cache().folders)
    if (folder->parent) invalidate(*folder);
}

// Drops the least recently used listings but keep's until the listings fit
// three quarters of the budget.
void dropOldListings(const Folder& keep) {
  FolderCache& c = cache();
  std::vector<Folder*> listed;
  for (const auto& folder : c.folders)
    if (folder->listed && folder.get() != &keep) listed.push_back(folder.get());
  std::sort(listed.begin(), listed.end(),
            [](const Folder* a, const Folder* b) { return a->lastUse < b->lastUse; });
  for (Folder* folder : listed) {
    if (c.listingBytes <= kListingBudget / 4 * 3) break;
    clearNames(folder->listing);
    c.listingBytes -= folder->listingBytes;
    folder->listingBytes = 0;
    folder->listed = false;
    folder->stale = true;
  }
}

// Counts a listing just taken in, and keeps the listings within the budget.
void noteListing(Folder& folder) {
  FolderCache& c = cache();
  ++c.listingsRead;
  c.listingBytes -= folder.listingBytes;
  folder.listingBytes = bytesOf(folder.listing);
  c.listingBytes += folder.listingBytes;
  if (c.listingBytes > kListingBudget) dropOldListings(folder);
}

bool takeListingReadAhead(Folder& folder, const std::vector<char>& entries) {
  if (!folder.alive || folder.trust != Trust::kUntimed || !folder.listable ||
      (folder.listed && !folder.stale))
    return false;
  takeNames(folder.listing, entries, folder.listed);
  noteListing(folder);
  folder.listed = true;
  folder.stale = false;
  folder.racy = false;
  return true;
}

bool readListing(Folder& folder, int& error) {
  if (!ensureOpen(folder, error)) return false;
  if (!folder.listable) {
    error = folder.listError;
    return false;
  }
  // The folder's times only count where the trust rests on them; on a slow
  // server they would cost a round trip for nothing.
  struct stat info {};
  if (folder.trust != Trust::kUntimed && fstat(folder.fd, &info) != 0) {
    error = errno;
    return false;
  }
  const long long startedMs = coarseNowMs();
  if (lseek(folder.fd, 0, SEEK_SET) < 0) {
    error = errno;
    return false;
  }
  if (!readNames(folder.listing, folder.fd, folder.listed, error)) return false;
  noteListing(folder);
  folder.listed = true;
  folder.stale = false;
  folder.modified = info.st_mtim;
  folder.changed = info.st_ctim;
  // A change within the same timestamp as the folder's last one would leave
  // its times as they are: the listing proves nothing until that timestamp
  // has passed. Whole-second times may come from a filesystem that keeps
  // one or two seconds; finer ones from one that keeps a clock tick.
  const bool coarse = info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0;
  const long long granularityMs = coarse ? 2000 : 20;
  const long long lastChangeMs = std::max(milliseconds(info.st_mtim), milliseconds(info.st_ctim));
  folder.racy = startedMs < lastChangeMs + granularityMs;
  // Folder times before 1981 are those of a FAT root folder, which never
  // changes them.
  if (folder.trust == Trust::kTimed && info.st_mtim.tv_sec < 347155200)
    folder.trust = Trust::kUntimed;
  return true;
}

bool folderAlive(const Folder& folder) { return folder.alive; }

std::uint64_t folderAdditions(const Folder& folder) { return folder.listing.additions; }

void forgetFolders() {
  FolderCache& c = cache();
  for (const auto& folder : c.folders) closeFolderFd(*folder);
  forgetFolderWatches();
  c.byEntry.clear();
  c.folders.clear();
  c.root = nullptr;
  c.openFolders = 0;
  c.heldFolders = 0;
  c.listingBytes = 0;
}

std::uint64_t folderListingsRead() { return cache().listingsRead; }
