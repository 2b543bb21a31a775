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
// (Trust::kUnwatched, whose times tell) with the times taken before the read. False,
// and nothing taken, otherwise (a watched folder's watch began after the
// read: what changed before it would go unseen).
bool takeListingReadAhead(FolderCache& cache, Folder& folder, const std::vector<char>& entries,
                          std::int64_t askedAtMs, const TimesAhead& times);

// Counts the folder's listing anew once change reports have added names to
// it or taken them away, and keeps the listings within the budget when it
// grew.
void noteListingChanged(FolderCache& cache, Folder& folder);
