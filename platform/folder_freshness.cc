#include "platform/folder_freshness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string>

#include "platform/folder_reading.h"
#include "platform/folder_watch.h"

namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Applies one change the kernel reported to the folders it is about.
void applyChange(const FolderChange& change) {
  if (change.lost) {
    // Changes were lost: nothing known is to be trusted any more.
    invalidateAllFolders();
    return;
  }
  if (change.folderGone) {
    for (Folder* folder : *change.folders) invalidate(*folder);
    return;
  }
  for (Folder* folder : *change.folders) {
    if (change.nameAdded) {
      if (folder->listed) addName(folder->listing, change.name);
    }
    if (change.nameRemoved) {
      if (folder->listed) removeName(folder->listing, change.name);
      for (Folder* child : folder->children)
        if (child->name == change.name) invalidate(*child);
    }
    // A name that came and went again inside one batch is settled by the
    // order of the changes, applied one by one.
  }
}

// True when the whole path from above top, the highest folder no watch
// reports on, down to folder still leads to folder: one lookup of the path
// instead of one for each folder on it. False when it does not, or cannot
// tell.
bool pathStillLeadsThere(Folder& folder, Folder& top) {
  if (!folder.identified) return false;
  int error = 0;
  if (!ensureOpen(*top.parent, error)) return false;
  std::string path = folder.name;
  for (Folder* at = folder.parent; at != top.parent; at = at->parent)
    path.insert(0, at->name + "/");
  struct statx info {};
  if (statx(top.parent->fd, path.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &info) != 0) return false;
  return makedev(info.stx_dev_major, info.stx_dev_minor) == folder.device &&
         info.stx_ino == folder.inode;
}

}  // namespace

void takeReportedChanges() { takeFolderChanges(applyChange); }

bool stillInPlace(Folder& folder) {
  Folder* top = nullptr;
  for (Folder* at = &folder; at && at->parent; at = at->parent) {
    if (!at->alive) return false;
    if (at->trust != Trust::kWatched) top = at;
  }
  if (!top) return true;  // every folder on the way is watched
  if (top != &folder && pathStillLeadsThere(folder, *top)) return true;
  for (Folder* at = &folder; at && at->parent; at = at->parent) {
    if (!at->alive) return false;
    if (at->trust == Trust::kWatched) continue;
    int error = 0;
    if (!ensureOpen(*at->parent, error)) return at->alive;
    // Only which folder the entry names is asked for: what the filesystem
    // has at hand tells, without a round trip to a slow server for times.
    struct statx info {};
    if (statx(at->parent->fd, at->name.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &info) != 0) {
      if (missingError(errno)) invalidate(*at);
      return at->alive;
    }
    if (makedev(info.stx_dev_major, info.stx_dev_minor) != at->device ||
        info.stx_ino != at->inode) {
      invalidate(*at);
      return false;
    }
  }
  return folder.alive;
}

Lookup bringUpToDate(Folder& folder, int& error) {
  if (!folder.alive) return Lookup::kMissing;
  if (folder.trust == Trust::kWatched) {
    // Before a miss counts, the queue itself is asked: the kernel's signal
    // for a change made a moment ago may still be on its way.
    takeFolderChanges(applyChange, Asked::kReadQueue);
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

bool haveListing(Folder& folder, int& error) {
  if (folder.listed && !folder.stale) return true;
  if (folder.trust == Trust::kWatched) takeReportedChanges();
  if (!folder.alive) {
    error = ENOENT;
    return false;
  }
  return readListing(folder, error);
}

bool refreshFolder(Folder& folder) {
  int error = 0;
  Lookup state = bringUpToDate(folder, error);
  return state != Lookup::kMissing && folder.alive;
}

void chooseTrust(Folder& folder) {
  const Folder* parent = folder.parent;
  if (parent && parent->identified && parent->device == folder.device) {
    if (parent->trust == Trust::kUntimed) {
      folder.trust = Trust::kUntimed;
      return;
    }
    if (parent->trust == Trust::kWatched) {
      const int watch = watchFolder(folder.fd, &folder);
      if (watch >= 0) {
        folder.watch = watch;
        folder.trust = Trust::kWatched;
        return;
      }
    }
  }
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
