// The run: load the settings, open and count the filebase, put up the status
// display, walk the records until the end or a key press, and end.
#pragma once

#include <cstdint>
#include <string>

#include "run/run_state.h"

// Runs Pelko as started by argv0. Returns the exit code: 0 when the walk ran,
// 1 when start-up failed, 2 when the walk ran but records could not be
// checked or written. Where folderListingsRead is given, it is set to how
// many folder listings the run read (for the benchmark).
int runPelko(const char* argv0, std::uint64_t* folderListingsRead = nullptr);

// Prints what the walk in run could not do on standard output, once the
// terminal is given back: one line for the records that could not be checked,
// then one for the record that could not be written (filebasePath as held in
// the settings). Returns the exit code of the run: 0 or 2.
int reportEndOfWalk(const RunState& run, const std::string& filebasePath);
