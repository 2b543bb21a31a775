// The screen output: sends the console's changes to the terminal in batches.
//
// The terminal is chosen once: standard output when it is a terminal, else
// /dev/tty, else none, and the screen lives in memory only; a terminal whose
// TERM is unset, empty or "dumb" takes no escape sequences, so it gets no
// display either. Glyphs go out as UTF-8 where the locale's character set
// is UTF-8, else as ASCII with the terminal's line-drawing set. Nothing is ever
// written into a redirected standard output. Changes go out at most every
// ~50 ms and at the end, so drawing never holds up the walk. The terminal is
// opened anew, so its writes can be made not to block without touching the
// description standard output shares with the shell; what a slow terminal
// does not take goes out with a later batch. In the background nothing is
// drawn. A terminal that fails a write (gone, hung up) is given up; the walk
// goes on undrawn.
#pragma once

// Decides where the screen is drawn: standard output when it is a terminal,
// else /dev/tty when it opens, else memory only (and memory only for a TERM
// that is unset, empty or "dumb"), and how its glyphs go out. Call once
// before drawing.
void openScreen();

// Cheap; called once per record. Sends pending screen changes when the last
// send is ~50 ms old.
void screenTick();

// Sends everything still pending and resets the terminal's colours. The
// screen stays as drawn, the terminal's cursor on the console's cursor.
void closeScreen();
