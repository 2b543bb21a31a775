/*
 * Takes a folder record's descriptor, listing, watch and table entry away one by one, keeping the
 * cache's totals in step; repeating a step counts nothing twice.
 */
#include "platform/posix/folders/folder_cache_state.h"

#include <unistd.h>

FolderCache::FolderCache(const std::string& driveMapFolder) {
  paths.driveMapFolder = driveMapFolder.empty() ? "." : driveMapFolder;
}

// The watches end and the descriptors close with the records.
FolderCache::~FolderCache() {
  for (const auto& folder : folders) closeDescriptor(*this, *folder);
}

void entryKey(std::string& key, const Folder* parent, std::string_view name) {
  // The address fills a fixed number of bytes, so different parent and name pairs never share a
  // key.
  key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
  key.append(name);
}

void closeDescriptor(FolderCache& cache, Folder& folder) {
  if (folder.fd < 0) return;
  close(folder.fd);
  folder.fd = -1;
  --cache.openFolders;
}

void dropListing(FolderCache& cache, Folder& folder) {
  clearNames(folder.listing);
  // Compared before listingBytes is zeroed: once the largest may be gone, its size is unknown.
  if (folder.listingBytes >= cache.largestListing) cache.largestListing = 0;
  cache.listingBytes -= folder.listingBytes;
  folder.listingBytes = 0;
  folder.listed = false;
  folder.stale = true;
}

void endWatch(FolderCache& cache, Folder& folder) {
  if (folder.watch < 0) return;
  cache.watches.unwatch(folder.watch, &folder);
  folder.watch = -1;
}

void forgetEntry(FolderCache& cache, Folder& folder) {
  if (!folder.parent) return;
  entryKey(cache.key, folder.parent, folder.name);
  auto it = cache.byEntry.find(cache.key);
  // A dead folder's key may already lead to a newer record made by childFolder, which must stay.
  if (it != cache.byEntry.end() && it->second == &folder) cache.byEntry.erase(it);
}
