// What a Disk (platform/disk.h) keeps on POSIX systems: its folder cache
// (folders/folder_cache.h), made with it and gone with it. The file
// services, the place of the filebase and the look-ahead reach the cache of
// the Disk they are given through here.
#pragma once

#include <string>

#include "platform/disk.h"
#include "platform/posix/folders/folder_cache.h"

struct Disk::State {
  explicit State(const std::string& programFolder) : folders(makeFolderCache(programFolder)) {}

  FolderCacheOwner folders;
};

// The folder cache of disk.
inline FolderCache& folderCacheOf(Disk& disk) { return *disk.state().folders; }
