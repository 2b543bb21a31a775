// The look-ahead's walk side on POSIX systems (see platform/look_ahead_system.h):
// an offer's folder resolved through the folder cache and held open for the
// threads, the folders of coming records read ahead on slow storage, and
// whether an answer still holds in the record's turn.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <ctime>
#include <memory>
#include <new>

#include "platform/file_probe.h"
#include "platform/look_ahead_ring.h"
#include "platform/look_ahead_system.h"
#include "platform/posix/disk_folders.h"
#include "platform/posix/folders/file_probe.h"
#include "platform/posix/folders/folder_freshness.h"
#include "platform/posix/folders/folder_lookup.h"
#include "platform/posix/folders/folder_place.h"
#include "platform/posix/folders/folder_reading.h"
#include "platform/posix/folders/folder_watch.h"
#include "platform/posix/folders/path_resolver.h"
#include "platform/posix/look_ahead_probe.h"
#include "platform/posix/look_ahead_turn.h"
#include "platform/posix/quiet_thread.h"

namespace look_ahead {

System* makeSystem(Ahead& a, Disk& disk) {
  // The offers and the threads of a walk, in memory that may run out:
  // nothing, with nothing kept, when it does.
  auto system = std::unique_ptr<System>(new (std::nothrow) System);
  if (!system) return nullptr;
  try {
    system->probes = std::make_unique<Probe[]>(a.depth);
    for (std::size_t i = 0; i < a.depth; ++i) system->probes[i].entry.reserve(256);
    system->threads.reserve(a.maxThreads);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  system->cache = &folderCacheOf(disk);
  timeProbes(*system->cache, a.processors == 1);  // see LookAhead::room
  startTurnAsks(a, *system);
  return system.release();
}

void endSystem(System* system) {
  endTurnAsks(*system);
  // Folders read ahead (or, with no thread to read them, still wanted) are
  // the walk's own now.
  for (ListingAhead& listing : system->listings) {
    if (listing.state.load(std::memory_order_acquire) == kIdle) continue;
    if (listing.opened.fd >= 0) close(listing.opened.fd);
    takeWatchAhead(*system->cache, nullptr, listing.watch, listing.watches);
    releaseFolder(*system->cache, *listing.folder);
  }
  timeProbes(*system->cache, false);
  delete system;
}

unsigned processorsAllowed() { return processorsAllowedHere(); }

bool probesWaitOnTheDisk(System& system) { return ::probesWaitOnTheDisk(*system.cache); }

// Grows the process's table of descriptors to hold the folders the cache
// keeps open before a thread shares it: a shared table that grows waits for
// every processor to pass through the scheduler (milliseconds) each time.
void prepareForThreads(System&) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2) return;
  constexpr rlim_t kWanted = 1023;  // above the cache's 512 folders and the run's own files
  const rlim_t highest = std::min<rlim_t>(kWanted, limit.rlim_cur - 1);
  const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(highest));
  if (fd >= 0) close(fd);
}

namespace {

// A new folder whose opening and listing waited longer than this, beyond
// the time computed, waited on the disk.
constexpr std::int64_t kSlowFolderNs = 100000;

// Where folders are opened and read by the threads on a cold disk, how many
// records past those read ahead the filebase's reads look at for the folders
// to come (1.1 MiB, read with each refill of the records read ahead): a
// folder takes the threads a few of the disk's waits, and the walk goes
// through one in a fraction of one.
constexpr std::size_t kColdRecordsLookedAt = 2048;

// Notes how long the first opening and reading of a folder on a local disk
// waited (by a thread, or by the walk): each while the latest noted waited
// on the disk, one in eight otherwise (a processor taken away for a while
// reads as a wait too). Once most of the latest ones waited (a cold cache),
// folders are opened and read by the threads, many at once, for the rest of
// the walk.
void noteNewFolder(System& system, std::int64_t waitedNs) {
  if (system.coldFolders || (system.slowFolders == 0 && system.newFolders++ % 8 != 0)) return;
  system.slowFolders = (system.slowFolders << 1) | (waitedNs > kSlowFolderNs ? 1u : 0u);
  system.coldFolders = std::popcount(system.slowFolders & 0xffu) >= 6;
}

// Takes in one folder's entries read ahead. A folder the thread opened by
// its entry takes the thread's descriptor, and the entries only if it is
// the very folder the thread read. One below a watched folder is where its
// parent puts it while no change of the parent's names was reported since
// it was asked for (one reported later reaches it by its name).
void takeIn(System& system, ListingAhead& listing) {
  FolderCache& cache = *system.cache;
  Folder* folder = listing.folder;
  if (listing.local && !listing.entry.empty()) noteNewFolder(system, listing.waitedNs);
  // Entries read before a stop or a mount may be anything now.
  const bool current = listing.epoch == cacheEpoch(cache) && !stoppedDuringProbe(cache);
  const bool byEntry = !listing.entry.empty() && listing.read;
  // The parent's place, once in each epoch (after a mount anywhere, say):
  // then every folder opened from it since is where it puts them.
  int error = 0;
  const bool placed =
      byEntry && listing.local && current && checkPlace(cache, *folder, error) == Lookup::kFound;
  if (byEntry && !folderAlive(*folder)) {
    close(listing.opened.fd);  // its parent is gone meanwhile: nothing to take
    folder = nullptr;
  } else if (byEntry) {
    listing.opened.placeFromParent = placed && folderNameReports(*folder) == listing.nameReports;
    folder = &childFolder(cache, *listing.folder, listing.entry);
    if (!adoptDescriptor(cache, *folder, listing.opened)) folder = nullptr;
  }
  listing.opened.fd = -1;
  if (folder && listing.read && listing.kept && current)
    takeListingReadAhead(cache, *folder, listing.entries, listing.askedAtMs, listing.times,
                         listing.end);
  takeWatchAhead(cache, current ? folder : nullptr, listing.watch, listing.watches);
  listing.watch = -1;
  releaseFolder(cache, *listing.folder);
  listing.folder = nullptr;
  listing.entry.clear();
  listing.state.store(kIdle, std::memory_order_release);
}

// Takes in the folders' entries read ahead that are there.
void takeInListingsAhead(System& system) {
  for (std::uint32_t out = system.listingsOut; out != 0; out &= out - 1) {
    const int i = std::countr_zero(out);
    ListingAhead& listing = system.listings[i];
    if (listing.state.load(std::memory_order_acquire) == kRead) {
      takeIn(system, listing);
      system.listingsOut &= ~(1u << i);
    }
  }
}

// Waits for the listings the record numbered ticket (or one before it)
// waits for, and takes them in.
void awaitListingsFor(System& system, std::uint64_t ticket) {
  if (system.listingsOut == 0) return;
  for (std::uint32_t out = system.listingsOut; out != 0; out &= out - 1) {
    ListingAhead& listing = system.listings[std::countr_zero(out)];
    int state = listing.state.load(std::memory_order_acquire);
    if (state == kIdle || state == kRead || listing.ticket > ticket) continue;
    // One no thread has taken yet is read by the walk itself.
    if (state == kWanted &&
        listing.state.compare_exchange_strong(state, kReading, std::memory_order_acq_rel)) {
      system.listingsWanted.fetch_sub(1, std::memory_order_relaxed);
      readListingAhead(listing);
    }
    for (state = listing.state.load(std::memory_order_acquire);
         state == kWanted || state == kReading;
         state = listing.state.load(std::memory_order_acquire))
      sleepWhile(listing.state, state);
  }
  takeInListingsAhead(system);
}

// Has a thread read folder's entries (or, with entry set, those of the
// folder of that entry in it, opened by the thread), keeping them when kept.
// True when they are being read, or are now given to a thread to read: the
// record waits to be offered until they are taken in. Entries kept take the
// first kKeptAhead places only, so that no more of them are held at once.
// On a cold disk a folder below a watched one (local) keeps its entries
// where one of those places is free, and is read without keeping them in
// any other: one reading of the disk either way.
bool readAhead(Ahead& a, System& system, Folder& folder, const std::string& entry,
               std::uint64_t ticket, bool kept, bool local = false) {
  const bool cold = local && system.coldFolders;
  const std::size_t places = kept && !cold ? kKeptAhead : kListingsAhead;
  for (std::uint32_t out = system.listingsOut; out != 0; out &= out - 1) {
    const ListingAhead& listing = system.listings[std::countr_zero(out)];
    if (listing.folder == &folder && listing.entry == entry) return true;
  }
  const std::size_t first = std::countr_one(system.listingsOut);  // the first idle one
  // Every one busy: this one is asked for once one is free.
  if (first >= places) return true;
  ListingAhead* idle = &system.listings[first];
  if (!holdFolder(*system.cache, folder)) return false;
  idle->kept = kept && idle - system.listings.data() < static_cast<std::ptrdiff_t>(kKeptAhead);
  idle->warmed = cold;
  idle->folder = &folder;
  idle->fd = folderDescriptor(folder);
  idle->entry = entry;
  idle->ticket = ticket;
  idle->epoch = cacheEpoch(*system.cache);
  idle->askedAtMs = stampMs(*system.cache);
  idle->local = local;
  idle->nameReports = folderNameReports(folder);
  idle->watches = local ? watchesAhead(*system.cache) : WatchesAhead{};
  idle->watch = -1;
  system.listingsOut |= 1u << (idle - system.listings.data());
  system.listingsWanted.fetch_add(1, std::memory_order_seq_cst);
  idle->state.store(kWanted, std::memory_order_release);
  // A folder on a local disk is read in microseconds: a few threads keep
  // up, where on slow storage or a cold disk each waits and more join in.
  const unsigned most = local && !cold ? std::min(a.processors, kLocalReaders) : a.maxThreads;
  if (a.sleepers.load(std::memory_order_seq_cst) != 0)
    wakeThread(a);
  else if (a.threadCount.load(std::memory_order_acquire) < most) {
    addThread(a);
  }
  return true;
}

// True when the folder's listing is being read ahead, or is now given to a
// thread to read (folders on slow storage only).
bool listingComing(Ahead& a, System& system, Folder& folder, std::uint64_t ticket) {
  if (!folderListingWanted(folder)) return false;
  return readAhead(a, system, folder, std::string(), ticket, true);
}

// Resolves the folder of dosPath without waiting on slow storage, or on a
// cold disk for the first opening of a folder. kFound with folder set;
// kUndecided when a thread was asked to read what the walk would have
// waited for (the record is to wait for it); anything else when the folder
// cannot be had early.
Lookup resolveAhead(Ahead& a, System& system, std::string_view dosPath, std::uint64_t ticket,
                    Folder*& folder, std::string& name) {
  FolderWait wait;
  wait.anyStorage = system.coldFolders;
  int error = 0;
  const Lookup state =
      resolveFolderOf(*system.cache, dosPath, PathText::kDos, folder, name, error, &wait);
  if (state == Lookup::kFound)
    return listingComing(a, system, *folder, ticket) ? Lookup::kUndecided : state;
  // With no offer before this one, a folder on a local disk is opened by the
  // walk itself: it would only wait for the thread.
  if (state == Lookup::kUndecided && wait.local && !system.coldFolders && a.offered == a.settled) {
    const Stretch stretch;
    const Lookup own = resolveFolderOf(*system.cache, dosPath, PathText::kDos, folder, name, error);
    noteNewFolder(system, stretch.waitedNs());
    return own == Lookup::kFound ? Lookup::kFound : Lookup::kMissing;
  }
  if (state == Lookup::kUndecided && wait.folder &&
      readAhead(a, system, *wait.folder, wait.entry, ticket, wait.untimed || wait.local,
                wait.local))
    return Lookup::kUndecided;
  return Lookup::kMissing;
}

std::string_view folderPartOf(std::string_view dosPath) {
  const std::size_t cut = dosPath.find_last_of("\\/");
  return dosPath.substr(0, cut == std::string_view::npos ? 0 : cut);
}

}  // namespace

Offered prepareOffer(Ahead& a, System& system, std::size_t slot, std::uint64_t ticket,
                     std::string_view dosPath) {
  Probe& job = system.probes[slot];
  Folder* folder = nullptr;
  std::string name;
  const Lookup state = resolveAhead(a, system, dosPath, ticket, folder, name);
  if (system.coldFolders) a.recordsToLookAt = kColdRecordsLookedAt;
  if (state == Lookup::kUndecided) return Offered::kHeldBack;
  const bool resolved = state == Lookup::kFound;
  job.folder = nullptr;
  FolderCache& cache = *system.cache;
  if (resolved && !a.probesLimited && folderReadForEachMiss(*folder)) limitProbes(a);
  // A folder kept unwatched has no reports to keep an answer found ahead
  // current: the answer is looked at again in its turn (answerHolds).
  const bool kept = resolved && folderKeptUnwatched(*folder);
  bool early = resolved && entryInListing(cache, *folder, name, job.entry, kept);
  const bool unwatched = early && keptUnwatched(cache, *folder);
  // Watched from now on: the entry is the one its listing gives now (read
  // again where its times could not prove it).
  if (kept && !unwatched) early = entryInListing(cache, *folder, name, job.entry);
  // A miss there reads the folder again in the record's turn: at once, on
  // the threads (look_ahead_turn.h).
  job.missIn = resolved && !early && folderReadForEachMiss(*folder) && holdFolder(cache, *folder)
                   ? folder
                   : nullptr;
  if (!early || !holdFolder(cache, *folder)) return Offered::kInTurn;
  job.folder = folder;
  job.unwatched = unwatched;
  job.fd = folderDescriptor(*folder);
  job.fileReports = nullptr;
  job.filesReported = false;
  if (folderWatched(*folder)) {
    const int reports = folderFileReports(*folder).load(std::memory_order_acquire);
    job.filesReported = reports == kFilesReported;
    if (reports == kFilesUnreported || reports == kFilesWidening) {
      job.fileReports = &folderFileReports(*folder);
      job.queue = folderWatchQueue(cache);
      job.watch = folderWatch(*folder);
    }
  }
  job.placed = false;
  placeLookup(cache, *folder, job.place);
  job.changes = folderChanges(*folder);
  job.epoch = cacheEpoch(cache);
  // Where no watch reports the changes of the files, the answer is as old as
  // this offer (the thread's stat comes after it), or as the listing that
  // gave the entry by another spelling. Until a watched folder's watch
  // reports them, its answers are taken as old as its listing: few are.
  if (!job.filesReported) {
    const bool exact = !folderWatched(*folder) && job.entry == name;
    job.sinceMs = exact ? stampMs(cache) : std::min(folderListedAtMs(*folder), stampMs(cache));
  }
  return Offered::kToBeProbed;
}

bool prepareFolder(Ahead& a, System& system, std::uint64_t ticket, std::string_view dosPath) {
  // Records of one folder come together: each folder is prepared once.
  const std::string_view folderPart = folderPartOf(dosPath);
  if (folderPart == system.lastPrepared) return true;
  // Asked for again once a folder read ahead is taken in: one that keeps its
  // entries, unless folders are read ahead of a cold disk (those need not).
  constexpr std::uint32_t kKept = (1u << kKeptAhead) - 1;
  constexpr std::uint32_t kAll = kListingsAhead == 32 ? ~0u : (1u << kListingsAhead) - 1;
  const bool room =
      (system.listingsOut & kKept) != kKept || (system.listingsOut != kAll && system.coldFolders);
  if (!room) return false;
  Folder* folder = nullptr;
  std::string name;
  resolveAhead(a, system, dosPath, ticket, folder, name);
  system.lastPrepared.assign(folderPart);
  return true;
}

void takeInOtherWork(System& system) { takeInListingsAhead(system); }

void awaitOtherWorkFor(System& system, std::uint64_t ticket) { awaitListingsFor(system, ticket); }

namespace {

// An answer from a folder kept unwatched holds only as the walk's own probe
// would give it now: the folder where it was, its listing proven unchanged
// by its times (no name came or went, no spelling nearer to the record's),
// and the file, looked at again, what the thread found.
bool unwatchedAnswerHolds(FolderCache& cache, const Probe& job, const Job& answered) {
  Folder& folder = *job.folder;
  int error = 0;
  if (!folderAlive(folder) || folderChanges(folder) != job.changes ||
      job.epoch != cacheEpoch(cache) || checkPlace(cache, folder, error) != Lookup::kFound ||
      !listingUnchanged(cache, folder))
    return false;
  struct stat info {};
  const int fd = folderDescriptor(folder);
  return fd >= 0 && fstatat(fd, job.entry.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_size) == answered.size;
}

}  // namespace

bool answerHolds(System& system, std::size_t slot, const Job& answered) {
  const Probe& job = system.probes[slot];
  if (!job.folder) return false;
  // What the folder went through since the answer was made: a change
  // reported for it, a stop, a mount; where no change is reported, the
  // answer holds only while it is young. Its place is asked of the disk
  // now, unless the thread asked it after it found the file: then the
  // answer is as old as that, as young as it must be, with no mount and
  // no stop since.
  FolderCache& cache = *system.cache;
  beginProbe(cache);
  Folder& folder = *job.folder;
  int error = 0;
  if (job.unwatched) return unwatchedAnswerHolds(cache, job, answered);
  const bool reported = job.filesReported || nowMs() - job.sinceMs <= kUnreportedHoldsMs;
  return folderAlive(folder) && folderChanges(folder) == job.changes &&
         job.epoch == cacheEpoch(cache) && (reported || answered.inTurn) &&
         ((job.placed && !answered.inTurn) || checkPlace(cache, folder, error) == Lookup::kFound);
}

namespace {

// The futex itself, not the C++ library's atomic wait: a wake-up is one call
// that finds the sleepers of this address only, and a nap has a time limit.
template <typename Value>
void futexWait(const std::atomic<Value>& value, Value expected, const timespec* limit) {
  static_assert(sizeof(std::atomic<Value>) == sizeof(std::uint32_t) &&
                std::atomic<Value>::is_always_lock_free);
  syscall(SYS_futex, &value, FUTEX_WAIT_PRIVATE, static_cast<std::uint32_t>(expected), limit,
          nullptr, 0);
}

void futexWake(const void* address, bool all) {
  syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, all ? INT_MAX : 1, nullptr, nullptr, 0);
}

}  // namespace

void sleepWhile(const std::atomic<int>& value, int expected) {
  futexWait(value, expected, nullptr);
}

void sleepWhile(const std::atomic<std::uint32_t>& value, std::uint32_t expected) {
  futexWait(value, expected, nullptr);
}

void napWhile(const std::atomic<std::uint32_t>& value, std::uint32_t expected,
              unsigned microseconds) {
  const timespec limit{static_cast<time_t>(microseconds / 1000000),
                       static_cast<long>(microseconds % 1000000) * 1000};
  futexWait(value, expected, &limit);
}

void wakeSleepers(std::atomic<int>& value, bool all) { futexWake(&value, all); }

void wakeSleepers(std::atomic<std::uint32_t>& value, bool all) { futexWake(&value, all); }

void settleOffer(System& system, std::size_t slot) {
  Probe& job = system.probes[slot];
  if (job.folder) releaseFolder(*system.cache, *job.folder);
  if (job.place.from) releaseFolder(*system.cache, *job.place.from);
  if (job.missIn) releaseFolder(*system.cache, *job.missIn);
  job.folder = nullptr;
  job.place.from = nullptr;
  job.missIn = nullptr;
}

}  // namespace look_ahead
