// How a folder just reached keeps its listing current: watched where the
// kernel reports its every change, timed where its change times tell, and
// untimed (a miss reads it again) everywhere else (see folder_freshness.h).
#pragma once

struct Folder;
struct FolderCache;

// Decides how a folder just opened for the first time keeps its listing
// current, from its filesystem (it is watched where it can be). A folder on
// its parent's filesystem is kept as the parent is, without asking the
// filesystem again (a round trip on a network share), with a watch of its
// own where the parent has one.
void chooseTrust(FolderCache& cache, Folder& folder);
