// Every variable of the program that lives for the whole process, in one
// place: what a signal handler writes (a handler reaches no object the run
// owns), and what stands for the process's own terminal and memory.
// Everything else the run knows lives in objects it makes and passes down.
// Each says who writes it and why it cannot belong to an object.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>

#ifndef _WIN32
// Set to 1 by the SIGURG handler (folder_watch.cc) when the kernel's queue of
// folder changes has something new, on the thread that made the watches (the
// walk's); cleared by the walk when it reads the queue. Process-wide: the
// handler knows no folder cache. Every cache's queue signals into it, which
// costs a cache at most one needless read of its queue.
extern volatile sig_atomic_t folderChangesSignalled;

// How many times the program was continued after a stop: counted by the
// SIGCONT handler (stop_count.cc), on whichever thread takes the signal (the
// walk's: every other thread blocks all signals). Process-wide: a stop
// stops the whole process, and the handler knows no object.
extern std::atomic<std::uint32_t> continuesSeen;
#endif
