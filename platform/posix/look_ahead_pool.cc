#include "platform/posix/look_ahead_pool.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <algorithm>
#include <new>
#include <thread>

#include "platform/posix/folders/folder_listing.h"
#include "platform/posix/folders/folder_watch.h"

namespace look_ahead {

namespace {

// Has the folder's watch widened to its files' changes, unless another
// thread does so already or other probes are waiting (a later one in the
// folder may), and notes whether it was before the stat (see FileReports).
// Nothing waits for it: until then an answer there holds only while it is
// young.
void widenFolderWatch(const Ahead& a, Job& job) {
  std::atomic<int>& state = *job.fileReports;
  int seen = state.load(std::memory_order_acquire);
  const bool othersWait =
      a.claimed.load(std::memory_order_acquire) < a.queued.load(std::memory_order_acquire);
  if (seen == kFilesUnreported && !othersWait &&
      state.compare_exchange_strong(seen, kFilesWidening, std::memory_order_acq_rel)) {
    seen = watchFolderFiles(job.queue, job.fd, job.watch) ? kFilesReported : kFilesUnwatched;
    state.store(seen, std::memory_order_release);
  }
  job.filesReported = seen == kFilesReported;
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

bool listingWanted(const Ahead& a) {
  for (const ListingAhead& listing : a.listings)
    if (listing.state.load(std::memory_order_acquire) == kWanted) return true;
  return false;
}

bool workWaiting(const Ahead& a) {
  return a.claimed.load(std::memory_order_acquire) < a.queued.load(std::memory_order_acquire) ||
         listingWanted(a);
}

// Takes a wanted listing to read, if there is one.
bool readWantedListing(Ahead& a) {
  for (ListingAhead& listing : a.listings) {
    int wanted = kWanted;
    if (listing.state.load(std::memory_order_acquire) == kWanted &&
        listing.state.compare_exchange_strong(wanted, kReading, std::memory_order_acq_rel)) {
      readListingAhead(listing);
      return true;
    }
  }
  return false;
}

// A thread out of work keeps looking for a short while before it sleeps, so
// that a walk that offers a record every microsecond or two pays no wake-up.
bool workComesSoon(const Ahead& a) {
  for (int round = 0; round < 64; ++round) {
    if (workWaiting(a) || a.stopping.load(std::memory_order_relaxed)) return true;
    std::this_thread::yield();
  }
  return false;
}

void* serve(void* state) {
  Ahead& a = *static_cast<Ahead*>(state);
  for (;;) {
    if (readWantedListing(a)) continue;
    std::uint64_t number = a.claimed.load(std::memory_order_acquire);
    if (number < a.queued.load(std::memory_order_acquire)) {
      if (!a.claimed.compare_exchange_weak(number, number + 1, std::memory_order_acq_rel)) continue;
      wakeIfBehind(a);
      Job& job = a.jobs[number % a.depth];
      int expected = kQueued;
      if (job.state.compare_exchange_strong(expected, kRunning, std::memory_order_acquire))
        answer(a, job);
      continue;
    }
    if (workComesSoon(a)) {
      if (a.stopping.load() && !workWaiting(a)) return nullptr;
      continue;
    }
    a.sleepers.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
      // A wake-up after this look is not missed: the wait returns at once
      // when the count moved.
      const std::uint32_t seen = a.wakeups.load(std::memory_order_seq_cst);
      if (a.stopping.load() || workWaiting(a)) break;
      a.wakeups.wait(seen, std::memory_order_seq_cst);
    }
    a.sleepers.fetch_sub(1, std::memory_order_seq_cst);
    if (a.stopping.load() && !workWaiting(a)) return nullptr;
  }
}

// A thread only stats files and reads folders into memory of the heap: a
// small stack is plenty, and under a limit on address space more threads
// fit.
constexpr std::size_t kThreadStack = 256 * 1024;

}  // namespace

// On a descriptor of its own: the walk's stays where it is.
void readListingAhead(ListingAhead& listing) {
  int error = 0;
  const int fd = openat(listing.fd, listing.entry.empty() ? "." : listing.entry.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct statx info {};
  try {
    listing.read = fd >= 0 &&
                   statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &info) == 0 &&
                   readEntries(fd, listing.entries, error);
  } catch (const std::bad_alloc&) {
    // Entries that do not fit the memory left are not read ahead: the walk
    // reads the folder itself, as it can.
    std::vector<char>().swap(listing.entries);
    listing.read = false;
  }
  listing.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  listing.inode = info.stx_ino;
  // A folder opened by its entry is the walk's to keep; the walk opens it
  // again otherwise.
  if (fd >= 0 && listing.read && !listing.entry.empty())
    listing.opened = fd;
  else if (fd >= 0)
    close(fd);
  listing.state.store(kRead, std::memory_order_release);
  listing.state.notify_all();
}

void answer(Ahead& a, Job& job, bool inTurn) {
  job.inTurn = inTurn;
  if (job.fileReports && !inTurn) widenFolderWatch(a, job);
  const std::uint64_t started = nowNanoseconds();
  probe(job);
  a.stats.fetch_add(1, std::memory_order_relaxed);
  if (nowNanoseconds() - started > kSlowStatNanoseconds)
    a.slowStats.fetch_add(1, std::memory_order_relaxed);
  job.state.store(kDone, std::memory_order_release);
  job.state.notify_all();
}

// Wakes another thread when the offers waiting outgrow the threads awake:
// on a fast disk a few threads keep up and the rest sleep; on a slow one
// every thread waits on the disk and the offers pile up, so more join in.
void wakeIfBehind(Ahead& a) {
  const int sleeping = a.sleepers.load(std::memory_order_acquire);
  if (sleeping == 0) return;
  const std::uint64_t waiting =
      a.queued.load(std::memory_order_acquire) - a.claimed.load(std::memory_order_acquire);
  const std::uint64_t awake =
      a.threadCount.load(std::memory_order_acquire) - static_cast<unsigned>(sleeping);
  // Stats answered from the caches are quicker made by the walk itself than
  // a thread is woken for a few: one is woken only for many.
  const bool cached =
      2 * a.slowStats.load(std::memory_order_relaxed) < a.stats.load(std::memory_order_relaxed);
  if (waiting == 0 || waiting <= 4 * awake + (cached ? 64 : 0)) return;
  wakeThread(a);
}

void wakeThread(Ahead& a) {
  a.wakeups.fetch_add(1, std::memory_order_seq_cst);
  a.wakeups.notify_one();
}

void wakeAllThreads(Ahead& a) {
  a.wakeups.fetch_add(1, std::memory_order_seq_cst);
  a.wakeups.notify_all();
}

// Starts one more thread. The threads take no signals: every handler runs on
// the walk's thread.
bool addThread(Ahead& a) {
  if (a.threads.size() >= a.maxThreads) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    a.maxThreads = static_cast<unsigned>(a.threads.size());
    return false;
  }
  pthread_attr_setstacksize(&attributes, kThreadStack);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread{};
  const int error = pthread_create(&thread, &attributes, serve, &a);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    a.maxThreads = static_cast<unsigned>(a.threads.size());
    return false;
  }
  a.threads.push_back(thread);  // room for maxThreads is kept from the start
  a.threadCount.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

// More threads are started while the stats waiting outgrow the ones there,
// all of them busy: a fast disk keeps one or two, a slow one as many as
// are allowed.
void addThreadIfBehind(Ahead& a) {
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
  if (waiting > 2 * static_cast<std::uint64_t>(count)) addThread(a);
}

}  // namespace look_ahead
