#include "platform/look_ahead.h"

#include <sched.h>

#include <algorithm>

#include "platform/file_probe.h"
#include "platform/folder_freshness.h"
#include "platform/folder_lookup.h"
#include "platform/folder_reading.h"
#include "platform/look_ahead_pool.h"
#include "platform/path_resolver.h"

using namespace look_ahead;

namespace {

void settle(Job& job) {
  if (job.folder) releaseFolder(*job.folder);
  job.folder = nullptr;
  job.state.store(kEmpty, std::memory_order_relaxed);
  ++lookAhead().settled;
}

}  // namespace

void startLookAhead(unsigned threads, unsigned depth) {
  LookAhead& a = lookAhead();
  if (!a.threads.empty() || threads == 0 || depth == 0) return;
  a.depth = depth;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  a.processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                     ? static_cast<unsigned>(CPU_COUNT(&allowed))
                     : std::max(1u, std::thread::hardware_concurrency());
  timeProbes(a.processors == 1);  // see lookAheadRoom
  a.jobs = std::make_unique<Job[]>(depth);
  for (std::size_t i = 0; i < depth; ++i) a.jobs[i].entry.reserve(256);
  a.maxThreads = threads;
  addThread();
}

void stopLookAhead() {
  LookAhead& a = lookAhead();
  if (a.threads.empty()) return;
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    a.stopping = true;
  }
  a.work.notify_all();
  for (std::thread& thread : a.threads) thread.join();
  a.threads.clear();
  a.threadCount.store(0, std::memory_order_release);
  while (a.settled < a.offered) settle(a.jobs[a.settled % a.depth]);
  if (a.listing.state.load(std::memory_order_acquire) == kRead) {
    releaseFolder(*a.listing.folder);
    a.listing.folder = nullptr;
    a.listing.state.store(kIdle, std::memory_order_release);
  }
}

bool lookAheadRoom() {
  const LookAhead& a = lookAhead();
  if (a.threads.empty() || a.offered - a.settled >= a.depth) return false;
  // With one processor the threads only pay off while the disk keeps the
  // walk waiting; a probe answered from the caches is quicker made in turn.
  return a.processors > 1 || probesWaitOnTheDisk();
}

namespace {

// Takes in a folder's entries read ahead, once they are there.
void takeInListingAhead() {
  ListingAhead& listing = lookAhead().listing;
  if (listing.state.load(std::memory_order_acquire) != kRead) return;
  if (listing.read) takeListingReadAhead(*listing.folder, listing.entries);
  releaseFolder(*listing.folder);
  listing.folder = nullptr;
  listing.state.store(kIdle, std::memory_order_release);
}

// True when the folder's listing is being read ahead, or is now given to a
// thread to read: the record waits to be offered until it is taken in.
bool listingComing(Folder& folder) {
  LookAhead& a = lookAhead();
  ListingAhead& listing = a.listing;
  if (folder.trust != Trust::kUntimed || !folder.listable || (folder.listed && !folder.stale))
    return false;
  if (listing.state.load(std::memory_order_acquire) != kIdle) return true;
  if (!holdFolder(folder)) return false;
  listing.folder = &folder;
  listing.fd = folder.fd;
  listing.state.store(kWanted, std::memory_order_release);
  if (a.sleepers.load(std::memory_order_acquire) != 0) {
    std::lock_guard<std::mutex> lock(a.mutex);
    a.work.notify_one();
  }
  return true;
}

}  // namespace

bool lookAheadOffer(std::uint64_t ticket, std::string_view dosPath) {
  LookAhead& a = lookAhead();
  if (!lookAheadRoom()) return false;
  takeInListingAhead();
  // With one processor every 32nd record is left to the walk, whose own
  // probe tells whether the disk still keeps it waiting.
  if (a.processors == 1 && ticket % 32 == 0) return true;
  Job& job = a.jobs[a.offered % a.depth];
  Folder* folder = nullptr;
  std::string name;
  int error = 0;
  const bool resolved =
      resolveFolderOf(dosPath, PathText::kDos, folder, name, error) == Lookup::kFound;
  if (resolved && listingComing(*folder)) return false;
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
  job.changes = folder->listing.changes;
  job.state.store(kQueued, std::memory_order_release);
  a.queued.store(a.offered, std::memory_order_release);
  wakeIfBehind();
  addThreadIfBehind();
  return true;
}

bool lookAheadTake(std::uint64_t ticket, std::uint64_t& size) {
  LookAhead& a = lookAhead();
  takeInListingAhead();
  while (a.settled < a.offered) {
    Job& job = a.jobs[a.settled % a.depth];
    if (job.ticket > ticket) return false;  // this record was never offered
    const bool mine = job.ticket == ticket;
    int state = job.state.load(std::memory_order_acquire);
    if (state == kQueued) {
      // No thread has it yet: the walk makes the probe itself.
      if (job.state.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) {
        if (mine)
          answer(job);
        else
          job.state.store(kDone, std::memory_order_release);
      }
    }
    for (state = job.state.load(std::memory_order_acquire); state == kRunning;
         state = job.state.load(std::memory_order_acquire))
      job.state.wait(kRunning, std::memory_order_acquire);
    bool holds = false;
    if (mine && job.folder && job.found) {
      // What the folder went through since the answer was made.
      takeReportedChanges();
      holds = job.folder->alive && job.folder->listing.changes == job.changes &&
              stillInPlace(*job.folder);
      size = job.size;
    }
    settle(job);
    if (mine) return holds;
  }
  return false;
}
