// Reading a folder's listing into the cache: from the disk, or from entries
// a look-ahead thread read before they were needed. Listings are kept within
// a memory budget (FolderCache::listingBudget), the largest one left out of
// the count: past it the least recently used are dropped, to be read again
// when needed, but never the one in use. A folder whose listing alone is
// larger than the budget is, while it has none, looked in by exact names
// first (folder_lookup.h), and read only where that is not there.
#pragma once

#include <time.h>

#include <cstdint>
#include <vector>

#include "platform/posix/folders/folder_cache.h"

// Reads the folder's names anew and notes its times. True when the listing
// is read; false with error set when the folder cannot be opened or listed,
// the listing then as it was. A listing that does not fit the memory left,
// even with every other one dropped, is dropped too (error ENOMEM): the
// folder is then looked in by exact names only (listable false) until it is
// opened again.
bool readListing(FolderCache& cache, Folder& folder, int& error);

// The folder's times as another thread took them before it read the
// entries, and the wall clock (coarse, milliseconds) read before that.
struct TimesAhead {
  bool known = false;
  timespec modified{};
  timespec changed{};
  long long clockMs = 0;
};

// Takes the names read ahead of need on another thread (readEntries),
// read no earlier than askedAtMs (monotonic), as the listing of a folder
// that has no listing yet: one whose times do not count (Trust::kUntimed,
// where a miss reads the folder again anyway), or one kept unwatched
// (Trust::kUnwatched, whose times tell) with the times taken before the read,
// that ended at end (folder_listing.h). False, and nothing taken, otherwise
// (a watched folder's watch began after the read: what changed before it
// would go unseen).
bool takeListingReadAhead(FolderCache& cache, Folder& folder, const std::vector<char>& entries,
                          std::int64_t askedAtMs, const TimesAhead& times, std::int64_t end);

// readListing's reading of the folder from the disk, with no listing asked
// for taken instead (see ListingsAsked), and a chunk of entries that ends
// at a position for which nothingPast(context, position) is true taken to
// end the listing (folder_listing.h's readNames).
bool readListingFromDisk(FolderCache& cache, Folder& folder, int& error,
                         bool (*nothingPast)(void* context, std::int64_t position), void* context);

// Where other threads read folders the record's turn under way needs again
// (the look-ahead, on storage where every miss reads its folder anew: see
// posix/look_ahead_turn.h), asked for when the turn began, before the probes
// get to them: take(context, cache, folder), called where the folder is to
// be read from the disk, waits for the folder's entries when they were
// asked for and takes them in with takeListingAsked, or reads them with
// readListingFromDisk where the walk is to read them itself: true when it
// did, false when none were asked for, or they do not count (then the
// folder is read as ever). A take of nullptr: none are asked for.
void setListingsAsked(FolderCache& cache, bool (*take)(void* context, FolderCache&, Folder&),
                      void* context);

// Takes the names another thread read in full (readEntries) from a folder
// whose times do not count (Trust::kUntimed), asked for at askedAtMs
// (monotonic), after the record's turn under way began, and that ended at
// end, as its listing: as if read from the disk now. False, and nothing
// taken, when the folder is no such folder any more or the names do not fit
// the memory left.
bool takeListingAsked(FolderCache& cache, Folder& folder, const std::vector<char>& entries,
                      std::int64_t askedAtMs, std::int64_t end);

// Counts the folder's listing anew once change reports have added names to
// it or taken them away, and keeps the listings within the budget when it
// grew.
void noteListingChanged(FolderCache& cache, Folder& folder);
