// How far a folder's listing may be trusted to prove a name absent.
//
// A name found in a listing is checked on the disk before it counts; a miss
// is believed only once the listing is known to be current:
//  - on local filesystems named in one list (ext4, XFS, Btrfs, tmpfs, FAT
//    and the like), whose every change this machine's kernel makes itself,
//    the folder is watched, and the listing is kept current by the changes
//    the kernel reports;
//  - where no watch can be had there, a listing is current while the
//    folder's change times are as they were and the listing was read after
//    the timestamp granularity of the folder's last change had passed;
//  - on every other filesystem (network and cluster filesystems, FUSE, any
//    type not in the list), and where folder times cannot be trusted (FAT),
//    a miss always reads the folder again.
// Where no watch reports, a name found by a spelling other than its own, or
// by a pattern, comes from a listing less than a second old. A stop of the
// program drops every listing no watch keeps current. Misses also count only
// in a folder whose place the disk confirms (folder_place.h).
#pragma once

#include <cstdint>

#include "platform/posix/folders/folder_cache.h"

// Where no watch reports, a listing, or an answer found ahead of the walk,
// holds for at most this long: a change made a second before a name is
// looked up is always seen (the margin covers the clock's ticks).
constexpr std::int64_t kUnreportedHoldsMs = 900;

// Starts a probe (or the take of an answer found ahead of the walk): takes
// in the changes the kernel reported, and what no report tells of. After a
// stop of the program every listing no watch keeps current is dropped; after
// a stop or a change of the mounts every folder's place is to be confirmed
// again (the cache's epoch grows).
void beginProbe(FolderCache& cache);

// True when the program was stopped since the probe under way began.
bool stoppedDuringProbe(const FolderCache& cache);

// Takes in the changes the kernel reported for watched folders. Called at
// the start of every probe, so that what was renamed or removed before it
// began is never found where it was. Cheap when nothing was signalled.
void takeReportedChanges(FolderCache& cache);

// Takes in every change the kernel reported for watched folders before the
// call, signalled or not.
void takeEveryReportedChange(FolderCache& cache);

// True when a name the folder's listing gives for another spelling (or for a
// pattern) may be taken without reading the folder again: the kernel reports
// its changes, or the listing was read or found current less than
// kUnreportedHoldsMs ago.
bool listingRecent(const Folder& folder);

// True when the listing of a folder kept unwatched or timed was read after
// its last change (its timestamp had passed) and the folder's times are
// still those of then: it holds the folder's names as they are now.
bool listingUnchanged(FolderCache& cache, Folder& folder);

// As listingRecent, but a folder kept unwatched (folder_trust.h) is asked:
// its listing read in this probe, or its times unchanged since it was.
bool spellingsCurrent(FolderCache& cache, Folder& folder);

// A folder kept unwatched serves this many records' lookups before it is
// watched: a big folder has its files' answers found ahead of the walk.
constexpr std::uint32_t kUnwatchedUses = 2;
// Nor one listed with more names than this: its records are many.
constexpr std::size_t kUnwatchedNames = 4;

// True while the folder is kept unwatched (folder_trust.h).
bool folderKeptUnwatched(const Folder& folder);

// Counts one record's lookup in a folder kept unwatched: true while it is
// still kept so (its files are then looked at in their records' turns),
// false for any other folder, and once it is watched (see watchFromNow): past
// kUnwatchedUses, listed with more than kUnwatchedNames names, or where its
// listing was read within the timestamp of its last change and so proves
// nothing.
bool keptUnwatched(FolderCache& cache, Folder& folder);

// Starts the watch of a folder kept unwatched so far; does nothing to any
// other. What changed before the watch began went unreported: the listing
// stays current only where listingUnchanged holds right after the watch
// began, and is read again before it is used otherwise; the places of the
// folders below it are to be confirmed again. Where the kernel refuses the
// watch, the folder is timed from now on.
void watchFromNow(FolderCache& cache, Folder& folder);

// Where another thread began the watch of the folder (watchFolder) once it
// had read the listing just taken in: the folder, kept unwatched so far, is
// watched from now on as watchFromNow would have it, with the thread's
// watch. With folder nullptr, or where the folder cannot take it, the watch
// ends unless another folder has it. The thread was asked when the cache's
// queue was the one of ahead (watchesAhead).
struct WatchesAhead {
  int queue = -1;
  std::uint64_t generation = 0;
  std::uint64_t endings = 0;
};
WatchesAhead watchesAhead(const FolderCache& cache);
void takeWatchAhead(FolderCache& cache, Folder* folder, int watch, const WatchesAhead& ahead);

// Makes the listing current before it is used to prove a name absent.
// kFound when it is, kMissing when the folder turned out gone, kUndecided
// (error set) when it cannot be read.
Lookup bringUpToDate(FolderCache& cache, Folder& folder, int& error);

// Makes sure the folder has a listing to look names up in, reading it when it
// has none or it is stale. False when the folder cannot be listed (error
// set) or is gone.
bool haveListing(FolderCache& cache, Folder& folder, int& error);

// Brings the folder's listing up to date as well as its filesystem allows;
// afterwards folderAdditions tells whether names appeared. False when the
// folder turned out to be gone.
bool refreshFolder(FolderCache& cache, Folder& folder);
