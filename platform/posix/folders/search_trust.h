// What a search for a moved file under way (search_scope.h) lets the folder
// cache take on trust, and what makes it give that up: the parts of the
// search the cache's own lookups ask.
#pragma once

struct Folder;
struct FolderCache;

// Notes that the cache saw a change to what a lookup may find (a report
// taken in, a folder found gone): a search under way is given up.
void noteCacheChange(FolderCache& cache);

// The folder records are about to be trimmed: anchors kept would dangle, so
// a search under way is given up.
void abandonSearch(FolderCache& cache);

// True while a search is under way and nothing has changed since it began:
// a miss in a watched folder then takes what the kernel signalled, without
// reading the change queue.
bool searchUnderWay(const FolderCache& cache);

// The folder's place, confirmed earlier in the probe, is used again by a
// search under way: it is confirmed anew at the search's end.
void placeUsedAgain(FolderCache& cache, Folder& folder);

// True when a search under way may take the folder's place from its parent's
// (see search_scope.h), the parent's then to be confirmed at the search's
// end. Asks the disk at most once for each folder, whether its ".." is its
// parent.
bool placeFromParent(FolderCache& cache, Folder& folder);
