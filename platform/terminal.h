// The terminal the run borrows: the keyboard's mode on standard input and the
// screen's colours and cursor, given back on every way out.
//
// When a fatal signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends the program, the
// handler puts the terminal mode back, resets the colours and shows the cursor
// on the screen's output, then lets the signal end the program as it would have.
#pragma once

// Puts standard input, when it is a terminal, into key mode: no echo,
// non-canonical, signals left on. Safe to call twice.
void enterKeyMode();

// Restores standard input's terminal mode and discards any unread rest of a
// key, so nothing spills into the shell. Safe to call twice.
void leaveKeyMode();

// The descriptor the screen is drawn on (-1 for none). On a fatal signal the
// colours are reset and the cursor is shown there.
void setScreenRestoreOutput(int fd);

// Installs the fatal-signal handlers, and a stop handler: on Ctrl-Z
// (SIGTSTP) the terminal is given back as at the end before the program
// stops, and taken again (key mode, a full redraw) when it is continued.
// Safe to call twice.
void installTerminalRestore();

// True once after the program was continued from a stop: the screen must be
// drawn anew, whatever the terminal showed meanwhile.
bool takeRedrawRequest();
