// The keyboard, read through standard input as DOS reads it.
//
// On a terminal a key waits when a byte is ready to read. On a file or pipe a
// key waits when a byte can still be read; at the end of the input (an empty
// file, /dev/null, a closed pipe) no key ever waits.
#pragma once

// Is a character waiting? Never blocks.
bool keyWaiting();

// Reads one character without echo, waiting if needed. Returns -1 at the end
// of the input.
int readKey();
