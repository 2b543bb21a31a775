#include "platform/posix/folders/mount_changes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Between two looks at the table a change goes unseen for at most this long:
// far below the second within which a change must be seen by the walk, and
// one look costs a system call.
constexpr std::int64_t kLookEveryMs = 10;

}  // namespace

MountTable::~MountTable() {
  if (fd_ >= 0) close(fd_);
}

std::uint64_t MountTable::changes(std::int64_t nowMs) {
  if (looked_ && nowMs - lastLookMs_ < kLookEveryMs) return changes_;
  return changesNow(nowMs);
}

std::uint64_t MountTable::changesNow(std::int64_t nowMs) {
  looked_ = true;
  lastLookMs_ = nowMs;
  if (fd_ == -2) {
    // The mark is set against the table as this descriptor last saw it: the
    // table as it is now counts as seen.
    fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fd_ = -1;
    return changes_;
  }
  if (fd_ < 0) return ++changes_;
  pollfd watched{fd_, POLLPRI, 0};
  int ready;
  do {
    ready = poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0 || (watched.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0) ++changes_;
  return changes_;
}
