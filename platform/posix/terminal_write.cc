/*
 * Sends a buffer with repeated write calls, polling only when the descriptor would block; it keeps
 * no state between calls.
 */
#include "platform/posix/terminal_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

TerminalWrite writeToTerminal(int fd, const char* data, std::size_t size, std::size_t& written,
                              int waitMilliseconds) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put > 0) {
      data += put;
      size -= static_cast<std::size_t>(put);
      written += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitMilliseconds <= 0) return TerminalWrite::kStalled;
      pollfd out{fd, POLLOUT, 0};
      const int ready = poll(&out, 1, waitMilliseconds);
      if (ready > 0 && !(out.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
      // A poll that times out or is interrupted counts as a stall.
      return ready > 0 ? TerminalWrite::kFailed : TerminalWrite::kStalled;
    }
    // A write returning 0 also ends here, so the loop cannot spin.
    return TerminalWrite::kFailed;
  }
  return TerminalWrite::kDone;
}
