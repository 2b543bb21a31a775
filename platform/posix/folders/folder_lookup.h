// Looking names up in the folders the cache keeps: one step down a path, a
// file by name or DOS pattern, an entry to open.
//
// A name is the entry of exactly that name when there is one, else the first
// in byte order that is the same name as DOS compares them (dos_name.h),
// whichever reading of it does. A name found in a
// listing is checked with one stat relative to the folder's descriptor, so a
// hit is always the disk's own word, taken from a folder whose place is
// known (folder_place.h); a miss is believed only as far as
// folder_freshness.h allows, and its caller has the folder's place confirmed
// before it counts. A folder that can be entered but not listed is still
// searched for the exact spelling of a name; so is, with one stat before its
// listing is read, a folder whose listing is too big for the listings'
// budget (folder_reading.h). Any error other than "not
// there" (ENOENT, ENOTDIR) makes a lookup undecided, never a miss: EACCES,
// EIO, EMFILE, ENOMEM, a loop of links (ELOOP), a name too long for the host
// (ENAMETOOLONG), ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/folders/folder_cache.h"

// What a step down would have waited for on storage where every lookup waits
// (Trust::kUntimed), where it was told not to wait.
// On a local disk, the first opening of a folder below a watched one with
// its listing (local); with anyStorage, that of a folder listed in a parent
// whose listing is current on any storage (a cold disk, whose folders the
// look-ahead's threads bring into the system's caches first).
struct FolderWait {
  Folder* folder = nullptr;  // the folder whose listing is wanted, or the parent of entry
  std::string entry;         // when set, a folder of that entry not opened yet
  bool anyStorage = false;
  bool local = false;    // folder is watched, entry a folder to be kept unwatched
  bool untimed = false;  // set: the wait is on storage where every lookup waits
};

// One step down from parent: child is set to the folder named by component
// (host bytes) on kFound, and nullptr otherwise. kUndecided sets error.
// Given a wait, it neither lists nor opens for the first time a folder on
// storage where every lookup waits, nor opens for the first time a folder
// that a watched folder's listing names: it answers kUndecided (EAGAIN) and
// says in *wait what it would have read (for the look-ahead, whose threads do
// that while the walk goes on).
Lookup enterFolder(FolderCache& cache, Folder& parent, std::string_view component, Folder*& child,
                   int& error, FolderWait* wait);

// Finds a file in folder: name is host bytes, an exact name first or else
// the first other spelling of it in byte order, or a DOS pattern (the first
// match in byte order that is a file). Found means a regular file (links
// followed) whose name does not start with a dot; its size is set.
// kUndecided sets error.
Lookup findFile(FolderCache& cache, Folder& folder, std::string_view name, std::uint64_t& size,
                int& error);

// The entry folder's listing has for name (host bytes, no pattern), as
// findFile would pick it, the listing read first when there is none yet;
// nothing else is asked of the disk. False when the listing has no such
// name or cannot be had: a probe made ahead of the walk (look_ahead.h)
// leaves such names to the walk's own probe. With checkedInTurn (the answer
// is to be looked at again in the record's turn) another spelling is given
// however old the listing is.
bool entryInListing(FolderCache& cache, Folder& folder, std::string_view name, std::string& entry,
                    bool checkedInTurn = false);

// Finds the entry name names in folder, as findFile does without the file
// test, and gives the folder's descriptor for opening it (valid until the
// next call into the cache). kUndecided sets error.
Lookup findEntry(FolderCache& cache, Folder& folder, std::string_view name, std::string& entry,
                 int& folderFd, int& error);
