#include "platform/file_probe.h"

#include <time.h>

#include <bit>
#include <cerrno>

#include "platform/folder_freshness.h"
#include "platform/folder_lookup.h"
#include "platform/folder_watch.h"
#include "platform/path_resolver.h"

namespace {

// A probe that takes longer than this waited on the disk.
constexpr std::uint64_t kSlowProbeNanoseconds = 50000;

// One bit for each of the latest timed probes, newest lowest: set when it
// was slow.
std::uint32_t slowProbes = 0;
bool timingProbes = false;

std::uint64_t nowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

ProbeResult probeNow(std::string_view dosPath);

}  // namespace

ProbeResult probeFile(std::string_view dosPath) {
  // While the disk answers at once, one probe in eight is enough to tell
  // when it stops doing so; while it keeps the walk waiting, the walk makes
  // few probes itself and each is timed.
  static unsigned untimed = 0;
  if (!timingProbes || (!probesWaitOnTheDisk() && ++untimed % 8 != 0)) return probeNow(dosPath);
  const std::uint64_t started = nowNanoseconds();
  ProbeResult result = probeNow(dosPath);
  const bool slow = nowNanoseconds() - started > kSlowProbeNanoseconds;
  slowProbes = (slowProbes << 1) | (slow ? 1u : 0u);
  return result;
}

void timeProbes(bool on) { timingProbes = on; }

bool probesWaitOnTheDisk() { return std::popcount(slowProbes & 0xffffu) >= 8; }

namespace {

ProbeResult probeNow(std::string_view dosPath) {
  ProbeResult result;
  std::string name;
  takeReportedChanges();
  // A folder can turn out gone while it is looked in (renamed, removed),
  // or changes can be reported while the file is found: the path is then
  // resolved once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Folder* folder = nullptr;
    int error = 0;
    Lookup state = resolveFolderOf(dosPath, PathText::kDos, folder, name, error);
    if (state == Lookup::kFound) {
      std::uint64_t size = 0;
      state = findFile(*folder, name, size, error);
      if (state == Lookup::kMissing && !folderAlive(*folder)) continue;
      if (state == Lookup::kFound && attempt == 0 && folderChangesWaiting()) {
        takeReportedChanges();
        continue;
      }
      result.size = recordableSize(size);
    }
    result.found = state == Lookup::kFound;
    result.error = state == Lookup::kUndecided ? (error != 0 ? error : EIO) : 0;
    return result;
  }
  return result;
}

}  // namespace

Lookup resolveForOpen(std::string_view path, PathText text, int& folderFd, std::string& entry,
                      int& error) {
  std::string name;
  takeReportedChanges();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Folder* folder = nullptr;
    Lookup state = resolveFolderOf(path, text, folder, name, error);
    if (state != Lookup::kFound) return state;
    state = findEntry(*folder, name, entry, folderFd, error);
    if (state == Lookup::kMissing && !folderAlive(*folder)) continue;
    return state;
  }
  return Lookup::kMissing;
}
