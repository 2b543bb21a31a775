// Whether the mounts this program sees may have changed: a volume mounted or
// unmounted anywhere, a bind mount made or removed. No change report tells
// of a mount over a watched folder or over a folder above it, and folders
// opened before it still name what it covers; so every folder's place is to
// be confirmed again once the mounts changed.
//
// The kernel marks the table of mounts (/proc/self/mountinfo) when it
// changes; the mark is looked at no more often than every few milliseconds.
#pragma once

#include <cstdint>

// The table of mounts as one folder cache looks at it.
class MountTable {
 public:
  MountTable() = default;
  ~MountTable();
  MountTable(const MountTable&) = delete;
  MountTable& operator=(const MountTable&) = delete;

  // A count that has grown whenever the mounts may have changed since the
  // previous look. nowMs is the caller's monotonic time in milliseconds: the
  // table is looked at again only when a few milliseconds have passed since
  // the last look. Where the table cannot be watched, every look counts as
  // a change.
  std::uint64_t changes(std::int64_t nowMs);

  // The same, the table looked at now however recently it was.
  std::uint64_t changesNow(std::int64_t nowMs);

 private:
  int fd_ = -2;  // -2 not opened yet, -1 cannot be watched
  std::uint64_t changes_ = 0;
  std::int64_t lastLookMs_ = 0;
  bool looked_ = false;
};
