// The folder cache's own state, shared by its two files: folder_cache.cc
// (the folders, their descriptors and identity) and folder_reading.cc
// (reading their listings, within a memory budget). Not for use outside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/posix/folders/folder_cache.h"

struct FolderCache {
  // Every folder record; one is freed only when the records are trimmed
  // (folder_trim.h), dead ones included.
  std::vector<std::unique_ptr<Folder>> folders;
  Folder* root = nullptr;
  // Live folders by parent and entry name.
  std::unordered_map<std::string, Folder*> byEntry;
  std::size_t openFolders = 0;     // descriptors open
  std::size_t heldFolders = 0;     // folders with holds (see holdFolder)
  std::size_t maxOpenFolders = 0;  // 0 until worked out from the descriptor limit
  std::uint64_t useClock = 0;      // ticks on every use, for lastUse
  std::uint64_t listingsRead = 0;
  std::size_t listingBytes = 0;  // memory of all listings kept
  // The probe under way (see beginProbe): its number, and the cache's epoch
  // then, which grows with every stop of the program and every change of
  // the mounts seen (stops counts the stops).
  std::uint64_t probe = 1;
  std::uint64_t epoch = 1;
  std::uint32_t stops = 0;
  std::uint64_t mounts = 0;                       // changes of the mounts seen (mount_changes.h)
  std::uint32_t probesSinceMountLook = 1u << 30;  // the first probe looks
  // A time no later than now (see stampMs), and the probe it was read in.
  std::int64_t stampMs = 0;
  std::uint64_t stampProbe = 0;
  std::string key;  // scratch
};

FolderCache& folderCacheState();

// The key of a folder's entry in byEntry: the parent's address and the name.
inline void entryKey(std::string& key, const Folder* parent, std::string_view name) {
  key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
  key.append(name);
}
