// Writing to the terminal the screen is drawn on. Its descriptor is opened
// not to block where it can be, so a slow terminal takes what it can and the
// caller decides whether to wait for the rest or to send it later.
#pragma once

#include <cstddef>

enum class TerminalWrite {
  kDone,     // every byte went out
  kStalled,  // the terminal takes no more for now; the rest may go later
  kFailed,   // the terminal refused the bytes for good (an error, a hang-up)
};

// Writes size bytes of data to fd, retrying on EINTR; written grows by the
// bytes that went out. When the terminal takes no more for now (EAGAIN), it
// waits up to waitMilliseconds for the terminal to take more, each time it
// stalls, and gives kStalled when it does not (at once for 0). Safe in a
// signal handler.
TerminalWrite writeToTerminal(int fd, const char* data, std::size_t size, std::size_t& written,
                              int waitMilliseconds);
