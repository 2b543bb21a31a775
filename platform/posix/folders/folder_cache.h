// Host folders as the probe knows them: one record for each folder reached,
// with its open descriptor, its identity on the disk, its listing (see
// folder_listing.h) and how far that listing may be trusted to prove a name
// absent (see folder_freshness.h). Lookups in them are in folder_lookup.h.
//
// One FolderCache holds them all, made with the Disk that uses it and gone
// with it (platform/posix/disk.cc). What a record holds is the cache's own
// (folder_cache_state.h); everything else asks about a folder through the
// few functions below.
//
// Descriptors are kept for a bounded number of folders; one evicted is opened
// again from its parent when needed. A folder that can be entered but not
// listed is opened for its names to be tried as spelled. A folder that opens
// as another one than it first was is gone, and so is everything below it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "text/path_text.h"

struct Folder;
struct FolderCache;

// Ends a cache made by makeFolderCache.
struct FolderCacheEnd {
  void operator()(FolderCache* cache) const;
};
using FolderCacheOwner = std::unique_ptr<FolderCache, FolderCacheEnd>;

// A cache that knows no folder yet, whose drive letters are looked up in
// dosdevices/ in driveMapFolder (a host path, "." when empty).
FolderCacheOwner makeFolderCache(const std::string& driveMapFolder);

// True for the errors that mean "not there" (ENOENT, ENOTDIR); every other
// error (a loop of links, a name too long for the host, EACCES, EIO, ...)
// leaves a lookup undecided.
bool missingError(int error);

// The root folder "/". Never fails to exist; its descriptor may fail to open.
Folder& rootFolder(FolderCache& cache);

// The folder parent's entry named entry leads to, made when it is not known
// yet (unopened then).
Folder& childFolder(FolderCache& cache, Folder& parent, std::string_view entry);

// The live folder entered before from parent by this exact entry name, or
// nullptr.
Folder* knownChild(FolderCache& cache, Folder& parent, std::string_view entry);

// Opens the folder's descriptor (again) from its parent's, and on its first
// opening takes its identity and chooses its trust from its filesystem.
// True when the folder's descriptor is open; false with error set
// otherwise, the folder invalidated when it turned out gone or another
// folder.
bool ensureOpen(FolderCache& cache, Folder& folder, int& error);

// A folder another thread opened for reading on its entry in its parent:
// its descriptor, which folder it is, and whether the entry was followed as
// a link (or may have been); placeFromParent when the folder is where its
// parent's place puts it: opened from the parent's descriptor after the
// parent's watch began, with no change reported for the parent's names, no
// stop and no change of the mounts since (see folderNameReports).
struct OpenedAhead {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool followed = true;
  bool placeFromParent = false;
};

// Makes the descriptor opened by another thread the folder's when the folder
// has none: as if ensureOpen had opened it. Closes it otherwise. True when
// the folder has a descriptor afterwards and is the folder opened.
bool adoptDescriptor(FolderCache& cache, Folder& folder, const OpenedAhead& opened);

// Forgets the folder and everything below it (descriptors, listings,
// watches): the entry that named it is gone or names another folder now.
void invalidate(FolderCache& cache, Folder& folder);

// Invalidates every folder but the root.
void invalidateAllFolders(FolderCache& cache);

// A held folder keeps its descriptor open, not evicted and not closed when
// the folder turns out gone, until its last hold is released: another thread
// may be looking in it (see look_ahead.h). False, and no hold, when the
// folder has no descriptor or held folders already take half the room for
// descriptors: the walk's own probes always keep room to open folders.
bool holdFolder(FolderCache& cache, Folder& folder);
void releaseFolder(FolderCache& cache, Folder& folder);

// Forgets every folder, listing and watch, and gives their memory back.
void forgetFolders(FolderCache& cache);

// Watches no folder from now on: the kernel's queue of their reports is
// closed on a thread of its own (the kernel takes a while to let go of many
// watches), which the cache waits for only at its end. Call it with every
// folder about to be forgotten.
void endWatchesAside(FolderCache& cache);

// Whether the cache may watch the folders it reaches from now on (it may
// by default). Tests turn it off, with the folders forgotten, to see the
// fallbacks at work on a filesystem that does report changes.
void allowFolderWatches(FolderCache& cache, bool allowed);

// Sets the memory the cache keeps its listings in, but the largest one (8 MiB
// unless set; see folder_reading.h); for tests.
void setListingBudget(FolderCache& cache, std::size_t bytes);

// How many folder listings the cache has read so far; for tests and the
// benchmark.
std::uint64_t folderListingsRead(const FolderCache& cache);

// How many folder records are kept now (see folder_trim.h); for tests.
std::size_t folderRecordCount(const FolderCache& cache);

// The cache's epoch (see beginProbe): what was learnt in an earlier one may
// predate a stop or a mount.
std::uint64_t cacheEpoch(const FolderCache& cache);

// The monotonic time in milliseconds, now.
std::int64_t nowMs();

// A monotonic time in milliseconds no later than now, read once in each
// probe: the time to note that something was learnt from the disk.
std::int64_t stampMs(FolderCache& cache);

// The kernel's queue the cache's watches report into, -1 while there is
// none (see folder_watch.h).
int folderWatchQueue(const FolderCache& cache);

// What a folder shows those outside the cache (the look-ahead, the place of
// the filebase):
// True while the folder is still what its parent's entry names, as far as the
// disk has told.
bool folderAlive(const Folder& folder);
// How many times names were added to the folder's listing so far.
std::uint64_t folderAdditions(const Folder& folder);
// How many names it gained, lost or had renamed over, and files in it
// changed, as its listing counts them.
std::uint64_t folderChanges(const Folder& folder);
// How many changes of its names (or of itself) its watch reported so far.
std::uint64_t folderNameReports(const Folder& folder);
// Its descriptor, -1 while it has none.
int folderDescriptor(const Folder& folder);
// True when it is the folder of that device and inode.
bool folderIs(const Folder& folder, dev_t device, ino_t inode);
// True when the kernel reports its every change (its watch, see
// folder_watch.h, whose descriptor folderWatch gives).
bool folderWatched(const Folder& folder);
int folderWatch(const Folder& folder);
// How far its watch reports changes to its files (look_ahead_probe.h): the
// one thing of a folder the look-ahead's threads touch.
std::atomic<int>& folderFileReports(Folder& folder);
// True when a miss in it would read its listing now: storage where every
// lookup waits (nothing tells of its changes), a folder that can be listed
// and has no current listing.
bool folderListingWanted(const Folder& folder);
// True when a miss in it reads its listing again, however current: storage
// where nothing tells of its changes, a folder that can be listed and is
// open.
bool folderReadForEachMiss(const Folder& folder);
// Where its entries ended when last read (folder_listing.h's kEndUnknown
// when not known).
std::int64_t folderListingEnd(const Folder& folder);
// When its listing was last read or found current (monotonic milliseconds).
std::int64_t folderListedAtMs(const Folder& folder);
// The names by which it is reached from the root, "/" before each.
std::string folderPath(const Folder& folder);
