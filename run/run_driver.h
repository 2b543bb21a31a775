// The run: load the settings, open and count the filebase, put up the status
// display, walk the records until the end or a key press, and end.
#pragma once

// Runs Pelko as started by argv0. Returns the exit code: 0 when the walk was
// reached, 1 when start-up failed.
int runPelko(const char* argv0);
