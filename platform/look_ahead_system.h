// What each system supplies to the look-ahead (look_ahead_ring.h,
// look_ahead_state.h): the part of an offer that says what to probe, the
// probe made on a thread, whether an answer still holds in the record's
// turn, and the threads themselves. On POSIX systems the folder of an offer
// is resolved through the folder cache and its file stat'ed from a
// descriptor held open (posix/); on Windows no probe is made ahead yet
// (windows/look_ahead.cc). Every function but beforeProbe, probe,
// otherWorkWaiting and otherWork runs on the walk's thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/look_ahead_state.h"

class Disk;

namespace look_ahead {

// The system's part of the look-ahead a for the walk on disk, its ring made
// (a.depth offers), or nullptr when the system makes no probes ahead.
System* makeSystem(Ahead& a, Disk& disk);

// Waits for the threads, which are told to stop and woken, to end.
void endThreads(System& system);

// Gives back what the system's other work holds and frees its part, once
// every offer is settled.
void endSystem(System* system);

// The processors this program may run on.
unsigned processorsAllowed();

// True when most of the latest probes the walk made itself waited on the
// disk.
bool probesWaitOnTheDisk(System& system);

// Readies the process for threads, before the first is started.
void prepareForThreads(System& system);

// Starts one thread that runs serve(a), every signal blocked in it. False
// when the system gives none.
bool startThread(Ahead& a, System& system);

// What an offer comes to.
enum class Offered {
  kHeldBack,    // its folder is being read ahead: to be offered again later
  kInTurn,      // nothing is probed early: the walk probes it in its turn
  kToBeProbed,  // queued for a thread
};

// Fills the system's part of the offer in slot for the record numbered
// ticket, at dosPath.
Offered prepareOffer(Ahead& a, System& system, std::size_t slot, std::uint64_t ticket,
                     std::string_view dosPath);

// What a thread does first with the offer in slot, outside the time its
// probe is taken to wait on the disk; othersWaiting: other offers wait for a
// thread.
void beforeProbe(System& system, std::size_t slot, bool othersWaiting);

// The probe of the offer in slot, on a thread (or by the walk, in the
// record's turn): sets job.found and job.size.
void probe(System& system, std::size_t slot, Job& job);

// In the record's turn, once the offer in slot is answered and found: true
// when nothing that could change the answer can have happened since.
bool answerHolds(System& system, std::size_t slot, const Job& job);

// As the turn of the record numbered ticket begins: what earlier turns
// asked of the threads and did not use is given up.
void beginTurn(System& system, std::uint64_t ticket);

// In the record's turn, when its offer in slot found no file and the walk
// is to probe the record itself: what that probe will ask of the disk
// anyway may be asked of the threads now, all at once (see
// posix/look_ahead_turn.h; nothing on Windows).
void askForTurn(Ahead& a, System& system, std::size_t slot);

// Gives back what the offer in slot holds.
void settleOffer(System& system, std::size_t slot);

// The system's other work for the threads (folders read ahead): whether any
// is waiting, and doing one piece of it (false when there was none).
bool otherWorkWaiting(const System& system);
bool otherWork(System& system);

// Takes in what the threads did of the other work; with ticket, first waits
// for what the record numbered ticket waits for.
void takeInOtherWork(System& system);
void awaitOtherWorkFor(System& system, std::uint64_t ticket);

// LookAhead::prepare on this system.
bool prepareFolder(Ahead& a, System& system, std::uint64_t ticket, std::string_view dosPath);

// Sleeps while value holds expected, until woken by wakeSleepers (or
// spuriously): the system's own wait on an address, since the C++ library's
// atomic wait misses wake-ups where it has none (MinGW's checks the value
// before it takes the lock it waits under). Any thread.
void sleepWhile(const std::atomic<int>& value, int expected);
void sleepWhile(const std::atomic<std::uint32_t>& value, std::uint32_t expected);
// The same for at most about microseconds.
void napWhile(const std::atomic<std::uint32_t>& value, std::uint32_t expected,
              unsigned microseconds);
void wakeSleepers(std::atomic<int>& value, bool all);
void wakeSleepers(std::atomic<std::uint32_t>& value, bool all);

}  // namespace look_ahead
