// What a look-ahead holds, shared by the ring every system uses
// (look_ahead_ring.h) and by each system's part (look_ahead_system.h): the
// ring's offers and the counts its threads and the walk share. Not for use
// outside the look-ahead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/look_ahead.h"

namespace look_ahead {

enum JobState : int {
  kEmpty,    // free for an offer
  kQueued,   // waiting for a thread
  kRunning,  // a thread (or the walk) is making the probe
  kDone,     // answered, or nothing to probe early
  kAwaited,  // a thread is making the probe, and the walk sleeps until it is answered
};

// One offer in the ring. The walk's thread fills it and reads the answer; a
// thread writes found and size (and the system's part of the offer, see
// look_ahead_system.h) between taking it (kQueued to kRunning) and giving
// it back (kDone), and wakes the walk only where it waits for it (kAwaited).
struct Job {
  std::atomic<int> state{kEmpty};
  std::uint64_t ticket = 0;
  bool found = false;
  std::uint64_t size = 0;
  bool inTurn = false;  // the walk made the probe itself, in the record's turn
};

struct System;  // the system's part of a look-ahead (look_ahead_system.h)

}  // namespace look_ahead

// One look-ahead's state, from its start to its end.
struct LookAhead::State {
  ~State();

  std::unique_ptr<look_ahead::Job[]> jobs;  // a ring of depth jobs, by offer number
  std::size_t depth = 0;
  look_ahead::System* system = nullptr;  // ended with the state, after the threads
  unsigned maxThreads = 0;  // lowered to the threads there are when the system gives no more
  std::atomic<unsigned> threadCount{0};
  // The probes of offers the threads make at once, and at most how many:
  // raised by the walk only when it comes to an offer not answered yet
  // while that many are under way (see LookAhead::take). Past a few dozen
  // at once the requests to one FUSE file system wait for each other on its
  // queue in the kernel, each one longer, so no more are made than the walk
  // needs.
  std::atomic<unsigned> probing{0};
  std::atomic<unsigned> probeLimit{0};
  bool probesLimited = false;           // the walk's: see look_ahead::limitProbes
  std::atomic<std::int64_t> statNs{0};  // how long the latest probes took, about
  // Stats made, and how many of them waited on the disk, lately (halved now
  // and then by the walk).
  std::atomic<std::uint64_t> stats{0};
  std::atomic<std::uint64_t> slowStats{0};
  std::atomic<std::uint64_t> queued{0};   // offers [0, queued) may be taken by a thread
  std::atomic<std::uint64_t> claimed{0};  // offers [0, claimed) were looked at by a thread
  std::atomic<std::uint64_t> taking{0};  // the offer the walk takes next (settled, for the threads)
  std::atomic<bool> stopping{false};     // set once, as the look-ahead ends: the threads quit
  std::atomic<int> sleepers{0};          // threads waiting for offers, napping or asleep
  // Bumped to wake sleeping threads: they sleep on it (a futex), so the walk
  // never waits for a lock to wake one.
  std::atomic<std::uint32_t> wakeups{0};
  // Set by the wake-up of a thread for offers waiting (wakeIfBehind), cleared
  // by the next thread to wake: one such wake-up is under way at a time.
  std::atomic<bool> wakePending{false};
  // The walk's side.
  unsigned processors = 1;    // the processors this program may run on
  std::uint64_t offered = 0;  // offers made
  std::uint64_t settled = 0;  // offers taken back
  // Set by the first offer, or the first folder asked for ahead: until then
  // there is nothing to take back (with one processor, on a disk that
  // answers at once, never).
  bool used = false;
  // Set by the system: how many records past those read ahead the walk is
  // to look at for the folders to come (see LookAhead::recordsToLookAt).
  std::size_t recordsToLookAt = 0;
};

namespace look_ahead {

using Ahead = LookAhead::State;

}  // namespace look_ahead
