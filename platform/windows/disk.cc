// On Windows the system keeps what it knows of its folders: each probe asks
// the system anew (file_probe.cc), timed only while the look-ahead asks
// (disk_timing.h).
#include "platform/disk.h"

#include <chrono>

#include "platform/windows/disk_timing.h"
#include "platform/windows/file_probe.h"

namespace {

// A probe slower than this waited on the disk rather than on the processor.
constexpr std::chrono::microseconds kSlowProbe{50};

}  // namespace

struct Disk::State {
  ProbeTiming timing;
};

ProbeTiming& probeTimingOf(Disk& disk) { return disk.state().timing; }

Disk::Disk(const std::string&) : state_(std::make_unique<State>()) {}

Disk::~Disk() = default;

ProbeResult Disk::probeFile(std::string_view dosPath) {
  ProbeTiming& timing = state_->timing;
  if (!timing.timed) return probeWithTheSystem(dosPath);
  const auto started = std::chrono::steady_clock::now();
  ProbeResult result = probeWithTheSystem(dosPath);
  if (std::chrono::steady_clock::now() - started > kSlowProbe) ++timing.slowProbes;
  if (++timing.probes > 4096) {
    timing.probes /= 2;
    timing.slowProbes /= 2;
  }
  return result;
}

bool Disk::answerFoundAhead(std::uint32_t, std::uint64_t&) { return false; }

void Disk::beginSearch() {}

bool Disk::endSearch() { return true; }

std::size_t Disk::firstToProbe(const std::vector<std::string>&, std::size_t from,
                               std::string_view) {
  return from;
}

void Disk::forgetFolders() {}

void Disk::endFolderWatches() {}

std::uint64_t Disk::folderListingsRead() const { return 0; }
