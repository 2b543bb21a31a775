// The folders a record's turn will read again, asked of the look-ahead's
// threads all at once as the turn begins (POSIX systems).
//
// On storage where nothing tells of a folder's changes (FUSE, network
// filesystems), a miss counts only once the folder was read again in the
// record's own turn, and a search for the moved file reads each search
// folder again too: round trips one after another on the walk's thread.
// When a record's offer found no file, its turn asks the threads at once
// for the listings of its own folder and of the search folders the searches
// so far met, in the order its probes read them; the probes, made as ever on
// the walk's thread in the same order, take each listing in where they would
// read the folder (folder_reading.h's ListingsAsked), waiting for it when it
// is still being read. Each listing is read from the disk after the turn
// began, so it proves what a listing read at that point of the probe
// proves; one read before a stop or a change of the mounts is not taken,
// and what a turn asked for and did not take is given up when the next
// turn begins. The walk's answers are those it makes without the threads.
#pragma once

#include "platform/look_ahead_state.h"

namespace look_ahead {

// Lets the walk's probes take in the listings asked for (at the system's
// start), or no longer (at its end, every thread ended: what is still asked
// for is given back).
void startTurnAsks(Ahead& a, System& system);
void endTurnAsks(System& system);

}  // namespace look_ahead
