// The look-ahead's threads, the same on every system: they take offers in
// ticket order (and the system's other work), sleep when there is none, and
// grow in number while the probes wait on the disk.
#include <algorithm>
#include <chrono>

#include "platform/look_ahead_ring.h"
#include "platform/look_ahead_system.h"

namespace look_ahead {

namespace {

// Past this many threads, stats answered from the caches come no faster:
// the walk itself is then what takes the time.
constexpr unsigned kComputingThreads = 3;

// Threads past those allowed to probe at once, for the system's other work.
constexpr unsigned kSpareThreads = 4;

// How far ahead of the walk a thread takes an offer: one nearer is reached
// by the walk before a thread's stat of it is made.
constexpr std::uint64_t kLead = 8;

// A stat slower than this waited on the disk rather than on the processor.
constexpr std::chrono::nanoseconds kSlowStat{50000};

// True while most of the latest stats were answered from the caches.
bool statsCached(const Ahead& a) {
  return 2 * a.slowStats.load(std::memory_order_relaxed) < a.stats.load(std::memory_order_relaxed);
}

// True while fewer probes are under way than are allowed at once.
bool probeRoomLeft(const Ahead& a) {
  return a.probing.load(std::memory_order_relaxed) < a.probeLimit.load(std::memory_order_relaxed);
}

// Takes a place among the probes under way, where one is left.
bool takeProbeRoom(Ahead& a) {
  if (a.probing.fetch_add(1, std::memory_order_relaxed) <
      a.probeLimit.load(std::memory_order_relaxed))
    return true;
  a.probing.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

bool workWaiting(const Ahead& a) {
  return (offersWaiting(a) && probeRoomLeft(a)) || otherWorkWaiting(*a.system);
}

// A thread out of work naps, first briefly, then longer, and past the
// longest nap sleeps until woken: a walk that offers a record every
// microsecond or two finds a thread awake again before its offers pile up,
// without paying for a wake-up (on a virtual machine tens of microseconds of
// the waker's time), and no thread spins while the walk has work for the
// processor it runs on.
constexpr unsigned kFirstNapMicroseconds = 50;
constexpr unsigned kNaps = 6;  // the longest is 32 times the first

}  // namespace

void serve(Ahead& a) {
  unsigned naps = 0;  // since the last work found
  for (;;) {
    if (otherWork(*a.system)) {
      naps = 0;
      continue;
    }
    std::uint64_t claimed = a.claimed.load(std::memory_order_acquire);
    const std::uint64_t queued = a.queued.load(std::memory_order_acquire);
    if (claimed < queued && takeProbeRoom(a)) {
      // Where stats are answered from the caches, offers the walk comes to
      // before a stat is made are the walk's own to probe (see
      // LookAhead::take): a thread that has fallen behind goes on past them
      // rather than keep the walk waiting for each in turn. Where they wait
      // on the disk, the walk's next one is the one to start.
      const std::uint64_t lead = a.taking.load(std::memory_order_relaxed) + kLead;
      const std::uint64_t number =
          claimed < lead && lead < queued && statsCached(a) ? lead : claimed;
      if (!a.claimed.compare_exchange_weak(claimed, number + 1, std::memory_order_acq_rel)) {
        a.probing.fetch_sub(1, std::memory_order_relaxed);
        continue;
      }
      naps = 0;
      wakeIfBehind(a);
      const std::size_t slot = number % a.depth;
      int expected = kQueued;
      if (a.jobs[slot].state.compare_exchange_strong(expected, kRunning, std::memory_order_acquire))
        answer(a, slot);
      a.probing.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    a.sleepers.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
      // A wake-up after this look is not missed: the wait returns at once
      // when the count moved.
      const std::uint32_t seen = a.wakeups.load(std::memory_order_seq_cst);
      if (a.stopping.load() || workWaiting(a)) break;
      if (naps < kNaps)
        napWhile(a.wakeups, seen, kFirstNapMicroseconds << naps++);
      else
        sleepWhile(a.wakeups, seen);
      a.wakePending.store(false, std::memory_order_relaxed);
    }
    a.sleepers.fetch_sub(1, std::memory_order_seq_cst);
    if (a.stopping.load() && !workWaiting(a)) return;
  }
}

void answer(Ahead& a, std::size_t slot, bool inTurn) {
  Job& job = a.jobs[slot];
  job.inTurn = inTurn;
  if (!inTurn) beforeProbe(*a.system, slot, offersWaiting(a));
  const auto started = std::chrono::steady_clock::now();
  probe(*a.system, slot, job);
  a.stats.fetch_add(1, std::memory_order_relaxed);
  const auto took = std::chrono::steady_clock::now() - started;
  if (took > kSlowStat) a.slowStats.fetch_add(1, std::memory_order_relaxed);
  // A running mean of the latest (one lost to another thread's is no harm).
  const std::int64_t mean = a.statNs.load(std::memory_order_relaxed);
  a.statNs.store(mean + (std::chrono::nanoseconds(took).count() - mean) / 16,
                 std::memory_order_relaxed);
  // The walk is woken only where it sleeps waiting for this answer.
  if (job.state.exchange(kDone, std::memory_order_acq_rel) == kAwaited)
    wakeSleepers(job.state, true);
}

// Wakes another thread when the offers waiting outgrow the threads awake:
// on a fast disk a few threads keep up and the rest sleep; on a slow one
// every thread waits on the disk and the offers pile up, so more join in.
void wakeIfBehind(Ahead& a) {
  const int sleeping = a.sleepers.load(std::memory_order_acquire);
  if (sleeping == 0 || !probeRoomLeft(a)) return;
  const std::uint64_t waiting =
      a.queued.load(std::memory_order_acquire) - a.claimed.load(std::memory_order_acquire);
  const std::uint64_t awake =
      a.threadCount.load(std::memory_order_acquire) - static_cast<unsigned>(sleeping);
  // Stats answered from the caches are quicker made by the walk itself than
  // a thread is woken for a few: one is woken only for many, and a napping
  // thread is mostly back before as many are waiting.
  if (waiting == 0 || waiting <= 4 * awake + (statsCached(a) ? a.depth / 2 : 0)) return;
  if (a.wakePending.exchange(true, std::memory_order_relaxed)) return;
  wakeThread(a);
}

void wakeThread(Ahead& a) {
  a.wakeups.fetch_add(1, std::memory_order_seq_cst);
  wakeSleepers(a.wakeups, false);
}

void wakeAllThreads(Ahead& a) {
  a.wakeups.fetch_add(1, std::memory_order_seq_cst);
  wakeSleepers(a.wakeups, true);
}

bool addThread(Ahead& a) {
  const unsigned count = a.threadCount.load(std::memory_order_acquire);
  if (count >= a.maxThreads) return false;
  if (!startThread(a, *a.system)) {
    a.maxThreads = count;
    return false;
  }
  a.threadCount.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

// More threads are started while the stats waiting outgrow the ones there,
// all of them busy: a fast disk keeps one or two, a slow one as many as
// are allowed.
void addThreadIfBehind(Ahead& a) {
  const unsigned count = a.threadCount.load(std::memory_order_acquire);
  if (count >= a.maxThreads || a.sleepers.load(std::memory_order_acquire) != 0) return;
  // Threads that only compute gain nothing past the processors there are,
  // less the walk's own; threads that wait on the disk do. Until a stat is
  // seen to wait, none is taken to.
  const std::uint64_t made = a.stats.load(std::memory_order_relaxed);
  const std::uint64_t slow = a.slowStats.load(std::memory_order_relaxed);
  if (made > 4096) {
    a.stats.store(made / 2, std::memory_order_relaxed);
    a.slowStats.store(slow / 2, std::memory_order_relaxed);
  }
  if (count >= std::min(a.processors - 1, kComputingThreads) && 2 * slow <= made) return;
  const std::uint64_t waiting =
      a.queued.load(std::memory_order_acquire) - a.claimed.load(std::memory_order_acquire);
  // A few more than may probe at once are left for the other work.
  if (waiting > 2 * static_cast<std::uint64_t>(count) &&
      count < a.probeLimit.load(std::memory_order_relaxed) + kSpareThreads)
    addThread(a);
}

}  // namespace look_ahead
