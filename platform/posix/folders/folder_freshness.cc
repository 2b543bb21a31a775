#include "platform/posix/folders/folder_freshness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "platform/posix/folders/folder_cache.h"
#include "platform/posix/folders/folder_cache_state.h"
#include "platform/posix/folders/folder_place.h"
#include "platform/posix/folders/folder_reading.h"
#include "platform/posix/folders/folder_trust.h"
#include "platform/posix/folders/folder_watch.h"
#include "platform/posix/folders/mount_changes.h"
#include "platform/posix/folders/search_trust.h"
#include "platform/posix/folders/stop_count.h"

namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The mounts are looked at (see mount_changes.h) once in this many probes.
constexpr std::uint32_t kProbesPerMountLook = 8;

// Applies one change the kernel reported to the folders it is about.
void applyChange(void* context, const FolderChange& change) {
  FolderCache& c = *static_cast<FolderCache*>(context);
  if (!change.fileChanged) noteCacheChange(c);
  if (change.lost) {
    // Changes were lost: nothing known is to be trusted any more.
    invalidateAllFolders(c);
    return;
  }
  if (change.folderGone) {
    for (Folder* folder : *change.folders) {
      ++folder->nameReports;
      invalidate(c, *folder);
    }
    return;
  }
  for (Folder* folder : *change.folders) {
    if (change.fileChanged) {
      noteFileChanged(folder->listing);
      continue;
    }
    ++folder->nameReports;
    if (change.nameAdded && folder->listed) {
      addName(folder->listing, change.name);
      noteListingChanged(c, *folder);
    }
    if (change.nameRemoved && folder->listed) {
      removeName(folder->listing, change.name);
      noteListingChanged(c, *folder);
    }
    // A name removed, or taken over by what was renamed onto it, no longer
    // leads to the folder it led to.
    for (Folder* child : folder->children)
      if (child->name == change.name) invalidate(c, *child);
    // A name that came and went again inside one batch is settled by the
    // order of the changes, applied one by one.
  }
}

// After a stop, listings that no watch kept current may be anything: each is
// read again before it is used.
void dropUnreportedListings(FolderCache& c) {
  for (const auto& folder : c.folders)
    if (folder->alive && folder->trust != Trust::kWatched) folder->stale = true;
}

// Reads the listing from the disk, in this probe.
bool readNow(FolderCache& c, Folder& folder, int& error) {
  if (!readListing(c, folder, error)) return false;
  folder.listedProbe = c.probe;
  return true;
}

}  // namespace

void takeReportedChanges(FolderCache& c) { c.watches.takeChanges(applyChange, &c); }

void takeEveryReportedChange(FolderCache& c) {
  c.watches.takeChanges(applyChange, &c, Asked::kReadQueue);
}

void beginProbe(FolderCache& c) {
  ++c.probe;
  takeReportedChanges(c);
  const std::uint32_t stops = stopCount();
  if (stops != c.stops) {
    c.stops = stops;
    c.probesSinceMountLook = kProbesPerMountLook;
    dropUnreportedListings(c);
  }
  // The clock is read every few probes only: the mounts are looked at every
  // few milliseconds at most anyway.
  if (++c.probesSinceMountLook >= kProbesPerMountLook) {
    c.probesSinceMountLook = 0;
    c.mounts = c.mountTable.changes(nowMs());
  }
  c.epoch = 1 + c.stops + c.mounts;
}

bool stoppedDuringProbe(const FolderCache& c) { return stopCount() != c.stops; }

bool listingRecent(const Folder& folder) {
  if (folder.trust == Trust::kUnwatched) return false;  // its times tell (listingUnchanged)
  return folder.trust == Trust::kWatched || nowMs() - folder.listedAtMs <= kUnreportedHoldsMs;
}

Lookup bringUpToDate(FolderCache& c, Folder& folder, int& error) {
  if (!folder.alive) return Lookup::kMissing;
  // A listing read in this very probe needs no watch yet; any other use is
  // a coming back, and the folder is watched from now on.
  if (folder.trust == Trust::kUnwatched &&
      !(folder.listed && !folder.stale && folder.listedProbe == c.probe))
    watchFromNow(c, folder);
  if (folder.trust == Trust::kWatched) {
    // Before a miss counts, the queue itself is asked: the kernel's signal
    // for a change made a moment ago may still be on its way. In a search
    // the queue is read once, at its end (search_scope.h).
    c.watches.takeChanges(applyChange, &c,
                          searchUnderWay(c) ? Asked::kIfSignalled : Asked::kReadQueue);
    if (!folder.alive) return Lookup::kMissing;
    if (!folder.listed || folder.stale) {
      if (!readNow(c, folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
    }
    return Lookup::kFound;
  }
  // Nothing reports a folder moved away here: its place is asked first.
  const Lookup placed = checkPlace(c, folder, error);
  if (placed != Lookup::kFound) return placed;
  // Read from the disk in this very probe (a search tries several names in
  // one folder).
  if (folder.listed && !folder.stale && folder.listedProbe == c.probe) return Lookup::kFound;
  if (folder.trust == Trust::kTimed && listingUnchanged(c, folder)) return Lookup::kFound;
  if (!readNow(c, folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  return Lookup::kFound;
}

bool listingUnchanged(FolderCache& c, Folder& folder) {
  if (!folder.listed || folder.stale || folder.racy || folder.trust == Trust::kUntimed)
    return false;
  int error = 0;
  struct stat info {};
  if (!ensureOpen(c, folder, error) || fstat(folder.fd, &info) != 0) return false;
  if (!sameTime(info.st_mtim, folder.modified) || !sameTime(info.st_ctim, folder.changed))
    return false;
  folder.listedAtMs = stampMs(c);
  return true;
}

namespace {

// Makes watch, begun after the folder's listing was read, the folder's.
void watchedFrom(FolderCache& c, Folder& folder, int watch) {
  folder.watch = watch;
  folder.trust = Trust::kWatched;
  folder.watchedToRoot = !folder.parent || folder.parent->watchedToRoot;
  // Asked after the watch began: a change before it shows in the folder's
  // times, every later one is reported.
  if (!listingUnchanged(c, folder)) folder.stale = true;
  // A folder below may have been moved before its parent's watch began.
  for (Folder* child : folder.children) child->placeEpoch = 0;
}

}  // namespace

void watchFromNow(FolderCache& c, Folder& folder) {
  if (folder.trust != Trust::kUnwatched) return;
  int error = 0;
  if (!ensureOpen(c, folder, error)) return;  // stays as it is: a miss reads it again
  const int watch = c.watches.watch(folder.fd, &folder);
  if (watch < 0) {
    trustWithoutWatch(folder);
    return;
  }
  watchedFrom(c, folder, watch);
}

WatchesAhead watchesAhead(const FolderCache& c) {
  return {c.watches.queue(), c.watches.generation(), c.watches.endings()};
}

void takeWatchAhead(FolderCache& c, Folder* folder, int watch, const WatchesAhead& ahead) {
  if (watch < 0 || ahead.generation != c.watches.generation()) return;  // that queue is given up
  // The thread watched the very folder it opened, now this one's (see
  // adoptDescriptor).
  if (folder && folder->alive && folder->fd >= 0 && folder->trust == Trust::kUnwatched &&
      c.watches.adopt(watch, folder, ahead.endings)) {
    watchedFrom(c, *folder, watch);
    return;
  }
  c.watches.dropUnowned(watch);
}

bool spellingsCurrent(FolderCache& c, Folder& folder) {
  if (folder.trust != Trust::kUnwatched) return listingRecent(folder);
  return (folder.listed && !folder.stale && folder.listedProbe == c.probe) ||
         listingUnchanged(c, folder);
}

bool folderKeptUnwatched(const Folder& folder) { return folder.trust == Trust::kUnwatched; }

bool keptUnwatched(FolderCache& c, Folder& folder) {
  if (folder.trust != Trust::kUnwatched) return false;
  // A listing read in the timestamp of the folder's last change proves
  // nothing beyond its first use: the folder is watched, and read again.
  const bool provable = !(folder.listed && !folder.stale && folder.racy);
  const bool few = !folder.listed || folder.listing.usedSlots <= kUnwatchedNames;
  if (++folder.unwatchedUses <= kUnwatchedUses && provable && few) return true;
  watchFromNow(c, folder);
  return folder.trust == Trust::kUnwatched;
}

bool haveListing(FolderCache& c, Folder& folder, int& error) {
  if (folder.listed && !folder.stale) return true;
  // Read again, or read for a search (which comes back to its folders for
  // every record it looks for): watched from now on.
  if (folder.trust == Trust::kUnwatched && (folder.listedProbe != 0 || searchUnderWay(c)))
    watchFromNow(c, folder);
  if (folder.trust == Trust::kWatched) takeReportedChanges(c);
  if (!folder.alive) {
    error = ENOENT;
    return false;
  }
  return readNow(c, folder, error);
}

bool refreshFolder(FolderCache& c, Folder& folder) {
  int error = 0;
  Lookup state = bringUpToDate(c, folder, error);
  return state != Lookup::kMissing && folder.alive;
}
