// Whether a folder the cache keeps is still the one its path names.
//
// A folder is kept by its open descriptor, which goes on naming the folder
// it was opened as: one renamed away, one a volume was mounted over (or over
// a folder above it), one a bind mount now hides, or the one left when a
// volume was unmounted. Change reports tell of a watched folder renamed or
// removed, but nothing reports a mount, and where no watch covers a folder
// nothing reports anything. The disk itself is asked: the folder's whole path
// from the root is looked up once, crossing every mount and link on the way,
// and must lead to the device and inode the folder was opened as.
//
// A miss counts only in a folder confirmed so during the probe that found
// it. A name found is taken from a folder whose place was confirmed, unless
// nothing can have moved it unseen: every folder on the way is watched (or
// every one above it, its entry in its parent being no link: the parent's
// watch reports that entry's changes) and no mount and no stop came since
// its place was last confirmed. A file found
// ahead of the walk may have its folder's place confirmed by the thread
// that found it, right after (PlaceLookup): the answer is then as old as
// that lookup, and holds only as an answer where no watch reports does.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/posix/folders/folder_cache.h"

// Confirms with the disk that the folder's path from the root leads to it
// now; once confirmed it counts so for the rest of the probe (see
// beginProbe). kFound when it does; kMissing when it does not, the highest
// folder on the way that its parent's entry no longer leads to invalidated
// with everything below it (the path is to be resolved again); kUndecided,
// error set, when the disk cannot tell.
Lookup confirmPlace(FolderCache& cache, Folder& folder, int& error);

// As confirmPlace, but without asking the disk where the folder's place is
// known already: confirmed during this probe, or every folder on the way is
// watched and its place was confirmed since the last mount or stop.
Lookup checkPlace(FolderCache& cache, Folder& folder, int& error);

// Makes the lookups that confirm the places of the folders below folder
// start at it: the drive map, below which each drive's folder is its entry
// there (a link, followed anew by every lookup, mounts and all).
void lookUpPlacesFrom(Folder& folder);

// The one lookup that confirms a folder's place, made on another thread
// right after a file was found in it ahead of the walk (see
// posix/look_ahead_probe.h): the folder it is looked up from, held open for
// it, the path from there and the device and inode it must lead to.
struct PlaceLookup {
  Folder* from = nullptr;
  int fd = -1;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Fills lookup for the folder and holds the folder it starts from (given
// back with releaseFolder). False, nothing held and lookup.from nullptr, when
// the place is known without the disk or the lookup cannot be made in one
// call.
bool placeLookup(FolderCache& cache, Folder& folder, PlaceLookup& lookup);

// Makes the lookup (any thread): true when the path leads to the folder now.
bool placeLookupLeadsThere(const PlaceLookup& lookup);
