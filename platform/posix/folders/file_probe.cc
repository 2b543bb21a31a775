#include "platform/posix/folders/file_probe.h"

#include <time.h>

#include <bit>
#include <cerrno>

#include "platform/posix/folders/folder_cache_state.h"
#include "platform/posix/folders/folder_freshness.h"
#include "platform/posix/folders/folder_lookup.h"
#include "platform/posix/folders/folder_place.h"
#include "platform/posix/folders/path_resolver.h"
#include "platform/posix/folders/search_scope.h"

namespace {

// A probe that takes longer than this waited on the disk.
constexpr std::uint64_t kSlowProbeNanoseconds = 50000;

std::uint64_t nowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

ProbeResult probeNow(FolderCache& c, std::string_view dosPath);

}  // namespace

ProbeResult probeFile(FolderCache& c, std::string_view dosPath) {
  // While the disk answers at once, one probe in eight is enough to tell
  // when it stops doing so; while it keeps the walk waiting, the walk makes
  // few probes itself and each is timed.
  ProbeTiming& t = c.timing;
  if (!t.on || (!probesWaitOnTheDisk(c) && ++t.untimed % 8 != 0)) return probeNow(c, dosPath);
  const std::uint64_t started = nowNanoseconds();
  ProbeResult result = probeNow(c, dosPath);
  const bool slow = nowNanoseconds() - started > kSlowProbeNanoseconds;
  t.slowProbes = (t.slowProbes << 1) | (slow ? 1u : 0u);
  return result;
}

void timeProbes(FolderCache& c, bool on) { c.timing.on = on; }

bool probesWaitOnTheDisk(const FolderCache& c) {
  // Asked for every record: none slow, the usual answer, needs no count.
  const std::uint32_t slow = c.timing.slowProbes & 0xffffu;
  return slow != 0 && std::popcount(slow) >= 8;
}

namespace {

ProbeResult probeNow(FolderCache& c, std::string_view dosPath) {
  ProbeResult result;
  std::string name;
  if (c.search.on)
    continueSearch(c);
  else
    beginProbe(c);
  // A folder can turn out gone while it is looked in (renamed, removed,
  // mounted over), changes can be reported while the file is found, or a
  // stop can come into the probe: the path is then resolved once more.
  bool changesTaken = false, restarted = false;
  for (int moves = 0; moves < kResolveRounds;) {
    Folder* folder = nullptr;
    int error = 0;
    std::uint64_t size = 0;
    Lookup state = resolveFolderOf(c, dosPath, PathText::kDos, folder, name, error);
    if (state == Lookup::kFound) {
      state = findFile(c, *folder, name, size, error);
      if (state == Lookup::kFound && !changesTaken && c.watches.changesWaiting()) {
        changesTaken = true;
        takeReportedChanges(c);
        continue;
      }
    }
    if (state == Lookup::kMissing) {
      const Miss miss = confirmMiss(c, folder, error);
      if (miss == Miss::kMoved) {
        ++moves;
        continue;
      }
      if (miss == Miss::kUndecided) state = Lookup::kUndecided;
    }
    // Once only: a storm of continues leaves the answer as it is.
    if (!restarted && stoppedDuringProbe(c)) {
      restarted = true;
      beginProbe(c);
      continue;
    }
    result.found = state == Lookup::kFound;
    result.size = result.found ? recordableSize(size) : 0;
    result.error = state == Lookup::kUndecided ? (error != 0 ? error : EIO) : 0;
    return result;
  }
  result.error = EAGAIN;
  return result;
}

}  // namespace
