// On Windows the system keeps what it knows of its folders: a Disk holds
// nothing, and each probe asks the system anew (file_probe.cc).
#include "platform/disk.h"

#include "platform/windows/file_probe.h"

struct Disk::State {};

Disk::Disk(const std::string&) : state_(std::make_unique<State>()) {}

Disk::~Disk() = default;

ProbeResult Disk::probeFile(std::string_view dosPath) { return probeWithTheSystem(dosPath); }

bool Disk::answerFoundAhead(std::uint32_t, std::uint64_t&) { return false; }

void Disk::beginSearch() {}

bool Disk::endSearch() { return true; }

void Disk::forgetFolders() {}

std::uint64_t Disk::folderListingsRead() const { return 0; }
