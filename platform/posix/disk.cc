#include "platform/disk.h"

#include "platform/posix/disk_folders.h"
#include "platform/posix/folders/file_probe.h"
#include "platform/posix/folders/folder_cache.h"
#include "platform/posix/folders/path_resolver.h"

struct Disk::State {
  explicit State(const std::string& programFolder) : folders(makeFolderCache(programFolder)) {}

  FolderCacheOwner folders;
};

Disk::Disk(const std::string& programFolder) : state_(std::make_unique<State>(programFolder)) {}

Disk::~Disk() = default;

ProbeResult Disk::probeFile(std::string_view dosPath) {
  return ::probeFile(*state_->folders, dosPath);
}

bool Disk::answerFoundAhead(std::uint32_t, std::uint64_t&) { return false; }

void Disk::forgetFolders() { forgetPathCache(*state_->folders); }

std::uint64_t Disk::folderListingsRead() const { return ::folderListingsRead(*state_->folders); }

FolderCache& folderCacheOf(Disk& disk) { return *disk.state().folders; }
