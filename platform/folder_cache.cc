#include "platform/folder_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/dos_pattern.h"

namespace {

// How a folder's listing is kept current.
enum class Trust {
  kWatched,  // inotify reports every change
  kTimed,    // the folder's change times tell (see listingProvesAbsence)
  kUntimed,  // nothing tells: a miss reads the folder again
};

// A slot of a listing's name table.
struct NameSlot {
  std::uint32_t hash = 0;    // upperHash of the name
  std::uint32_t offset = 0;  // 1 + the name's offset in names; 0 when the slot is free
  bool removed = false;      // the name is gone (the slot stays for the probe chain)
};

}  // namespace

struct Folder {
  Folder* parent = nullptr;  // nullptr for the root
  std::string name;          // its entry in parent, host bytes
  std::vector<Folder*> children;
  bool alive = true;
  int fd = -1;            // open descriptor, -1 while evicted or not yet opened
  bool listable = true;   // opened for reading; else O_PATH, lookups by exact name only
  int listError = 0;      // why it could not be listed
  dev_t device = 0;
  ino_t inode = 0;
  bool identified = false;  // device and inode known
  Trust trust = Trust::kUntimed;
  int watch = -1;
  std::uint64_t lastUse = 0;
  bool busy = false;  // its descriptor is in use for opening a child: not to be evicted

  bool listed = false;  // names hold a listing
  bool stale = true;    // the listing must be read again before it proves a miss
  timespec modified{};  // the folder's times when it was listed
  timespec changed{};
  bool racy = false;  // listed within the timestamp granularity of its last change
  // Every name followed by a NUL, in the order the folder gave them, and a
  // hash table of them by their upper-cased form (open addressing, a power
  // of two in size, at most half full). Names that differ only in case take
  // a slot each.
  std::string names;
  std::vector<NameSlot> slots;
  std::size_t usedSlots = 0;
  std::vector<std::uint32_t> sorted;  // offsets of the live names in byte order
  bool sortedValid = false;
  std::uint64_t additions = 0;  // names gained, by reading or by change reports
  std::uint64_t signature = 0;  // sum of the names' hashes, to tell a new listing from the old
};

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct FolderCache {
  std::vector<std::unique_ptr<Folder>> folders;  // every folder ever made; pointers stay valid
  Folder* root = nullptr;
  // Live folders by parent and entry name.
  std::unordered_map<std::string, Folder*> byEntry;
  int inotifyFd = -2;  // -2 not yet tried, -1 unavailable
  bool watchesAllowed = true;
  std::unordered_map<int, std::vector<Folder*>> watched;
  std::size_t openFolders = 0;
  std::size_t maxOpenFolders = 0;
  std::uint64_t useClock = 0;
  std::uint64_t listingsRead = 0;
  std::string key;  // scratch
  std::vector<std::uint32_t> offsets;
  std::vector<char> eventBuffer;
  std::vector<char> entryBuffer;
};

FolderCache& cache() {
  static FolderCache* instance = new FolderCache;
  return *instance;
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A hash of a name with a-z upper-cased (FNV-1a with a final mix), so that
// names differing only in case meet in the same slot.
std::uint32_t upperHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) {
    hash ^= static_cast<std::uint8_t>(upperAscii(c));
    hash *= 16777619u;
  }
  hash ^= hash >> 15;
  hash *= 0x2c1b3c6du;
  hash ^= hash >> 12;
  return hash;
}

// A hash of the exact bytes, for a listing's signature.
std::uint64_t exactHash(std::string_view name) {
  std::uint64_t hash = 1469598103934665603ull;
  for (char c : name) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash ^ (hash >> 29);
}

bool sameUpper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

bool missingError(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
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

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ---------------------------------------------------------------------------
// Listings

std::string_view nameAt(const Folder& folder, std::uint32_t offset) {
  return std::string_view(folder.names.data() + offset);
}

void dropListing(Folder& folder) {
  folder.names.clear();
  folder.slots.clear();
  folder.usedSlots = 0;
  folder.sorted.clear();
  folder.sortedValid = false;
  folder.listed = false;
  folder.stale = true;
}

void placeSlot(std::vector<NameSlot>& slots, NameSlot slot) {
  const std::size_t mask = slots.size() - 1;
  std::size_t at = slot.hash & mask;
  while (slots[at].offset != 0) at = (at + 1) & mask;
  slots[at] = slot;
}

// Makes room for one more name, rebuilding the table without removed names
// when it would be more than half full.
void reserveSlot(Folder& folder) {
  if (!folder.slots.empty() && 2 * (folder.usedSlots + 1) <= folder.slots.size()) return;
  std::vector<NameSlot> live;
  for (const NameSlot& slot : folder.slots)
    if (slot.offset != 0 && !slot.removed) live.push_back(slot);
  std::size_t size = 8;
  while (size < 2 * (live.size() + 1)) size *= 2;
  folder.slots.assign(size, NameSlot());
  for (const NameSlot& slot : live) placeSlot(folder.slots, slot);
  folder.usedSlots = live.size();
}

// The slot of the exact name, or nullptr.
NameSlot* exactSlot(Folder& folder, std::string_view name, std::uint32_t hash) {
  if (folder.slots.empty()) return nullptr;
  const std::size_t mask = folder.slots.size() - 1;
  for (std::size_t at = hash & mask; folder.slots[at].offset != 0; at = (at + 1) & mask) {
    NameSlot& slot = folder.slots[at];
    if (!slot.removed && slot.hash == hash && nameAt(folder, slot.offset - 1) == name) return &slot;
  }
  return nullptr;
}

void addName(Folder& folder, std::string_view name) {
  const std::uint32_t hash = upperHash(name);
  if (exactSlot(folder, name, hash)) return;
  reserveSlot(folder);
  const auto offset = static_cast<std::uint32_t>(folder.names.size());
  folder.names.append(name);
  folder.names.push_back('\0');
  placeSlot(folder.slots, NameSlot{hash, offset + 1, false});
  ++folder.usedSlots;
  ++folder.additions;
  folder.signature += exactHash(name);
  folder.sortedValid = false;
}

void removeName(Folder& folder, std::string_view name) {
  NameSlot* slot = exactSlot(folder, name, upperHash(name));
  if (!slot) return;
  slot->removed = true;
  folder.signature -= exactHash(name);
  folder.sortedValid = false;
}

// The entry component names: the exact name when listed, otherwise the first
// in byte order that matches case-insensitively. Empty when there is none.
std::string_view listedEntry(const Folder& folder, std::string_view component) {
  if (folder.slots.empty()) return {};
  const std::size_t mask = folder.slots.size() - 1;
  const std::uint32_t hash = upperHash(component);
  std::string_view first;
  for (std::size_t at = hash & mask; folder.slots[at].offset != 0; at = (at + 1) & mask) {
    const NameSlot& slot = folder.slots[at];
    if (slot.removed || slot.hash != hash) continue;
    std::string_view name = nameAt(folder, slot.offset - 1);
    if (!sameUpper(name, component)) continue;
    if (name == component) return name;
    if (first.empty() || name < first) first = name;
  }
  return first;
}

// ---------------------------------------------------------------------------
// Descriptors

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
    if (folder->fd >= 0 && folder->parent && !folder->busy) open.push_back(folder.get());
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

void invalidate(Folder& folder);
bool ensureOpen(Folder& folder, int& error);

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
  FolderCache& c = cache();
  if (c.inotifyFd == -2 && c.watchesAllowed) c.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (c.inotifyFd >= 0 && c.watchesAllowed) {
    char procPath[48];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", folder.fd);
    int watch = inotify_add_watch(c.inotifyFd, procPath, kWatchMask);
    if (watch >= 0) {
      folder.watch = watch;
      folder.trust = Trust::kWatched;
      c.watched[watch].push_back(&folder);
      return;
    }
  }
  const unsigned long type = static_cast<unsigned long>(fs.f_type);
  const bool fat = type == 0x4D44 || type == 0x2011BAB0;  // FAT, exFAT: folder times stand still
  folder.trust = fat ? Trust::kUntimed : Trust::kTimed;
}

// Opens the folder's descriptor (again) from its parent's. On the first open
// the folder's identity is taken and its trust chosen; a folder that opens as
// another one than before is gone.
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

// Forgets the folder and everything below it: the entry that named it is
// gone or names another folder now.
void invalidate(Folder& folder) {
  FolderCache& c = cache();
  if (!folder.alive) return;
  folder.alive = false;
  for (Folder* child : folder.children) invalidate(*child);
  closeFolderFd(folder);
  dropListing(folder);
  if (folder.watch >= 0) {
    auto it = c.watched.find(folder.watch);
    if (it != c.watched.end()) {
      auto& list = it->second;
      list.erase(std::remove(list.begin(), list.end(), &folder), list.end());
      if (list.empty()) {
        inotify_rm_watch(c.inotifyFd, folder.watch);
        c.watched.erase(it);
      }
    }
    folder.watch = -1;
  }
  if (folder.parent) {
    entryKey(c.key, folder.parent, folder.name);
    auto it = c.byEntry.find(c.key);
    if (it != c.byEntry.end() && it->second == &folder) c.byEntry.erase(it);
  }
}

// Reads the folder's names anew. False, with error set, when it cannot be read.
bool readListing(Folder& folder, int& error) {
  FolderCache& c = cache();
  if (!ensureOpen(folder, error)) return false;
  if (!folder.listable) {
    error = folder.listError;
    return false;
  }
  struct stat info {};
  if (fstat(folder.fd, &info) != 0) {
    error = errno;
    return false;
  }
  const long long startedMs = coarseNowMs();
  if (lseek(folder.fd, 0, SEEK_SET) < 0) {
    error = errno;
    return false;
  }
  const std::uint64_t oldSignature = folder.signature;
  const bool hadListing = folder.listed;
  c.offsets.clear();
  std::string names;
  names.reserve(folder.names.size());
  std::uint64_t signature = 0;
  c.entryBuffer.resize(32 * 1024);
  for (;;) {
    long got = getdents64(folder.fd, c.entryBuffer.data(), c.entryBuffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      return false;
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(c.entryBuffer.data() + at);
      at += entry->d_reclen;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      c.offsets.push_back(static_cast<std::uint32_t>(names.size()));
      names.append(name);
      names.push_back('\0');
      signature += exactHash(name);
    }
  }
  ++c.listingsRead;
  folder.names = std::move(names);
  folder.names.shrink_to_fit();
  std::size_t size = 8;
  while (size < 2 * c.offsets.size() + 2) size *= 2;
  folder.slots.assign(size, NameSlot());
  for (std::uint32_t offset : c.offsets)
    placeSlot(folder.slots, NameSlot{upperHash(nameAt(folder, offset)), offset + 1, false});
  folder.usedSlots = c.offsets.size();
  folder.sortedValid = false;
  if (!hadListing || signature != oldSignature) ++folder.additions;
  folder.signature = signature;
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
  if (info.st_mtim.tv_sec < 347155200 && folder.trust == Trust::kTimed) folder.trust = Trust::kUntimed;
  return true;
}

// Applies the changes the kernel reported for watched folders.
void drainWatches() {
  FolderCache& c = cache();
  if (c.inotifyFd < 0 || c.watched.empty()) return;
  c.eventBuffer.resize(64 * 1024);
  for (;;) {
    ssize_t got = read(c.inotifyFd, c.eventBuffer.data(), c.eventBuffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(c.eventBuffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were lost: nothing known is to be trusted any more.
        for (const auto& folder : c.folders)
          if (folder->parent) invalidate(*folder);
        continue;
      }
      auto it = c.watched.find(event->wd);
      if (it == c.watched.end()) continue;
      const std::vector<Folder*> folders = it->second;
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        for (Folder* folder : folders) invalidate(*folder);
        continue;
      }
      std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
      if (name.empty()) continue;
      for (Folder* folder : folders) {
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
          if (folder->listed) addName(*folder, name);
        }
        if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
          if (folder->listed) removeName(*folder, name);
          for (Folder* child : folder->children)
            if (child->name == name) invalidate(*child);
        }
        // A name that came and went again inside one batch is settled by
        // the order of the events, applied one by one.
      }
    }
  }
}

// True when folder is still where its parent's entry says: checked with a
// stat of that entry for folders no watch reports on, up to the root.
bool stillInPlace(Folder& folder) {
  for (Folder* at = &folder; at && at->parent; at = at->parent) {
    if (!at->alive) return false;
    if (at->trust == Trust::kWatched) continue;
    int error = 0;
    if (!ensureOpen(*at->parent, error)) return at->alive;
    struct stat info {};
    if (fstatat(at->parent->fd, at->name.c_str(), &info, 0) != 0) {
      if (missingError(errno)) invalidate(*at);
      return at->alive;
    }
    if (info.st_dev != at->device || info.st_ino != at->inode) {
      invalidate(*at);
      return false;
    }
  }
  return folder.alive;
}

// Makes the listing current before it is used to prove a name absent.
// Returns kFound when it is, kMissing when the folder turned out gone, and
// kUndecided when it cannot be read.
Lookup bringUpToDate(Folder& folder, int& error) {
  if (!folder.alive) return Lookup::kMissing;
  if (folder.trust == Trust::kWatched) {
    drainWatches();
    if (!folder.alive) return Lookup::kMissing;
    if (!folder.listed || folder.stale) {
      if (!readListing(folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
    }
    return Lookup::kFound;
  }
  if (!stillInPlace(folder)) return Lookup::kMissing;
  bool current = folder.listed && !folder.stale && !folder.racy && folder.trust == Trust::kTimed;
  if (current) {
    struct stat info {};
    if (!ensureOpen(folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
    if (fstat(folder.fd, &info) != 0) {
      error = errno;
      return Lookup::kUndecided;
    }
    current = sameTime(info.st_mtim, folder.modified) && sameTime(info.st_ctim, folder.changed);
  }
  if (!current && !readListing(folder, error))
    return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  return Lookup::kFound;
}

// The listing to look names up in, read when there is none yet. False when
// the folder cannot be listed (error set) or is gone.
bool haveListing(Folder& folder, int& error) {
  if (folder.listed && !folder.stale) return true;
  if (folder.trust == Trust::kWatched) drainWatches();
  if (!folder.alive) {
    error = ENOENT;
    return false;
  }
  return readListing(folder, error);
}

// Looks up the entry for component: the listing's answer when it has one,
// else the exact spelling by a stat where the folder cannot be listed, and a
// miss only once the listing is current.
Lookup lookupEntry(Folder& folder, std::string_view component, std::string& entry, int& error) {
  if (!ensureOpen(folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  if (!folder.listable) {
    struct stat info {};
    entry.assign(component);
    if (fstatat(folder.fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return Lookup::kFound;
    error = missingError(errno) ? folder.listError : errno;
    return Lookup::kUndecided;
  }
  int listError = 0;
  if (!haveListing(folder, listError)) {
    error = listError;
    return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  }
  std::string_view name = listedEntry(folder, component);
  if (name.empty()) {
    Lookup state = bringUpToDate(folder, error);
    if (state != Lookup::kFound) return state;
    name = listedEntry(folder, component);
    if (name.empty()) return Lookup::kMissing;
  }
  entry.assign(name);
  return Lookup::kFound;
}

Folder& childFor(Folder& parent, std::string_view entry) {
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

// A stat of an entry relative to the folder: found when it is a regular file
// whose name does not start with a dot.
Lookup statFile(Folder& folder, const char* entry, std::uint64_t& size, int& error) {
  struct stat info {};
  if (fstatat(folder.fd, entry, &info, 0) != 0) {
    error = errno;
    return missingError(errno) ? Lookup::kMissing : Lookup::kUndecided;
  }
  if (!S_ISREG(info.st_mode) || entry[0] == '.' || entry[0] == '\0') return Lookup::kMissing;
  size = static_cast<std::uint64_t>(info.st_size);
  return Lookup::kFound;
}

const std::vector<std::uint32_t>& sortedNames(Folder& folder) {
  if (!folder.sortedValid) {
    folder.sorted.clear();
    for (const NameSlot& slot : folder.slots)
      if (slot.offset != 0 && !slot.removed) folder.sorted.push_back(slot.offset - 1);
    std::sort(folder.sorted.begin(), folder.sorted.end(), [&folder](std::uint32_t a, std::uint32_t b) {
      return nameAt(folder, a) < nameAt(folder, b);
    });
    folder.sortedValid = true;
  }
  return folder.sorted;
}

}  // namespace

Folder& rootFolder() {
  FolderCache& c = cache();
  if (!c.root) {
    c.folders.push_back(std::make_unique<Folder>());
    c.root = c.folders.back().get();
  }
  return *c.root;
}

Lookup enterFolder(Folder& parent, std::string_view component, Folder*& child, int& error) {
  child = nullptr;
  if (!ensureOpen(parent, error)) return parent.alive ? Lookup::kUndecided : Lookup::kMissing;
  FolderCache& c = cache();
  // A folder entered before by this exact entry name.
  entryKey(c.key, &parent, component);
  auto known = c.byEntry.find(c.key);
  if (known != c.byEntry.end() && known->second->alive) {
    child = known->second;
    return Lookup::kFound;
  }
  // The exact name first, with one stat; only when it is not there is the
  // listing asked for another spelling.
  std::string entry(component);
  struct stat info {};
  if (fstatat(parent.fd, entry.c_str(), &info, 0) != 0) {
    if (!missingError(errno)) {
      error = errno;
      return Lookup::kUndecided;
    }
    Lookup found = lookupEntry(parent, component, entry, error);
    if (found != Lookup::kFound) return found;
  }
  child = &childFor(parent, entry);
  if (!ensureOpen(*child, error)) {
    const bool gone = !child->alive;
    child = nullptr;
    return gone ? Lookup::kMissing : Lookup::kUndecided;
  }
  return Lookup::kFound;
}

void takeReportedChanges() { drainWatches(); }

bool folderAlive(const Folder& folder) { return folder.alive; }

std::uint64_t folderAdditions(const Folder& folder) { return folder.additions; }

bool refreshFolder(Folder& folder) {
  int error = 0;
  Lookup state = bringUpToDate(folder, error);
  return state != Lookup::kMissing && folder.alive;
}

Lookup findFile(Folder& folder, std::string_view name, std::uint64_t& size, int& error) {
  std::string entry;
  if (!hasWildcard(name)) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Lookup found = lookupEntry(folder, name, entry, error);
      if (found != Lookup::kFound) return found;
      if (!stillInPlace(folder)) return Lookup::kMissing;
      Lookup file = statFile(folder, entry.c_str(), size, error);
      // A listed name that is gone: the listing is behind the disk.
      if (file != Lookup::kMissing || error != ENOENT || !folder.listable) return file;
      folder.stale = true;
    }
    return Lookup::kMissing;
  }

  if (!ensureOpen(folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  if (!haveListing(folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  if (!stillInPlace(folder)) return Lookup::kMissing;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool undecided = false;
    int firstError = 0;
    for (std::uint32_t offset : sortedNames(folder)) {
      std::string_view candidate = nameAt(folder, offset);
      if (!matchDosPattern(name, candidate)) continue;
      entry.assign(candidate);
      int statError = 0;
      Lookup file = statFile(folder, entry.c_str(), size, statError);
      if (file == Lookup::kFound) return file;
      if (file == Lookup::kUndecided && !undecided) {
        undecided = true;
        firstError = statError;
      }
    }
    if (undecided) {
      error = firstError;
      return Lookup::kUndecided;
    }
    if (attempt == 1) break;
    const std::uint64_t before = folder.additions;
    Lookup state = bringUpToDate(folder, error);
    if (state != Lookup::kFound) return state;
    if (folder.additions == before) break;
  }
  return Lookup::kMissing;
}

Lookup findEntry(Folder& folder, std::string_view name, std::string& entry, int& folderFd,
                 int& error) {
  Lookup found = lookupEntry(folder, name, entry, error);
  if (found == Lookup::kFound) folderFd = folder.fd;
  return found;
}

void allowFolderWatches(bool allowed) { cache().watchesAllowed = allowed; }

void forgetFolders() {
  FolderCache& c = cache();
  for (const auto& folder : c.folders) closeFolderFd(*folder);
  if (c.inotifyFd >= 0) close(c.inotifyFd);
  c.inotifyFd = -2;
  c.watched.clear();
  c.byEntry.clear();
  c.folders.clear();
  c.root = nullptr;
  c.openFolders = 0;
}

std::uint64_t folderListingsRead() { return cache().listingsRead; }
