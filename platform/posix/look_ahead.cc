#include "platform/look_ahead.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "platform/file_probe.h"
#include "platform/posix/folders/folder_freshness.h"
#include "platform/posix/folders/folder_lookup.h"
#include "platform/posix/folders/folder_place.h"
#include "platform/posix/folders/folder_reading.h"
#include "platform/posix/folders/folder_watch.h"
#include "platform/posix/folders/path_resolver.h"
#include "platform/posix/look_ahead_pool.h"

using namespace look_ahead;

namespace {

void settle(Ahead& a, Job& job) {
  if (job.folder) releaseFolder(*job.folder);
  job.folder = nullptr;
  job.state.store(kEmpty, std::memory_order_relaxed);
  ++a.settled;
}

// Grows the process's table of descriptors to hold the folders the cache
// keeps open before a thread shares it: a shared table that grows waits for
// every processor to pass through the scheduler (milliseconds) each time.
void makeRoomForDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2) return;
  constexpr rlim_t kWanted = 1023;  // above the cache's 512 folders and the run's own files
  const rlim_t highest = std::min<rlim_t>(kWanted, limit.rlim_cur - 1);
  const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(highest));
  if (fd >= 0) close(fd);
}

void startFirstThread(Ahead& a) {
  makeRoomForDescriptors();
  addThread(a);
}

// The probes, the folders read ahead and the threads of a run, in memory
// that may run out: false, with nothing kept, when it does.
bool makeRoom(Ahead& a, unsigned threads, unsigned depth) {
  try {
    a.jobs = std::make_unique<Job[]>(depth);
    for (std::size_t i = 0; i < depth; ++i) a.jobs[i].entry.reserve(256);
    a.threads.reserve(threads);
    return true;
  } catch (const std::bad_alloc&) {
    a.jobs.reset();
    std::vector<pthread_t>().swap(a.threads);
    return false;
  }
}

}  // namespace

LookAhead::LookAhead(Disk& disk, unsigned threads, unsigned depth) {
  if (threads == 0 || depth == 0) return;
  auto state = std::make_unique<State>(disk);
  State& a = *state;
  // Without the memory for it, the walk probes each record itself.
  if (!makeRoom(a, threads, depth)) return;
  a.depth = depth;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  a.processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                     ? static_cast<unsigned>(CPU_COUNT(&allowed))
                     : std::max(1u, std::thread::hardware_concurrency());
  timeProbes(a.processors == 1);  // see room
  a.maxThreads = threads;
  state_ = std::move(state);
  // With one processor the first thread waits until the disk keeps probes
  // waiting (see room): a program of one thread pays less for each
  // descriptor it uses.
  if (a.processors > 1) startFirstThread(a);
}

LookAhead::~LookAhead() {
  if (!state_) return;
  State& a = *state_;
  if (!a.threads.empty()) {
    a.stopping = true;
    wakeAllThreads(a);
    for (pthread_t thread : a.threads) pthread_join(thread, nullptr);
  }
  // What is left is the walk's own: offers not taken back, and folders read
  // ahead (or, with no thread to read them, still wanted).
  while (a.settled < a.offered) settle(a, a.jobs[a.settled % a.depth]);
  for (ListingAhead& listing : a.listings) {
    if (listing.state.load(std::memory_order_acquire) == kIdle) continue;
    if (listing.opened >= 0) close(listing.opened);
    releaseFolder(*listing.folder);
  }
  timeProbes(false);
}

bool LookAhead::room() {
  if (!state_) return false;
  State& a = *state_;
  // With no thread to be had, the walk probes each record itself.
  if (a.maxThreads == 0 || a.offered - a.settled >= a.depth) return false;
  if (a.processors > 1) return true;
  // With one processor the threads only pay off while the disk keeps the
  // walk waiting; a probe answered from the caches is quicker made in turn.
  if (!probesWaitOnTheDisk()) return false;
  if (a.threads.empty()) startFirstThread(a);
  return !a.threads.empty();
}

namespace {

// Takes in one folder's entries read ahead. A folder the thread opened by
// its entry takes the thread's descriptor, and the entries only if it is
// the very folder the thread read.
void takeIn(ListingAhead& listing) {
  Folder* folder = listing.folder;
  if (!listing.entry.empty() && listing.read && !folder->alive) {
    close(listing.opened);  // its parent is gone meanwhile: nothing to take
    folder = nullptr;
  } else if (!listing.entry.empty() && listing.read) {
    folder = &childFolder(*listing.folder, listing.entry);
    if (!adoptDescriptor(*folder, listing.opened) || folder->device != listing.device ||
        folder->inode != listing.inode)
      folder = nullptr;
  }
  listing.opened = -1;
  // Entries read before a stop or a mount may be anything now.
  if (folder && listing.read && listing.epoch == cacheEpoch())
    takeListingReadAhead(*folder, listing.entries, listing.askedAtMs);
  releaseFolder(*listing.folder);
  listing.folder = nullptr;
  listing.entry.clear();
  listing.state.store(kIdle, std::memory_order_release);
}

// Takes in the folders' entries read ahead that are there.
void takeInListingsAhead(Ahead& a) {
  for (ListingAhead& listing : a.listings)
    if (listing.state.load(std::memory_order_acquire) == kRead) takeIn(listing);
}

// Waits for the listings the record numbered ticket (or one before it)
// waits for, and takes them in.
void awaitListingsFor(Ahead& a, std::uint64_t ticket) {
  for (ListingAhead& listing : a.listings) {
    int state = listing.state.load(std::memory_order_acquire);
    if (state == kIdle || state == kRead || listing.ticket > ticket) continue;
    // One no thread has taken yet is read by the walk itself.
    if (state == kWanted &&
        listing.state.compare_exchange_strong(state, kReading, std::memory_order_acq_rel))
      readListingAhead(listing);
    for (state = listing.state.load(std::memory_order_acquire);
         state == kWanted || state == kReading;
         state = listing.state.load(std::memory_order_acquire))
      listing.state.wait(state, std::memory_order_acquire);
  }
  takeInListingsAhead(a);
}

// Has a thread read folder's entries (or, with entry set, those of the
// folder of that entry in it, opened by the thread). True when they are
// being read, or are now given to a thread to read: the record waits to be
// offered until they are taken in.
bool readAhead(Ahead& a, Folder& folder, const std::string& entry, std::uint64_t ticket) {
  ListingAhead* idle = nullptr;
  for (ListingAhead& listing : a.listings) {
    const int state = listing.state.load(std::memory_order_acquire);
    if (state == kIdle) {
      if (!idle) idle = &listing;
    } else if (listing.folder == &folder && listing.entry == entry) {
      return true;
    }
  }
  if (!idle) return true;  // every one busy: this one is asked for once one is free
  if (!holdFolder(folder)) return false;
  idle->folder = &folder;
  idle->fd = folder.fd;
  idle->entry = entry;
  idle->ticket = ticket;
  idle->epoch = cacheEpoch();
  idle->askedAtMs = stampMs();
  idle->state.store(kWanted, std::memory_order_release);
  if (a.sleepers.load(std::memory_order_seq_cst) != 0)
    wakeThread(a);
  else if (a.threadCount.load(std::memory_order_acquire) < a.maxThreads) {
    addThread(a);
  }
  return true;
}

// True when the folder's listing is being read ahead, or is now given to a
// thread to read (folders on slow storage only).
bool listingComing(Ahead& a, Folder& folder, std::uint64_t ticket) {
  if (folder.trust != Trust::kUntimed || !folder.listable || (folder.listed && !folder.stale))
    return false;
  return readAhead(a, folder, std::string(), ticket);
}

// Resolves the folder of dosPath without waiting on slow storage. kFound
// with folder set; kUndecided when a thread was asked to read what the walk
// would have waited for (the record is to wait for it); anything else when
// the folder cannot be had early.
Lookup resolveAhead(Ahead& a, std::string_view dosPath, std::uint64_t ticket, Folder*& folder,
                    std::string& name) {
  FolderWait wait;
  int error = 0;
  const Lookup state = resolveFolderOf(dosPath, PathText::kDos, folder, name, error, &wait);
  if (state == Lookup::kFound)
    return listingComing(a, *folder, ticket) ? Lookup::kUndecided : state;
  if (state == Lookup::kUndecided && wait.folder && readAhead(a, *wait.folder, wait.entry, ticket))
    return Lookup::kUndecided;
  return Lookup::kMissing;
}

}  // namespace

bool LookAhead::offer(std::uint64_t ticket, std::string_view dosPath) {
  if (!room()) return false;
  State& a = *state_;
  takeInListingsAhead(a);
  // With one processor every 32nd record is left to the walk, whose own
  // probe tells whether the disk still keeps it waiting.
  if (a.processors == 1 && ticket % 32 == 0) return true;
  Job& job = a.jobs[a.offered % a.depth];
  Folder* folder = nullptr;
  std::string name;
  const Lookup state = resolveAhead(a, dosPath, ticket, folder, name);
  if (state == Lookup::kUndecided) return false;
  const bool resolved = state == Lookup::kFound;
  job.ticket = ticket;
  job.folder = nullptr;
  bool early = resolved && entryInListing(*folder, name, job.entry);
  ++a.offered;
  if (!early || !holdFolder(*folder)) {
    job.state.store(kDone, std::memory_order_relaxed);
    return true;
  }
  job.folder = folder;
  job.fd = folder->fd;
  job.fileReports = nullptr;
  job.filesReported = false;
  if (folder->trust == Trust::kWatched) {
    const int reports = folder->fileReports.load(std::memory_order_acquire);
    job.filesReported = reports == kFilesReported;
    if (reports == kFilesUnreported || reports == kFilesWidening) {
      job.fileReports = &folder->fileReports;
      job.queue = folderWatchQueue();
      job.watch = folder->watch;
    }
  }
  job.changes = folder->listing.changes;
  job.epoch = cacheEpoch();
  // Where no watch reports the changes of the files, the answer is as old as
  // this offer (the thread's stat comes after it), or as the listing that
  // gave the entry by another spelling. Until a watched folder's watch
  // reports them, its answers are taken as old as its listing: few are.
  if (!job.filesReported) {
    const bool exact = folder->trust != Trust::kWatched && job.entry == name;
    job.sinceMs = exact ? stampMs() : std::min(folder->listedAtMs, stampMs());
  }
  job.state.store(kQueued, std::memory_order_release);
  a.queued.store(a.offered, std::memory_order_release);
  wakeIfBehind(a);
  addThreadIfBehind(a);
  return true;
}

void LookAhead::prepare(std::uint64_t ticket, std::string_view dosPath) {
  if (!room()) return;
  State& a = *state_;
  takeInListingsAhead(a);
  // Records of one folder come together: each folder is prepared once.
  const std::size_t cut = dosPath.find_last_of("\\/");
  const std::string_view folderPart = dosPath.substr(0, cut == std::string_view::npos ? 0 : cut);
  if (folderPart == a.lastPrepared) return;
  Folder* folder = nullptr;
  std::string name;
  resolveAhead(a, dosPath, ticket, folder, name);
  a.lastPrepared.assign(folderPart);
}

void LookAhead::awaitFolderFor(std::uint64_t ticket) {
  if (state_ && !state_->threads.empty()) awaitListingsFor(*state_, ticket);
}

bool LookAhead::take(std::uint64_t ticket, std::uint64_t& size) {
  if (!state_) return false;
  State& a = *state_;
  awaitListingsFor(a, ticket);
  while (a.settled < a.offered) {
    Job& job = a.jobs[a.settled % a.depth];
    if (job.ticket > ticket) return false;  // this record was never offered
    const bool mine = job.ticket == ticket;
    int state = job.state.load(std::memory_order_acquire);
    if (state == kQueued) {
      // No thread has it yet: the walk makes the probe itself.
      if (job.state.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) {
        if (mine)
          answer(a, job, true);
        else
          job.state.store(kDone, std::memory_order_release);
      }
    }
    for (state = job.state.load(std::memory_order_acquire); state == kRunning;
         state = job.state.load(std::memory_order_acquire))
      job.state.wait(kRunning, std::memory_order_acquire);
    bool holds = false;
    if (mine && job.folder && job.found) {
      // What the folder went through since the answer was made: a change
      // reported for it, a stop, a mount; where no change is reported, the
      // answer holds only while it is young.
      beginProbe();
      Folder& folder = *job.folder;
      int error = 0;
      const bool reported = job.filesReported || nowMs() - job.sinceMs <= kUnreportedHoldsMs;
      holds = folder.alive && folder.listing.changes == job.changes && job.epoch == cacheEpoch() &&
              (reported || job.inTurn) && checkPlace(folder, error) == Lookup::kFound;
      size = job.size;
    }
    settle(a, job);
    if (mine) return holds;
  }
  return false;
}
