// Host folders as the probe knows them: one Folder record for each folder
// reached, with its open descriptor, its identity on the disk, its listing
// (see folder_listing.h) and how far that listing may be trusted to prove a
// name absent (see folder_freshness.h). Lookups in them are in
// folder_lookup.h.
//
// Descriptors are kept for a bounded number of folders; one evicted is opened
// again from its parent when needed. A folder that can be entered but not
// listed is opened for its names to be tried as spelled. A folder that opens
// as another one than it first was is gone, and so is everything below it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/folders/folder_listing.h"
#include "text/path_text.h"

// How a folder's listing is kept current.
enum class Trust {
  kWatched,  // the kernel reports every change (folder_watch.h)
  kTimed,    // the folder's change times tell
  kUntimed,  // nothing tells: a miss reads the folder again
};

struct Folder {
  Folder* parent = nullptr;  // nullptr for the root
  std::string name;          // its entry in parent, host bytes
  std::vector<Folder*> children;
  bool alive = true;
  int fd = -1;           // open descriptor, -1 while evicted or not yet opened
  bool listable = true;  // opened for reading; else O_PATH, lookups by exact name only
  int listError = 0;     // why it could not be listed
  dev_t device = 0;
  ino_t inode = 0;
  bool identified = false;  // device and inode known
  Trust trust = Trust::kUntimed;
  bool watchedToRoot = false;  // it and every folder above it but the root are watched
  int watch = -1;              // its watch's descriptor, -1 when not watched
  std::uint64_t lastUse = 0;
  bool busy = false;  // its descriptor is in use for opening a child: not to be evicted
  int holds = 0;      // probes on other threads using its descriptor (see holdFolder)
  // When the disk last confirmed that the folder's path leads to it (see
  // folder_place.h): the probe it was confirmed in, and the cache's epoch
  // (mounts and stops seen) then; 0 for never.
  std::uint64_t placeProbe = 0;
  std::uint64_t placeEpoch = 0;
  bool placesFromHere = false;  // the lookups of the places below start here (the drive map)
  // Whether its watch reports changes to its files yet (look_ahead_probe.h's
  // FileReports): the one field the look-ahead's threads touch, widening
  // the watch before their first stat in the folder.
  std::atomic<int> fileReports{0};

  bool listed = false;  // listing holds the folder's names
  bool stale = true;    // the listing must be read again before it proves a miss
  timespec modified{};  // the folder's times when it was listed
  timespec changed{};
  bool racy = false;            // listed within the timestamp granularity of its last change
  std::int64_t listedAtMs = 0;  // when the listing was last read or found current (monotonic)
  FolderListing listing;
  std::size_t listingBytes = 0;  // what listing took when last counted (see the cache's budget)
};

// True for the errors that mean "not there" (ENOENT, ENOTDIR); every other
// error (a loop of links, a name too long for the host, EACCES, EIO, ...)
// leaves a lookup undecided.
bool missingError(int error);

// The root folder "/". Never fails to exist; its descriptor may fail to open.
Folder& rootFolder();

// The folder parent's entry named entry leads to, made when it is not known
// yet (unopened then).
Folder& childFolder(Folder& parent, std::string_view entry);

// The live folder entered before from parent by this exact entry name, or
// nullptr.
Folder* knownChild(Folder& parent, std::string_view entry);

// Opens the folder's descriptor (again) from its parent's, and on its first
// opening takes its identity and chooses its trust from its filesystem.
// True when folder.fd is open; false with error set otherwise, the folder
// invalidated when it turned out gone or another folder.
bool ensureOpen(Folder& folder, int& error);

// Makes fd, opened by another thread on the folder's entry in its parent
// for reading, the folder's descriptor when the folder has none: as if
// ensureOpen had opened it. Closes fd otherwise. True when the folder has a
// descriptor afterwards.
bool adoptDescriptor(Folder& folder, int fd);

// Forgets the folder and everything below it (descriptors, listings,
// watches): the entry that named it is gone or names another folder now.
void invalidate(Folder& folder);

// Invalidates every folder but the root.
void invalidateAllFolders();

// True while the folder is still what its parent's entry names, as far as the
// disk has told.
bool folderAlive(const Folder& folder);

// How many times names were added to the folder's listing so far.
std::uint64_t folderAdditions(const Folder& folder);

// A held folder keeps its descriptor open, not evicted and not closed when
// the folder turns out gone, until its last hold is released: another thread
// may be looking in it (see look_ahead.h). False, and no hold, when the
// folder has no descriptor or held folders already take half the room for
// descriptors: the walk's own probes always keep room to open folders.
bool holdFolder(Folder& folder);
void releaseFolder(Folder& folder);

// Forgets every folder, listing and watch, and gives their memory back.
void forgetFolders();

// How many folder listings have been read since the program started; for
// tests and the benchmark.
std::uint64_t folderListingsRead();

// How many folder records are kept now (see folder_trim.h); for tests.
std::size_t folderRecordCount();
