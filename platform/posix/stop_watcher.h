// The watcher of a stopped program.
//
// A stopped process runs no handler, so an ending signal sent to it (kill
// -INT %1, or kill -TERM with its pid, where nobody sends SIGCONT) would wait
// for a continue that may never come. Before stopping, the program starts a
// small watcher process: every 150 ms it reads the program's
// /proc/<pid>/status, and when the program is stopped with an ending signal
// pending, it continues it, so that the handler runs and the signal ends it.
// It exits when it has done so, when the program runs again, or when the
// program is gone; the program kills and reaps it when it is continued.
//
// The watcher is made with a bare clone system call (not fork, whose atfork
// work takes locks the interrupted program may hold), ignores every signal,
// closes every inherited descriptor and calls only functions safe in a
// signal handler, most of them bare system calls.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Starts the watcher for this program, which is about to stop; endingSignals
// has bit n-1 set for each signal n that is to end the program. Safe in a
// signal handler. The watcher's pid, or -1 when none could be started.
pid_t startStopWatcher(std::uint64_t endingSignals);

// Ends and reaps the watcher (nothing for -1). Safe in a signal handler.
void endStopWatcher(pid_t watcher);
