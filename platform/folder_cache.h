// Host folders as the probe knows them: an open descriptor, a listing of the
// folder's names for case-insensitive lookups, and how far that listing may
// be trusted to prove a name absent.
//
// A name found in a listing is checked with one stat relative to the folder's
// descriptor, so a hit is always the disk's own word. A miss is believed only
// once the listing is known to be current:
//  - on local filesystems the folder is watched (inotify), and the listing is
//    kept current by the changes the kernel reports;
//  - where no watch can be had, a listing is current while the folder's
//    change times are as they were and the listing was read after the
//    timestamp granularity of the folder's last change had passed;
//  - on filesystems whose folder times cannot be trusted (FAT, FUSE, network
//    filesystems) a miss always reads the folder again.
// A folder that can be entered but not listed is still searched for the exact
// spelling of a name. Any error other than "not there" (EACCES, EIO, EMFILE,
// ENOMEM, ...) makes a lookup undecided, never a miss.
//
// Descriptors are kept for a bounded number of folders; one evicted is opened
// again from its parent when needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Folder;

enum class Lookup {
  kFound,
  kMissing,    // the disk says it is not there
  kUndecided,  // the disk could not tell; error holds the errno
};

// Takes in the changes the kernel reported for watched folders. Called at
// the start of every probe, so that what was renamed or removed before it
// began is never found where it was.
void takeReportedChanges();

// The root folder "/". Never fails to exist; its descriptor may fail to open.
Folder& rootFolder();

// One step down from parent: the folder named by component (host bytes),
// the entry of exactly that name when there is one, else the first in byte
// order that equals it with a-z upper-cased. On kMissing, missingIn and
// additions tell which listing lacked it and how many names it had gained
// by then (see stillMissing).
Lookup enterFolder(Folder& parent, std::string_view component, Folder*& child, int& error);

// True while the folder is still what its parent's entry names, as far as the
// disk has told.
bool folderAlive(const Folder& folder);

// How many times names were added to the folder's listing so far.
std::uint64_t folderAdditions(const Folder& folder);

// Brings the folder's listing up to date as well as its filesystem allows;
// afterwards folderAdditions tells whether names appeared. False when the
// folder turned out to be gone.
bool refreshFolder(Folder& folder);

// Finds a file in folder: name is host bytes, an exact name first or else
// the first case-insensitive match in byte order, or a DOS pattern (the first
// match in byte order that is a file). Found means a regular file (links
// followed) whose name does not start with a dot; its size is set.
Lookup findFile(Folder& folder, std::string_view name, std::uint64_t& size, int& error);

// Finds the entry name names in folder, as findFile does without the file
// test, and gives the folder's descriptor for opening it (valid until the
// next call into the cache).
Lookup findEntry(Folder& folder, std::string_view name, std::string& entry, int& folderFd,
                 int& error);

// Whether folders found from now on may be watched (they may by default).
// Tests turn it off to see the fallbacks at work on a filesystem that does
// report changes.
void allowFolderWatches(bool allowed);

// Forgets every folder, listing and watch.
void forgetFolders();

// How many folder listings have been read since the program started; for
// tests and the benchmark.
std::uint64_t folderListingsRead();
