// What a Disk keeps on Windows (disk.h): the system keeps what it knows of
// its folders itself, so a Disk keeps only the timing of its own probes,
// which the look-ahead asks for on one processor (windows/look_ahead.cc).
// Not for use outside the Windows disk and look-ahead.
#pragma once

#include <cstdint>

#include "platform/disk.h"

struct Disk::State {
  bool timed = false;            // the walk's own probes are timed (set by the look-ahead)
  std::uint64_t probes = 0;      // probes timed lately (halved now and then)
  std::uint64_t slowProbes = 0;  // of them, the ones that waited on the disk
};

// A probe slower than this waited on the disk rather than on the processor.
constexpr std::int64_t kSlowProbeUs = 50;
