// One record's search for its moved file, probed as one turn of the walk.
//
// The search tries up to 401 candidates one after another, most of them in
// watched folders whose listings the kernel's change reports keep current.
// Asking the change queue and confirming each folder's place by a lookup of
// its whole path for every candidate would cost two system calls a
// candidate; instead the search's probes go together, as one probe begun
// with the probe of the record's own path:
//  - a miss in a watched folder takes the change reports the kernel has
//    signalled, without reading the queue each time;
//  - a watched folder that its watched parent's own entry leads to (its
//    ".." is that parent) takes its place from its parent while nothing was
//    reported for either, no mount changed and no stop came;
//  - a folder whose place or listing was confirmed earlier in the search
//    counts so for the rest of it (a folder where nothing reports its changes
//    is read once in a record's search, not once for every name tried).
// When the search ends, the change queue is read, the mounts are looked at
// and the places taken on trust are confirmed with the disk, each by one
// lookup of its whole path. Only when none of that shows anything changed
// since the search began does its answer stand; otherwise the search is made
// again, each candidate probed on its own.
#pragma once

struct Folder;
struct FolderCache;

// Begins a search, continuing the probe under way (that of the record's own
// path).
void beginSearch(FolderCache& cache);

// Ends the search: true when its answers stand, false when it is to be made
// again (the cache then probes each candidate on its own).
bool endSearch(FolderCache& cache);

// Called at the start of each probe while a search is under way, in place
// of beginProbe: takes in what was signalled, and gives the search up (the
// probe then begins anew) when anything changed since it began.
void continueSearch(FolderCache& cache);
