#include "platform/disk.h"

#include "platform/posix/disk_state.h"
#include "platform/posix/folders/file_probe.h"
#include "platform/posix/folders/path_resolver.h"

Disk::Disk(const std::string& programFolder) : state_(std::make_unique<State>(programFolder)) {}

Disk::~Disk() = default;

ProbeResult Disk::probeFile(std::string_view dosPath) {
  return ::probeFile(*state_->folders, dosPath);
}

bool Disk::answerFoundAhead(std::uint32_t, std::uint64_t&) { return false; }

void Disk::forgetFolders() { forgetPathCache(*state_->folders); }

std::uint64_t Disk::folderListingsRead() const { return ::folderListingsRead(*state_->folders); }
