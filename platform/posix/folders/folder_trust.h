// How a folder just reached keeps its listing current: watched where the
// kernel reports its every change, timed where its change times tell, and
// untimed (a miss reads it again) everywhere else (see folder_freshness.h).
//
// A watch costs the kernel and the walk more than reading a small folder
// once. A folder that can be watched, on a filesystem whose folder times
// tell, is first kept unwatched (Trust::kUnwatched): its listing counts only
// while its times prove it unchanged (folder_freshness.h), its files are
// looked at in their records' turns, and it is watched once it is come back
// to (watchFromNow): entered on the way to another folder, read again,
// needed to prove a miss in a later probe, listed by a search, or used by
// more than a few records.
#pragma once

struct Folder;
struct FolderCache;

// Decides how a folder just opened for the first time keeps its listing
// current, from its filesystem (it is watched where it can be). A folder on
// its parent's filesystem is kept as the parent is, without asking the
// filesystem again (a round trip on a network share), with a watch of its
// own where the parent has one.
void chooseTrust(FolderCache& cache, Folder& folder);

// How a folder kept unwatched keeps its listing current where the kernel
// refuses it its watch: by its times.
void trustWithoutWatch(Folder& folder);
