// The walk's side of the look-ahead, the same on every system: offers put in
// the ring in ticket order and settled in the records' turns.
#include <algorithm>
#include <new>
#include <utility>

#include "platform/look_ahead.h"
#include "platform/look_ahead_ring.h"
#include "platform/look_ahead_system.h"

using namespace look_ahead;

namespace {

// How many times the walk looks at a probe a thread is making before it
// sleeps until the answer comes: a few microseconds in all.
constexpr int kLooksAtAProbe = 512;

// How many probes of offers the threads may make at once, once they go to
// storage that answers through one queue (see limitProbes), to begin with:
// enough to keep the walk from waiting where a request takes a few hundred
// microseconds; slower storage raises it (raiseProbeLimit).
constexpr unsigned kFirstProbeLimit = 16;

// About how long the walk takes over a record whose answer came ahead.
constexpr std::int64_t kWalkPaceNs = 25000;

// Tells the processor that this thread waits on another (and, on a shared
// core, lets the other run).
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void startFirstThread(Ahead& a) {
  prepareForThreads(*a.system);
  addThread(a);
}

// The walk comes to its record's offer before it is answered: where as many
// probes as are allowed are under way, and fewer than a probe's time covers
// at the walk's pace, a quarter more are allowed from now on, up to one for
// each thread. (Where the walk waits only after a burst of offers, as when
// the folder of the next ones was read, the probes come quickly enough.)
void raiseProbeLimit(Ahead& a) {
  const unsigned limit = a.probeLimit.load(std::memory_order_relaxed);
  const std::int64_t covered = a.statNs.load(std::memory_order_relaxed) / kWalkPaceNs;
  if (limit >= a.maxThreads || limit >= covered ||
      a.probing.load(std::memory_order_relaxed) < limit)
    return;
  a.probeLimit.store(std::min(a.maxThreads, limit + std::max(1u, limit / 4)),
                     std::memory_order_relaxed);
}

}  // namespace

namespace look_ahead {

void limitProbes(Ahead& a) {
  if (a.probesLimited) return;
  a.probesLimited = true;
  a.probeLimit.store(std::min(a.maxThreads, kFirstProbeLimit), std::memory_order_relaxed);
}

}  // namespace look_ahead

namespace {

void settle(Ahead& a, std::size_t slot) {
  settleOffer(*a.system, slot);
  a.jobs[slot].state.store(kEmpty, std::memory_order_relaxed);
  ++a.settled;
  a.taking.store(a.settled, std::memory_order_relaxed);
}

}  // namespace

LookAhead::State::~State() {
  if (!system) return;
  if (threadCount.load(std::memory_order_acquire) != 0) {
    stopping = true;
    wakeAllThreads(*this);
    endThreads(*system);
  }
  // What is left is the walk's own: offers not taken back, and the system's
  // other work.
  while (settled < offered) settle(*this, settled % depth);
  endSystem(system);
}

LookAhead::LookAhead(Disk& disk, unsigned threads, unsigned depth) {
  if (threads == 0 || depth == 0) return;
  auto state = std::make_unique<State>();
  State& a = *state;
  // Without the memory for it, the walk probes each record itself.
  try {
    a.jobs = std::make_unique<Job[]>(depth);
  } catch (const std::bad_alloc&) {
    return;
  }
  a.depth = depth;
  a.maxThreads = threads;
  a.probeLimit.store(threads, std::memory_order_relaxed);
  a.processors = processorsAllowed();
  a.system = makeSystem(a, disk);
  if (!a.system) return;
  state_ = std::move(state);
  // With one processor the first thread waits until the disk keeps probes
  // waiting (see room): a program of one thread pays less for each
  // descriptor it uses.
  if (a.processors > 1) startFirstThread(a);
}

LookAhead::~LookAhead() = default;

bool LookAhead::room() {
  if (!state_) return false;
  State& a = *state_;
  // With no thread to be had, the walk probes each record itself.
  if (a.maxThreads == 0 || a.offered - a.settled >= a.depth) return false;
  if (a.processors > 1) return true;
  // With one processor the threads only pay off while the disk keeps the
  // walk waiting; a probe answered from the caches is quicker made in turn.
  if (!probesWaitOnTheDisk(*a.system)) return false;
  if (a.threadCount.load(std::memory_order_acquire) == 0) startFirstThread(a);
  return a.threadCount.load(std::memory_order_acquire) != 0;
}

bool LookAhead::offer(std::uint64_t ticket, std::string_view dosPath) {
  if (!room()) return false;
  State& a = *state_;
  a.used = true;
  takeInOtherWork(*a.system);
  // With one processor every 32nd record is left to the walk, whose own
  // probe tells whether the disk still keeps it waiting.
  if (a.processors == 1 && ticket % 32 == 0) return true;
  const std::size_t slot = a.offered % a.depth;
  const Offered offered = prepareOffer(a, *a.system, slot, ticket, dosPath);
  if (offered == Offered::kHeldBack) return false;
  Job& job = a.jobs[slot];
  job.ticket = ticket;
  job.found = false;
  ++a.offered;
  if (offered == Offered::kInTurn) {
    job.state.store(kDone, std::memory_order_relaxed);
    return true;
  }
  job.state.store(kQueued, std::memory_order_release);
  a.queued.store(a.offered, std::memory_order_release);
  wakeIfBehind(a);
  addThreadIfBehind(a);
  return true;
}

bool LookAhead::prepare(std::uint64_t ticket, std::string_view dosPath) {
  // A folder asked for takes no room among the offers: it is asked for
  // while the threads are there, however many offers wait.
  if (!state_ || state_->threadCount.load(std::memory_order_acquire) == 0) return true;
  State& a = *state_;
  a.used = true;
  takeInOtherWork(*a.system);
  return prepareFolder(a, *a.system, ticket, dosPath);
}

std::size_t LookAhead::recordsToLookAt() const { return state_ ? state_->recordsToLookAt : 0; }

void LookAhead::awaitFolderFor(std::uint64_t ticket) {
  if (state_ && state_->threadCount.load(std::memory_order_acquire) != 0)
    awaitOtherWorkFor(*state_->system, ticket);
}

bool LookAhead::take(std::uint64_t ticket, std::uint64_t& size) {
  if (!state_ || !state_->used) return false;
  State& a = *state_;
  beginTurn(*a.system, ticket);
  awaitOtherWorkFor(*a.system, ticket);
  while (a.settled < a.offered) {
    const std::size_t slot = a.settled % a.depth;
    Job& job = a.jobs[slot];
    if (job.ticket > ticket) return false;  // this record was never offered
    const bool mine = job.ticket == ticket;
    int state = job.state.load(std::memory_order_acquire);
    if (mine && state != kDone) raiseProbeLimit(a);
    if (state == kQueued) {
      // No thread has it yet: the walk makes the probe itself.
      if (job.state.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) {
        if (mine)
          answer(a, slot, true);
        else
          job.state.store(kDone, std::memory_order_release);
      }
    }
    // A thread is making the probe: a stat takes a microsecond or two, so the
    // walk looks again a few times; past that (the thread waits on the disk,
    // or for a processor) it sleeps until it is answered, and says so, so
    // that a thread wakes it only then.
    state = job.state.load(std::memory_order_acquire);
    for (int look = 0; look < kLooksAtAProbe && state == kRunning; ++look) {
      relax();
      state = job.state.load(std::memory_order_acquire);
    }
    for (; state == kRunning || state == kAwaited;
         state = job.state.load(std::memory_order_acquire)) {
      if (state == kRunning &&
          !job.state.compare_exchange_weak(state, kAwaited, std::memory_order_acquire))
        continue;
      sleepWhile(job.state, kAwaited);
    }
    bool holds = false;
    if (mine && job.found) {
      holds = answerHolds(*a.system, slot, job);
      size = job.size;
    } else if (mine) {
      askForTurn(a, *a.system, slot);
    }
    settle(a, slot);
    if (mine) return holds;
  }
  return false;
}
