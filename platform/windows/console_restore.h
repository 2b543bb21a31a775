// What the console is given back on every way out, and the one lock its
// output is written under, so a Ctrl-C that gives it back never lands in the
// middle of a screen being written.
#pragma once

#include <windows.h>

// The console the screen is drawn on, with its colours and cursor as they
// were before the run drew anything. Given back at the end and on Ctrl-C,
// Ctrl-Break or the console's window closing.
void setConsoleToRestore(HANDLE output, WORD attribute, const CONSOLE_CURSOR_INFO& cursor);

// Taken around every write to the console. False, and nothing taken, once
// the console was given back for the program's end: nothing more is drawn.
bool beginConsoleWrite();
void endConsoleWrite();
