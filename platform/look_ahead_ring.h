// The look-ahead's inside that every system shares: the ring of offers in
// ticket order, the threads that take them, and the walk's side that settles
// them in the records' turns (look_ahead_ring.cc, look_ahead_threads.cc).
// What an offer holds, how a thread probes it and whether its answer still
// holds in the record's turn are the system's (look_ahead_system.h). Not for
// use outside the look-ahead.
#pragma once

#include <cstddef>

#include "platform/look_ahead_state.h"

namespace look_ahead {

// Makes the probe of the offer in slot (its number in the ring) and marks it
// answered; inTurn: the walk makes it itself, in the record's turn.
void answer(Ahead& a, std::size_t slot, bool inTurn = false);

// True while offers wait for a thread.
inline bool offersWaiting(const Ahead& a) {
  return a.claimed.load(std::memory_order_acquire) < a.queued.load(std::memory_order_acquire);
}

// The threads' own loop: offers, and the system's other work, until the
// look-ahead ends.
void serve(Ahead& a);

// Wakes a sleeping thread when the probes waiting outgrow the threads awake.
void wakeIfBehind(Ahead& a);

// Wakes one sleeping thread, or all of them.
void wakeThread(Ahead& a);
void wakeAllThreads(Ahead& a);

// Starts one more thread. False when the system gives none (a limit on
// processes, threads or memory): none is asked for again, and the walk goes
// on with the threads there are.
bool addThread(Ahead& a);

// Offers go to storage whose requests wait in one queue (FUSE, a network
// file system), where many at once only make each wait longer: from now on
// only as many are probed at once as the walk needs (see
// State::probeLimit).
void limitProbes(Ahead& a);

// Starts another thread while the threads there are all busy and behind,
// past a few only while the probes wait on the disk.
void addThreadIfBehind(Ahead& a);

}  // namespace look_ahead
