// How far a folder's listing may be trusted to prove a name absent.
//
// A name found in a listing is checked on the disk before it counts; a miss
// is believed only once the listing is known to be current:
//  - on local filesystems the folder is watched, and the listing is kept
//    current by the changes the kernel reports;
//  - where no watch can be had, a listing is current while the folder's
//    change times are as they were and the listing was read after the
//    timestamp granularity of the folder's last change had passed;
//  - on filesystems whose folder times cannot be trusted (FAT, FUSE, network
//    filesystems) a miss always reads the folder again.
// A folder not watched is checked, up to the root, to still be where its
// parent's entry says.
#pragma once

#include "platform/folder_cache.h"

// Decides how a folder just opened for the first time keeps its listing
// current, from its filesystem (it is watched where it can be). A folder on
// its parent's filesystem is kept as the parent is, without asking the
// filesystem again (a round trip on a network share), with a watch of its
// own where the parent has one.
void chooseTrust(Folder& folder);

// Takes in the changes the kernel reported for watched folders. Called at
// the start of every probe, so that what was renamed or removed before it
// began is never found where it was. Cheap when nothing was signalled.
void takeReportedChanges();

// True when the folder is still where its parent's entry says, up to the
// root; a folder found gone or replaced is invalidated. An error that leaves
// it undecided counts as still in place.
bool stillInPlace(Folder& folder);

// Makes the listing current before it is used to prove a name absent.
// kFound when it is, kMissing when the folder turned out gone, kUndecided
// (error set) when it cannot be read.
Lookup bringUpToDate(Folder& folder, int& error);

// Makes sure the folder has a listing to look names up in, reading it when it
// has none or it is stale. False when the folder cannot be listed (error
// set) or is gone.
bool haveListing(Folder& folder, int& error);

// Brings the folder's listing up to date as well as its filesystem allows;
// afterwards folderAdditions tells whether names appeared. False when the
// folder turned out to be gone.
bool refreshFolder(Folder& folder);
