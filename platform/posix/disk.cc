/*
 * Ties the Disk interface to the POSIX folder cache. A Disk makes one cache from the program's
 * folder and owns it until it is destroyed; probes, searches and the dropping of remembered
 * folders are passed on to that cache, and folderCacheOf hands it to other code.
 */
#include "platform/disk.h"

#include "platform/posix/disk_folders.h"
#include "platform/posix/folders/file_probe.h"
#include "platform/posix/folders/folder_cache.h"
#include "platform/posix/folders/path_resolver.h"
#include "platform/posix/folders/search_misses.h"
#include "platform/posix/folders/search_scope.h"

struct Disk::State {
  explicit State(const std::string& programFolder) : folders(makeFolderCache(programFolder)) {}

  FolderCacheOwner folders;
};

Disk::Disk(const std::string& programFolder) : state_(std::make_unique<State>(programFolder)) {}

// Defined here, where State is complete, because the owning pointer needs the whole type to delete
// it.
Disk::~Disk() = default;

ProbeResult Disk::probeFile(std::string_view dosPath) {
  // The leading :: reaches the free function; the plain name would find this member again.
  return ::probeFile(*state_->folders, dosPath);
}

// No answer is ever given here, and the second argument is left as it was.
bool Disk::answerFoundAhead(std::uint32_t, std::uint64_t&) { return false; }

void Disk::beginSearch() { ::beginSearch(*state_->folders); }

bool Disk::endSearch() { return ::endSearch(*state_->folders); }

std::size_t Disk::firstToProbe(const std::vector<std::string>& folders, std::size_t from,
                               std::string_view name) {
  return passOverMisses(*state_->folders, folders, from, name);
}

void Disk::forgetFolders() { forgetPathCache(*state_->folders); }

void Disk::endFolderWatches() {
  endWatchesAside(*state_->folders);
  forgetPathCache(*state_->folders);
}

std::uint64_t Disk::folderListingsRead() const { return ::folderListingsRead(*state_->folders); }

FolderCache& folderCacheOf(Disk& disk) { return *disk.state().folders; }
