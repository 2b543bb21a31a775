#include "platform/disk.h"

#include "platform/posix/folders/path_resolver.h"

struct Disk::State {};

Disk::Disk(const std::string& programFolder) : state_(std::make_unique<State>()) {
  setDriveMapFolder(programFolder);
}

Disk::~Disk() { setDriveMapFolder("."); }

ProbeResult Disk::probeFile(std::string_view dosPath) { return ::probeFile(dosPath); }

bool Disk::answerFoundAhead(std::uint32_t, std::uint64_t&) { return false; }

void Disk::forgetFolders() { forgetPathCache(); }

std::uint64_t Disk::folderListingsRead() const { return ::folderListingsRead(); }
