#include "platform/look_ahead.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_probe.h"
#include "platform/folder_cache.h"
#include "platform/folder_freshness.h"
#include "platform/folder_lookup.h"
#include "platform/path_resolver.h"

namespace {

enum JobState : int {
  kEmpty,    // free for an offer
  kQueued,   // waiting for a thread
  kRunning,  // a thread (or the walk) is making the probe
  kDone,     // answered, or nothing to probe early
};

// One record's probe ahead of the walk. The walk's thread fills it and reads
// the answer; a thread only reads fd and entry and writes found and size,
// between taking it (kQueued to kRunning) and giving it back (kDone).
struct Job {
  std::atomic<int> state{kEmpty};
  std::uint64_t ticket = 0;
  Folder* folder = nullptr;   // held for the probe; nullptr when none was made early
  std::uint64_t changes = 0;  // the folder's changes when offered
  int fd = -1;
  std::string entry;
  bool found = false;
  std::uint64_t size = 0;
  std::uint64_t takenInAtAnswer = 0;  // takeIns when the answer was made
};

enum ReadAheadState : int {
  kIdle,     // no folder being read
  kWanted,   // a folder to read, waiting for a thread
  kReading,  // a thread reads it
  kRead,     // read, waiting to be taken in by the walk
};

// The entries of a folder read by a thread before the walk needs them, for
// folders on slow storage whose listing the walk would otherwise wait for
// (see takeListingReadAhead). One at a time: folders come one after another.
struct ListingAhead {
  std::atomic<int> state{kIdle};
  Folder* folder = nullptr;  // held while it is read
  int fd = -1;               // the folder's descriptor
  std::vector<char> entries;
  bool read = false;  // the entries came whole
};

struct LookAhead {
  ListingAhead listing;
  std::unique_ptr<Job[]> jobs;  // a ring of depth jobs, by offer number
  std::size_t depth = 0;
  std::vector<std::thread> threads;  // started by the walk as the disk asks for them
  unsigned maxThreads = 0;
  std::atomic<unsigned> threadCount{0};
  // Stats made, and how many of them waited on the disk, lately (halved now
  // and then by the walk).
  std::atomic<std::uint64_t> stats{0};
  std::atomic<std::uint64_t> slowStats{0};
  std::atomic<std::uint64_t> queued{0};   // offers [0, queued) may be taken by a thread
  std::atomic<std::uint64_t> claimed{0};  // offers [0, claimed) were looked at by a thread
  std::atomic<bool> stopping{false};
  std::atomic<int> sleepers{0};  // threads waiting for offers
  std::mutex mutex;              // only for sleeping and waking
  std::condition_variable work;
  // How many times the walk took in the folders' change reports; an answer
  // made before the latest of them is covered by what that one reported.
  std::atomic<std::uint64_t> takeIns{0};
  // The walk's side.
  unsigned processors = 1;    // the processors this program may run on
  std::uint64_t offered = 0;  // offers made
  std::uint64_t settled = 0;  // offers taken back
};

LookAhead& lookAhead() {
  static LookAhead* instance = new LookAhead;
  return *instance;
}

void probe(Job& job) {
  struct stat info {};
  job.found = fstatat(job.fd, job.entry.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode) &&
              !job.entry.empty() && job.entry[0] != '.';
  job.size = job.found ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Past this many threads, stats answered from the caches come no faster:
// the walk itself is then what takes the time.
constexpr unsigned kComputingThreads = 3;

// A stat slower than this waited on the disk rather than on the processor.
constexpr std::uint64_t kSlowStatNanoseconds = 50000;

std::uint64_t nowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

void answer(Job& job) {
  LookAhead& a = lookAhead();
  const std::uint64_t started = nowNanoseconds();
  probe(job);
  a.stats.fetch_add(1, std::memory_order_relaxed);
  if (nowNanoseconds() - started > kSlowStatNanoseconds)
    a.slowStats.fetch_add(1, std::memory_order_relaxed);
  job.takenInAtAnswer = lookAhead().takeIns.load(std::memory_order_acquire);
  job.state.store(kDone, std::memory_order_release);
  job.state.notify_all();
}

bool workWaiting() {
  const LookAhead& a = lookAhead();
  return a.claimed.load(std::memory_order_acquire) < a.queued.load(std::memory_order_acquire) ||
         a.listing.state.load(std::memory_order_acquire) == kWanted;
}

// Reads the wanted folder's entries, on a descriptor of the thread's own.
void readListingAhead(ListingAhead& listing) {
  int error = 0;
  const int fd = openat(listing.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  listing.read = fd >= 0 && readEntries(fd, listing.entries, error);
  if (fd >= 0) close(fd);
  listing.state.store(kRead, std::memory_order_release);
  listing.state.notify_all();
}

// Wakes another thread when the offers waiting outgrow the threads awake:
// on a fast disk a few threads keep up and the rest sleep; on a slow one
// every thread waits on the disk and the offers pile up, so more join in.
void wakeIfBehind() {
  LookAhead& a = lookAhead();
  const int sleeping = a.sleepers.load(std::memory_order_acquire);
  if (sleeping == 0) return;
  const std::uint64_t waiting =
      a.queued.load(std::memory_order_acquire) - a.claimed.load(std::memory_order_acquire);
  const std::uint64_t awake =
      a.threadCount.load(std::memory_order_acquire) - static_cast<unsigned>(sleeping);
  if (waiting == 0 || waiting <= 4 * awake) return;
  std::lock_guard<std::mutex> lock(a.mutex);
  a.work.notify_one();
}

// A thread out of work keeps looking for a short while before it sleeps, so
// that a walk that offers a record every microsecond or two pays no wake-up.
bool workComesSoon() {
  for (int round = 0; round < 64; ++round) {
    if (workWaiting() || lookAhead().stopping.load(std::memory_order_relaxed)) return true;
    std::this_thread::yield();
  }
  return false;
}

void serve() {
  LookAhead& a = lookAhead();
  for (;;) {
    int wanted = kWanted;
    if (a.listing.state.load(std::memory_order_acquire) == kWanted &&
        a.listing.state.compare_exchange_strong(wanted, kReading, std::memory_order_acq_rel)) {
      readListingAhead(a.listing);
      continue;
    }
    std::uint64_t number = a.claimed.load(std::memory_order_acquire);
    if (number < a.queued.load(std::memory_order_acquire)) {
      if (!a.claimed.compare_exchange_weak(number, number + 1, std::memory_order_acq_rel)) continue;
      wakeIfBehind();
      Job& job = a.jobs[number % a.depth];
      int expected = kQueued;
      if (job.state.compare_exchange_strong(expected, kRunning, std::memory_order_acquire))
        answer(job);
      continue;
    }
    if (workComesSoon()) {
      if (a.stopping.load() && !workWaiting()) return;
      continue;
    }
    std::unique_lock<std::mutex> lock(a.mutex);
    a.sleepers.fetch_add(1, std::memory_order_acq_rel);
    a.work.wait(lock, [&a] { return a.stopping.load() || workWaiting(); });
    a.sleepers.fetch_sub(1, std::memory_order_acq_rel);
    if (a.stopping.load() && !workWaiting()) return;
  }
}

void settle(Job& job) {
  if (job.folder) releaseFolder(*job.folder);
  job.folder = nullptr;
  job.state.store(kEmpty, std::memory_order_relaxed);
  ++lookAhead().settled;
}

}  // namespace

namespace {

// Starts one more thread. The threads take no signals: every handler runs on
// the walk's thread.
void addThread() {
  LookAhead& a = lookAhead();
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  a.threads.emplace_back(serve);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  a.threadCount.fetch_add(1, std::memory_order_acq_rel);
}

// More threads are started while the stats waiting outgrow the ones there,
// all of them busy: a fast disk keeps one or two, a slow one as many as
// are allowed.
void addThreadIfBehind() {
  LookAhead& a = lookAhead();
  const unsigned count = a.threadCount.load(std::memory_order_acquire);
  if (count >= a.maxThreads || a.sleepers.load(std::memory_order_acquire) != 0) return;
  // Threads that only compute gain nothing past the processors there are;
  // threads that wait on the disk do.
  const std::uint64_t made = a.stats.load(std::memory_order_relaxed);
  const std::uint64_t slow = a.slowStats.load(std::memory_order_relaxed);
  if (made > 4096) {
    a.stats.store(made / 2, std::memory_order_relaxed);
    a.slowStats.store(slow / 2, std::memory_order_relaxed);
  }
  if (count >= std::min(a.processors, kComputingThreads) && 2 * slow < made) return;
  const std::uint64_t waiting =
      a.queued.load(std::memory_order_acquire) - a.claimed.load(std::memory_order_acquire);
  if (waiting > 2 * static_cast<std::uint64_t>(count)) addThread();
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
      // What the folder went through since the answer was made: reported by
      // a take-in after it, one made now if there was none.
      if (a.takeIns.load(std::memory_order_relaxed) <= job.takenInAtAnswer) {
        takeReportedChanges();
        a.takeIns.fetch_add(1, std::memory_order_release);
      }
      holds = job.folder->alive && job.folder->listing.changes == job.changes &&
              stillInPlace(*job.folder);
      size = job.size;
    }
    settle(job);
    if (mine) return holds;
  }
  return false;
}
