// The timing of a Disk's own probes on Windows (platform/disk.h), which the
// look-ahead asks for on one processor to tell whether threads pay off
// (windows/look_ahead.cc): made with the Disk and gone with it.
#pragma once

#include <cstdint>

class Disk;

struct ProbeTiming {
  bool timed = false;            // the walk's own probes are timed (set by the look-ahead)
  std::uint64_t probes = 0;      // probes timed lately (halved now and then)
  std::uint64_t slowProbes = 0;  // of them, the ones that waited on the disk
};

// The timing of disk's probes.
ProbeTiming& probeTimingOf(Disk& disk);
