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

struct MountTable {
  int fd = -2;  // -2 not opened yet, -1 cannot be watched
  std::uint64_t changes = 0;
  std::int64_t lastLookMs = 0;
  bool looked = false;
};

MountTable& table() {
  static MountTable* instance = new MountTable;
  return *instance;
}

}  // namespace

std::uint64_t mountChanges(std::int64_t nowMs) {
  MountTable& t = table();
  if (t.looked && nowMs - t.lastLookMs < kLookEveryMs) return t.changes;
  t.looked = true;
  t.lastLookMs = nowMs;
  if (t.fd == -2) {
    // The mark is set against the table as this descriptor last saw it: the
    // table as it is now counts as seen.
    t.fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (t.fd < 0) t.fd = -1;
    return t.changes;
  }
  if (t.fd < 0) return ++t.changes;
  pollfd watched{t.fd, POLLPRI, 0};
  int ready;
  do {
    ready = poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0 || (watched.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0) ++t.changes;
  return t.changes;
}
