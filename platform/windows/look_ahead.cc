// The look-ahead's part on Windows: no probe is made ahead yet, so a
// look-ahead has no state, never room for an offer and no answer: the walk
// probes each record itself. Probes on threads (the system's find-first on
// each offered path) would fill in these functions.
#include <thread>

#include "platform/look_ahead_system.h"

namespace look_ahead {

struct System {};

System* makeSystem(Ahead&, Disk&) { return nullptr; }

void endThreads(System&) {}

void endSystem(System* system) { delete system; }

unsigned processorsAllowed() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}

bool probesWaitOnTheDisk(System&) { return false; }

void prepareForThreads(System&) {}

bool startThread(Ahead&, System&) { return false; }

Offered prepareOffer(Ahead&, System&, std::size_t, std::uint64_t, std::string_view) {
  return Offered::kInTurn;
}

void beforeProbe(System&, std::size_t, bool) {}

void probe(System&, std::size_t, Job& job) {
  job.found = false;
  job.size = 0;
}

bool answerHolds(System&, std::size_t, const Job&) { return false; }

void settleOffer(System&, std::size_t) {}

bool otherWorkWaiting(const System&) { return false; }

bool otherWork(System&) { return false; }

void takeInOtherWork(System&) {}

void awaitOtherWorkFor(System&, std::uint64_t) {}

void prepareFolder(Ahead&, System&, std::uint64_t, std::string_view) {}

}  // namespace look_ahead
