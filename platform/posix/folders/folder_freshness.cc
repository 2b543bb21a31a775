#include "platform/posix/folders/folder_freshness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

#include <cerrno>

#include "platform/posix/folders/folder_cache_state.h"
#include "platform/posix/folders/folder_place.h"
#include "platform/posix/folders/folder_reading.h"
#include "platform/posix/folders/folder_watch.h"
#include "platform/posix/folders/mount_changes.h"
#include "platform/posix/folders/stop_count.h"

namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The mounts are looked at (see mount_changes.h) once in this many probes.
constexpr std::uint32_t kProbesPerMountLook = 8;

std::int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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
    if (change.fileChanged) {
      noteFileChanged(folder->listing);
      continue;
    }
    if (change.nameAdded && folder->listed) {
      addName(folder->listing, change.name);
      noteListingChanged(*folder);
    }
    if (change.nameRemoved && folder->listed) {
      removeName(folder->listing, change.name);
      noteListingChanged(*folder);
    }
    // A name removed, or taken over by what was renamed onto it, no longer
    // leads to the folder it led to.
    for (Folder* child : folder->children)
      if (child->name == change.name) invalidate(*child);
    // A name that came and went again inside one batch is settled by the
    // order of the changes, applied one by one.
  }
}

// The filesystems whose every change to a folder this machine's kernel makes
// itself, so that its change reports tell of all of them: local disk
// filesystems and memory ones. Any other type may change without a report
// (network and cluster filesystems, FUSE whatever serves it, an overlay
// whose layers change beneath it, types unknown here): it is treated as
// remote.
bool reportsEveryChange(unsigned long type) {
  switch (type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
    case 0x3153464A:  // JFS
    case 0x52654973:  // ReiserFS
    case 0x3434:      // NILFS
    case 0xCA451A4E:  // bcachefs
    case 0x2FC12FC1:  // ZFS
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x7366746E:  // NTFS (ntfs3)
    case 0x482B:      // HFS+
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
    case 0x73717368:  // SquashFS
    case 0xE0F5E1E2:  // EROFS
      return true;
    default:
      return false;
  }
}

// After a stop, listings that no watch kept current may be anything: each is
// read again before it is used.
void dropUnreportedListings() {
  for (const auto& folder : folderCacheState().folders)
    if (folder->alive && folder->trust != Trust::kWatched) folder->stale = true;
}

}  // namespace

void takeReportedChanges() { takeFolderChanges(applyChange); }

void beginProbe() {
  FolderCache& c = folderCacheState();
  ++c.probe;
  takeReportedChanges();
  const std::uint32_t stops = stopCount();
  if (stops != c.stops) {
    c.stops = stops;
    c.probesSinceMountLook = kProbesPerMountLook;
    dropUnreportedListings();
  }
  // The clock is read every few probes only: the mounts are looked at every
  // few milliseconds at most anyway.
  if (++c.probesSinceMountLook >= kProbesPerMountLook) {
    c.probesSinceMountLook = 0;
    c.mounts = mountChanges(monotonicMs());
  }
  c.epoch = 1 + c.stops + c.mounts;
}

std::uint64_t cacheEpoch() { return folderCacheState().epoch; }

std::int64_t nowMs() { return monotonicMs(); }

std::int64_t stampMs() {
  FolderCache& c = folderCacheState();
  if (c.stampProbe != c.probe) {
    c.stampProbe = c.probe;
    c.stampMs = monotonicMs();
  }
  return c.stampMs;
}

bool stoppedDuringProbe() { return stopCount() != folderCacheState().stops; }

bool listingRecent(const Folder& folder) {
  return folder.trust == Trust::kWatched || nowMs() - folder.listedAtMs <= kUnreportedHoldsMs;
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
  // Nothing reports a folder moved away here: its place is asked first.
  const Lookup placed = checkPlace(folder, error);
  if (placed != Lookup::kFound) return placed;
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
  if (current) {
    folder.listedAtMs = stampMs();
    return Lookup::kFound;
  }
  if (!readListing(folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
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
  const auto type = static_cast<unsigned long>(fs.f_type);
  if (!reportsEveryChange(type)) {
    folder.trust = Trust::kUntimed;
    return;
  }
  const int watch = watchFolder(folder.fd, &folder);
  if (watch >= 0) {
    folder.watch = watch;
    folder.trust = Trust::kWatched;
    return;
  }
  const bool fat = type == 0x4D44 || type == 0x2011BAB0;  // FAT, exFAT: folder times stand still
  folder.trust = fat ? Trust::kUntimed : Trust::kTimed;
}
