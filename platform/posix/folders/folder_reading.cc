#include "platform/posix/folders/folder_reading.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/posix/folders/folder_cache.h"
#include "platform/posix/folders/folder_cache_state.h"

namespace {

long long coarseNowMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long long milliseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Drops the least recently used listings until those kept but the largest
// fit three quarters of the budget. The largest is left out of the count, so
// that a folder too big for the budget (or two that together exceed it) is
// not read again on every switch to another folder and back; never dropped
// are keep's, the one in use, and those of folders a look-ahead thread is
// looking in.
void dropOldListings(FolderCache& c, const Folder& keep) {
  std::vector<Folder*> listed;
  std::size_t largest = keep.listingBytes;
  for (const auto& folder : c.folders) {
    if (!folder->listed || folder.get() == &keep) continue;
    largest = std::max(largest, folder->listingBytes);
    if (folder->holds == 0) listed.push_back(folder.get());
  }
  std::sort(listed.begin(), listed.end(),
            [](const Folder* a, const Folder* b) { return a->lastUse < b->lastUse; });
  const std::size_t room = c.listingBudget / 4 * 3;
  for (Folder* folder : listed) {
    if (c.listingBytes - std::min(largest, c.listingBytes) <= room) break;
    const bool wasLargest = folder->listingBytes == largest;
    dropListing(c, *folder);
    if (!wasLargest) continue;
    largest = keep.listingBytes;
    for (const auto& other : c.folders)
      if (other->listed) largest = std::max(largest, other->listingBytes);
  }
  c.largestListing = largest;
}

// Counts the folder's listing as taking bytes now, and drops old listings
// when those but the largest are past the budget.
void countListing(FolderCache& c, Folder& folder, std::size_t bytes) {
  if (bytes < folder.listingBytes && folder.listingBytes >= c.largestListing)
    c.largestListing = 0;  // the largest may have shrunk: worked out anew
  c.listingBytes = c.listingBytes - folder.listingBytes + bytes;
  folder.listingBytes = bytes;
  c.largestListing = std::max(c.largestListing, bytes);
  if (c.listingBytes > c.listingBudget + c.largestListing) dropOldListings(c, folder);
}

// Fills the folder's listing by fill (true when it did, false with error
// set when the folder could not be read), in memory that may run out. A
// listing that does not fit is dropped, and so is every other listing and
// what reading keeps for the next one; then it is tried once more. When it
// still does not fit, the folder is looked in name by name, as spelled (a
// name spelled otherwise is undecided), until it is opened again: false with
// error ENOMEM.
template <typename Fill>
bool fillWithinMemory(FolderCache& c, Folder& folder, int& error, Fill fill) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      return fill();
    } catch (const std::bad_alloc&) {
      for (const auto& other : c.folders)
        if (other->listed || other.get() == &folder) dropListing(c, *other);
      releaseListingScratch();
    }
  }
  folder.listable = false;
  folder.listError = ENOMEM;
  error = ENOMEM;
  return false;
}

// Notes the folder's times as taken before its listing was read, the clock
// read before them at startedMs.
void noteTimes(Folder& folder, const timespec& modified, const timespec& changed,
               long long startedMs) {
  folder.modified = modified;
  folder.changed = changed;
  // A change within the same timestamp as the folder's last one would leave
  // its times as they are: the listing proves nothing until that timestamp
  // has passed. Whole-second times may come from a filesystem that keeps
  // one or two seconds; finer ones from one that keeps a clock tick.
  const bool coarse = modified.tv_nsec == 0 && changed.tv_nsec == 0;
  const long long granularityMs = coarse ? 2000 : 20;
  const long long lastChangeMs = std::max(milliseconds(modified), milliseconds(changed));
  folder.racy = startedMs < lastChangeMs + granularityMs;
}

// Counts a listing just taken in, and keeps the listings within the budget.
void noteListing(FolderCache& c, Folder& folder) {
  ++c.listingsRead;
  const std::size_t bytes = bytesOf(folder.listing);
  folder.tooBig = bytes > c.listingBudget;
  countListing(c, folder, bytes);
}

// Takes in entries another thread read, no earlier than askedAtMs, that
// ended at end, as the folder's listing. False when they do not fit the
// memory left.
bool takeEntriesRead(FolderCache& c, Folder& folder, const std::vector<char>& entries,
                     std::int64_t askedAtMs, std::int64_t end) {
  int error = 0;
  if (!fillWithinMemory(c, folder, error, [&] {
        takeNames(folder.listing, entries, folder.listed);
        noteListing(c, folder);
        return true;
      }))
    return false;
  folder.listed = true;
  folder.stale = false;
  folder.racy = false;
  folder.listedAtMs = askedAtMs;
  folder.listingEnd = end;
  return true;
}

}  // namespace

bool takeListingReadAhead(FolderCache& c, Folder& folder, const std::vector<char>& entries,
                          std::int64_t askedAtMs, const TimesAhead& times, std::int64_t end) {
  const bool timed = folder.trust == Trust::kUnwatched;
  if (!folder.alive || !(folder.trust == Trust::kUntimed || (timed && times.known)) ||
      !folder.listable || (folder.listed && !folder.stale))
    return false;
  if (!takeEntriesRead(c, folder, entries, askedAtMs, end)) return false;
  if (timed) noteTimes(folder, times.modified, times.changed, times.clockMs);
  return true;
}

void setListingsAsked(FolderCache& c, bool (*take)(void* context, FolderCache&, Folder&),
                      void* context) {
  c.asked.take = take;
  c.asked.context = context;
}

bool takeListingAsked(FolderCache& c, Folder& folder, const std::vector<char>& entries,
                      std::int64_t askedAtMs, std::int64_t end) {
  if (!folder.alive || folder.trust != Trust::kUntimed || !folder.listable) return false;
  return takeEntriesRead(c, folder, entries, askedAtMs, end);
}

void noteListingChanged(FolderCache& c, Folder& folder) {
  const std::size_t bytes = bytesOf(folder.listing);
  if (bytes != folder.listingBytes) countListing(c, folder, bytes);
}

void setListingBudget(FolderCache& c, std::size_t bytes) { c.listingBudget = bytes; }

bool readListing(FolderCache& c, Folder& folder, int& error) {
  // Where nothing tells of the folder's changes, its entries may have been
  // asked for already in this turn.
  if (folder.alive && folder.trust == Trust::kUntimed && c.asked.take &&
      c.asked.take(c.asked.context, c, folder))
    return true;
  return readListingFromDisk(c, folder, error, nullptr, nullptr);
}

bool readListingFromDisk(FolderCache& c, Folder& folder, int& error,
                         bool (*nothingPast)(void* context, std::int64_t position), void* context) {
  if (!ensureOpen(c, folder, error)) return false;
  if (!folder.listable) {
    error = folder.listError;
    return false;
  }
  // The folder's times only count where the trust rests on them: not where
  // the kernel reports every change, and not on a slow server, where they
  // would cost a round trip for nothing.
  // The clock is read before the times: a change after them is then stamped
  // no earlier than it.
  const long long startedMs = coarseNowMs();
  struct stat info {};
  const bool timed = folder.trust == Trust::kTimed || folder.trust == Trust::kUnwatched;
  if (timed && fstat(folder.fd, &info) != 0) {
    error = errno;
    return false;
  }
  if (!fillWithinMemory(c, folder, error, [&] {
        // A descriptor just opened needs no rewinding.
        if (!folder.fdAtStart && lseek(folder.fd, 0, SEEK_SET) < 0) {
          error = errno;
          return false;
        }
        folder.fdAtStart = false;
        std::int64_t end = kEndUnknown;
        if (!readNames(folder.listing, folder.fd, folder.listed, error, end, nothingPast, context))
          return false;
        folder.listingEnd = end;
        noteListing(c, folder);
        return true;
      }))
    return false;
  folder.listed = true;
  folder.stale = false;
  folder.listedAtMs = stampMs(c);
  noteTimes(folder, info.st_mtim, info.st_ctim, startedMs);
  // Folder times before 1981 are those of a FAT root folder, which never
  // changes them.
  if (folder.trust == Trust::kTimed && info.st_mtim.tv_sec < 347155200)
    folder.trust = Trust::kUntimed;
  return true;
}
