// Every variable of the program that lives for the whole process, in one
// place. Each is what a signal handler (or the console's handler on
// Windows) reads or writes, which reaches no object the run owns, or what
// stands for something the process has only one of: its standard input,
// its terminal's screen, its memory. Each says who writes it and why it
// belongs to the process. Everything else the run knows lives in objects it
// makes and passes down (the Disk and its folder cache, the filebase, the
// run's state). Each is defined in the file that uses it.
//
// Not state: values worked out once and never changed after (Wine's path
// function in windows/entry_search.cc, whether stop_count.cc's SIGCONT
// handler could be installed, on the first count).
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>

// The reserve of memory given back when an allocation fails
// (memory_reserve.h), or nullptr once given back. Written by
// holdMemoryReserve on the walk's thread and by the new-handler on
// whichever thread an allocation failed on (a look-ahead thread reading a
// folder included), hence atomic. The process's: the new-handler is.
extern std::atomic<void*> memoryReserve;

// The screen's console (screen_console.h): the cells the status display
// draws and the screen output shows. Drawn into on the walk's thread only.
// The process's: it stands for the one screen of the terminal.
struct Console;
extern Console theScreenConsole;

// What the status display's lines drew on that console
// (screen/status_screen.cc), so that a line's next write clears what its
// last one drew. Written by the status display's calls, on the walk's
// thread. The process's, as the console it follows is.
// Made on the first use, never ended.
struct StatusLines;
extern StatusLines* statusLinesDrawn;

// The keyboard (keyboard.h): a byte read ahead from standard input, and
// whether its end was seen (on Windows also what standard input is). Written
// on the walk's thread. The process's: it stands for its standard input.
struct Keyboard;
extern Keyboard keyboardState;

// The screen output (screen_output.h): what was last sent to the terminal
// (the console on Windows) and where. Written on the walk's thread, and on
// POSIX systems its resized flag by the SIGWINCH handler: hence the
// process's.
struct ScreenOutput;
extern ScreenOutput screenOutputState;

#ifdef _WIN32
// The console the run borrows (windows/terminal.cc): its input mode, colours
// and cursor, given back at the end, under its lock, also by the console's
// handler for Ctrl-C, Ctrl-Break and a closing window, on the system's
// thread for it. Made on the first use and never ended: the handler may run
// while the program ends.
struct ConsoleState;
extern ConsoleState* consoleState;
#else
// The terminal (posix/terminal.cc): its saved and key modes, where the
// screen is drawn, whether it is the run's now, the handlers' own stack.
// Written on the walk's thread and read and written by the handlers of the
// stop, continue, terminal and fatal signals: hence the process's.
struct TerminalState;
extern TerminalState terminalState;

// Set to 1 by the SIGURG handler (folders/folder_watch.cc) when the kernel's
// queue of folder changes has something new, on the thread that made the
// watches (the walk's); cleared by the walk when it reads the queue. The
// process's: the handler knows no folder cache. Every cache's queue
// signals into it, which costs another cache at most one read of its queue
// that finds nothing.
extern volatile sig_atomic_t folderChangesSignalled;

// How many times the program was continued after a stop: counted by the
// SIGCONT handler (folders/stop_count.cc), on whichever thread takes the
// signal (the walk's: every other thread blocks all signals). The
// process's: a stop stops the whole process, and the handler knows no
// object.
extern std::atomic<std::uint32_t> continuesSeen;

// Buffers reused by every reading of a folder's names and every lookup in
// them (folders/folder_listing.cc), so that reading a folder again does not
// allocate; they hold nothing from one call to the next. Used on the walk's
// thread only. The process's, so that the disks of one process share one
// set (tests and benchmarks make many). Made on the first use, never ended.
struct ListingScratch;
extern ListingScratch* listingScratch;
#endif
