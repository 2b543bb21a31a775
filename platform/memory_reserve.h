// Memory held back for the moment memory runs out. Reporting a failed
// allocation as std::bad_alloc needs a little memory itself (the exception,
// the lines that say what happened); where the system gives none even for
// that, the program would end at once without a word. A failed allocation
// first gives the reserve back and is tried again; only then is
// std::bad_alloc thrown, with the reserve's room there to throw it in.
#pragma once

// Holds a reserve back, unless one is held already, and makes failed
// allocations give it back first. False when the memory for it cannot be
// had: then nothing can go on. Call at the start, and again once memory has
// been given back (so that the next failure finds a reserve too).
bool holdMemoryReserve();
