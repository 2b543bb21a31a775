// On Windows the walk probes each record itself: the system's find-first is
// one call per file, with no folder descriptors to share among threads.
#include "platform/look_ahead.h"

void startLookAhead(Disk&, unsigned, unsigned) {}

void stopLookAhead() {}

bool lookAheadRoom() { return false; }

bool lookAheadOffer(std::uint64_t, std::string_view) { return true; }

void lookAheadPrepare(std::uint64_t, std::string_view) {}

void awaitFolderFor(std::uint64_t) {}

bool lookAheadTake(std::uint64_t, std::uint64_t&) { return false; }
