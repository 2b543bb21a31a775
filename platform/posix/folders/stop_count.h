// How many times the program has been stopped and continued so far: by
// SIGSTOP, by Ctrl-Z, or for touching the terminal from the background.
//
// A stopped program runs nothing, so anything may have changed on the disk
// meanwhile without any change report being taken in; whatever it learnt of
// the disk before the stop is to be asked again. A stop is seen when the
// program is continued (SIGCONT), before it runs on.
#pragma once

#include <cstdint>

// The number of continues seen so far. The first call starts counting them;
// stops before it are not counted (nothing was known of the disk then).
std::uint32_t stopCount();
