#include "platform/posix/folders/folder_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/posix/folders/folder_cache.h"
#include "platform/posix/folders/folder_cache_state.h"
#include "platform/posix/folders/search_trust.h"

namespace {

void markConfirmed(const FolderCache& c, Folder& folder) {
  folder.placeProbe = c.probe;
  folder.placeEpoch = c.epoch;
}

bool sameIdentity(const struct statx& info, dev_t device, ino_t inode) {
  return makedev(info.stx_dev_major, info.stx_dev_minor) == device && info.stx_ino == inode;
}

bool sameFolder(const struct statx& info, const Folder& folder) {
  return sameIdentity(info, folder.device, folder.inode);
}

// Only which folder a path leads to is asked: what the filesystem has at
// hand tells, without a round trip to a slow server for times.
int statxFolder(int dirFd, const char* path, struct statx& info) {
  return statx(dirFd, path, AT_STATX_DONT_SYNC, STATX_INO, &info);
}

// The folder's whole path from the drive map or else from the root, built
// into path (of size bytes) from its end backwards, in place: a miss pays for
// no allocation. The path's start, with from set to the folder it is looked
// up from; nullptr when it is longer than the host takes in one call.
const char* pathFromAbove(const Folder& folder, char* path, std::size_t size, Folder*& from) {
  std::size_t start = size - 1;
  path[start] = '\0';
  from = const_cast<Folder*>(&folder);
  do {
    const std::string& name = from->name;
    if (name.size() + 1 > start) return nullptr;  // longer than one call takes
    if (from != &folder) path[--start] = '/';
    start -= name.size();
    std::memcpy(path + start, name.data(), name.size());
    from = from->parent;
  } while (from->parent && !from->placesFromHere);
  return path + start;
}

// One lookup of the folder's whole path, from the drive map or else from
// the root. True when it leads to the folder; false when it does not or
// cannot tell (a path longer than the host takes in one call, too many links
// on the way, an error).
bool wholePathLeadsThere(FolderCache& c, const Folder& folder) {
  char path[PATH_MAX];
  Folder* from = nullptr;
  const char* start = pathFromAbove(folder, path, sizeof path, from);
  int error = 0;
  if (!start || !ensureOpen(c, *from, error)) return false;
  struct statx info {};
  return statxFolder(from->fd, start, info) == 0 && sameFolder(info, folder);
}

// Whether the folder's entry in its parent leads to it, asked from the
// parent's descriptor: kFound, kMissing (not there, or another folder),
// kUndecided with error set.
Lookup entryLeadsThere(FolderCache& c, Folder& folder, int& error) {
  Folder& parent = *folder.parent;
  if (!ensureOpen(c, parent, error)) return parent.alive ? Lookup::kUndecided : Lookup::kMissing;
  struct statx info {};
  if (statxFolder(parent.fd, folder.name.c_str(), info) != 0) {
    error = errno;
    return missingError(error) ? Lookup::kMissing : Lookup::kUndecided;
  }
  return sameFolder(info, folder) ? Lookup::kFound : Lookup::kMissing;
}

// True when the folder's place goes unseen by no change: every folder on the
// way is watched, or every one above it and its entry in its parent is no
// link (the parent's watch reports that entry renamed, removed or taken
// over, whether the folder itself is watched or not).
bool placeReported(const Folder& folder) {
  if (folder.watchedToRoot) return true;
  const Folder* parent = folder.parent;
  return parent && !folder.entryFollowed && parent->trust == Trust::kWatched &&
         parent->watch >= 0 && parent->watchedToRoot;
}

}  // namespace

Lookup confirmPlace(FolderCache& c, Folder& folder, int& error) {
  if (!folder.alive) return Lookup::kMissing;
  if (!folder.parent) return Lookup::kFound;
  if (folder.placeProbe == c.probe) {
    placeUsedAgain(c, folder);
    return Lookup::kFound;
  }
  if (placeFromParent(c, folder)) return Lookup::kFound;
  if (!folder.identified && !ensureOpen(c, folder, error))
    return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  if (wholePathLeadsThere(c, folder)) {
    markConfirmed(c, folder);
    return Lookup::kFound;
  }
  // Folder by folder, each from its parent: which one its parent's entry no
  // longer leads to. A mount over a folder shows at that folder's own entry.
  Folder* highest = nullptr;
  int firstError = 0;
  for (Folder* at = &folder; at->parent; at = at->parent) {
    int stepError = 0;
    const Lookup step = entryLeadsThere(c, *at, stepError);
    if (step == Lookup::kMissing)
      highest = at;
    else if (step == Lookup::kUndecided && firstError == 0)
      firstError = stepError;
  }
  if (highest) {
    invalidate(c, *highest);
    return Lookup::kMissing;
  }
  if (firstError != 0) {
    error = firstError;
    return Lookup::kUndecided;
  }
  if (!folder.alive) return Lookup::kMissing;
  markConfirmed(c, folder);
  return Lookup::kFound;
}

Lookup checkPlace(FolderCache& c, Folder& folder, int& error) {
  if (!folder.alive) return Lookup::kMissing;
  if (!folder.parent || folder.placeProbe == c.probe) return Lookup::kFound;
  // A folder moved or removed, or one above it, is reported where all are
  // watched: only a mount or a stop, which change the epoch, go unseen.
  if (folder.placeEpoch == c.epoch && placeReported(folder)) return Lookup::kFound;
  return confirmPlace(c, folder, error);
}

void lookUpPlacesFrom(Folder& folder) { folder.placesFromHere = true; }

bool placeLookup(FolderCache& c, Folder& folder, PlaceLookup& lookup) {
  lookup.from = nullptr;
  if (!folder.alive || !folder.parent || !folder.identified) return false;
  if (folder.placeProbe == c.probe || (folder.placeEpoch == c.epoch && placeReported(folder)))
    return false;  // known without the disk
  char path[PATH_MAX];
  Folder* from = nullptr;
  const char* start = pathFromAbove(folder, path, sizeof path, from);
  if (!start || from->fd < 0 || !holdFolder(c, *from)) return false;
  lookup.from = from;
  lookup.fd = from->fd;
  lookup.path.assign(start, path + sizeof path - 1 - start);  // the path ends the buffer
  lookup.device = folder.device;
  lookup.inode = folder.inode;
  return true;
}

bool placeLookupLeadsThere(const PlaceLookup& lookup) {
  struct statx info {};
  return statxFolder(lookup.fd, lookup.path.c_str(), info) == 0 &&
         sameIdentity(info, lookup.device, lookup.inode);
}
