// The terminal the run borrows: the keyboard's mode on standard input and the
// screen's colours and cursor, given back on every way out.
//
// When a signal whose default ends the program arrives (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM, SIGABRT, the real-time signals
// and the rest, and the faults SIGSEGV, SIGBUS, SIGFPE, SIGILL), the handler
// puts the terminal mode back, resets the colours and shows the cursor on the
// screen's output, then lets the signal end the program as it would have, core
// dump and all. A signal ignored or handled by whoever started the program is
// left as it was.
//
// Job control: on Ctrl-Z (and on a stop for touching the terminal from the
// background) the terminal is given back before the program stops. A stopped
// program that is sent an ending signal is continued so that the signal ends
// it. The terminal is taken again only while the program is in the terminal's
// foreground group; in the background it is never touched, whether the
// program was sent there or started there, and a terminal it never drew on
// is not restored either.
#pragma once

// Puts standard input, when it is a terminal, into key mode: no echo,
// non-canonical, no flow control (Ctrl-S and Ctrl-Q are keys), signals left
// on. In the background (started with &) the terminal is not touched: key
// mode is taken once the program is in the foreground. Safe to call twice.
void enterKeyMode();

// Restores standard input's terminal mode and discards any unread rest of a
// key, so nothing spills into the shell. Safe to call twice.
void leaveKeyMode();

// Gives the terminal back as a fatal signal does (mode, colours, cursor),
// even from the background, waiting a bounded time for the terminal.
void giveTerminalBack();

// The descriptor the screen is drawn on (-1 for none), and whether it is
// drawn with the line-drawing set. On a fatal signal the colours are reset,
// the cursor is shown and the ASCII set selected there.
void setScreenRestoreOutput(int fd, bool lineDrawing);

// Installs the fatal-signal handlers, and the stop handlers: on a stop
// (SIGTSTP, SIGTTIN, SIGTTOU) the terminal is given back as at the end before
// the program stops, and taken again (key mode, a full redraw) when it is
// continued in the foreground. Safe to call twice.
void installTerminalRestore();

// True when the program may use the terminal now: it is in the terminal's
// foreground group, or the terminal is not the controlling one. On coming back
// to the foreground (fg of a job that ran on in the background) key mode is
// taken again and a redraw asked for.
bool terminalInOurHands();

// Cheap; called once per record. In the background, looks every ~50 ms
// whether the program has come to the foreground (fg), and if so takes the
// terminal as terminalInOurHands does.
void lookForTheForeground();

// True once after the program was continued from a stop or came back to the
// foreground: the screen must be drawn anew, whatever the terminal showed
// meanwhile.
bool takeRedrawRequest();
