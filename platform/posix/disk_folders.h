// The folder cache (folders/folder_cache.h) a Disk (platform/disk.h) keeps
// on POSIX systems, made with it and gone with it: the file services, the
// place of the filebase and the look-ahead reach the cache of the Disk they
// are given through here.
#pragma once

class Disk;
struct FolderCache;

// The folder cache of disk.
FolderCache& folderCacheOf(Disk& disk);
