// On Windows the system keeps what it knows of its folders: each probe asks
// the system anew (file_probe.cc), timed only while the look-ahead asks.
#include "platform/disk.h"

#include <chrono>

#include "platform/windows/disk_state.h"
#include "platform/windows/file_probe.h"

Disk::Disk(const std::string&) : state_(std::make_unique<State>()) {}

Disk::~Disk() = default;

ProbeResult Disk::probeFile(std::string_view dosPath) {
  State& state = *state_;
  if (!state.timed) return probeWithTheSystem(dosPath);
  const auto started = std::chrono::steady_clock::now();
  ProbeResult result = probeWithTheSystem(dosPath);
  if (std::chrono::steady_clock::now() - started > std::chrono::microseconds(kSlowProbeUs))
    ++state.slowProbes;
  if (++state.probes > 4096) {
    state.probes /= 2;
    state.slowProbes /= 2;
  }
  return result;
}

bool Disk::answerFoundAhead(std::uint32_t, std::uint64_t&) { return false; }

void Disk::forgetFolders() {}

std::uint64_t Disk::folderListingsRead() const { return 0; }
