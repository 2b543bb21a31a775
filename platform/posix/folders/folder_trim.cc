#include "platform/posix/folders/folder_trim.h"

#include <algorithm>
#include <vector>

#include "platform/posix/folders/folder_cache_state.h"

namespace {

bool mayForget(const Folder& folder) {
  return folder.parent && folder.children.empty() && folder.holds == 0 && !folder.busy;
}

// Lets go of everything the folder has outside its record.
void letGo(FolderCache& c, Folder& folder) {
  closeDescriptor(c, folder);
  endWatch(c, folder);
  dropListing(c, folder);
  forgetEntry(c, folder);
}

}  // namespace

bool tooManyFolders(const FolderCache& c) { return c.folders.size() > kMaxFolderRecords; }

void trimFolders(FolderCache& c) {
  if (!tooManyFolders(c)) return;
  const std::size_t keep = kMaxFolderRecords / 4 * 3;
  std::vector<Folder*> byAge;
  byAge.reserve(c.folders.size());
  for (const auto& folder : c.folders) byAge.push_back(folder.get());
  std::sort(byAge.begin(), byAge.end(),
            [](const Folder* a, const Folder* b) { return a->lastUse < b->lastUse; });
  std::vector<bool> forgotten(byAge.size(), false);
  const ChangeSignalsHeld held;  // the watches ended below signal once
  std::size_t left = c.folders.size();
  // Oldest first; a folder whose children go in one pass may follow them in
  // the next.
  for (int pass = 0; pass < 4 && left > keep; ++pass) {
    std::vector<Folder*> parents;
    for (std::size_t i = 0; i < byAge.size() && left > keep; ++i) {
      Folder& folder = *byAge[i];
      if (forgotten[i] || !mayForget(folder)) continue;
      letGo(c, folder);
      forgotten[i] = true;
      parents.push_back(folder.parent);
      folder.parent = nullptr;  // marks the record to be freed
      --left;
    }
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (Folder* parent : parents) {
      auto& kids = parent->children;
      std::erase_if(kids, [](const Folder* kid) { return kid->parent == nullptr; });
      if (kids.capacity() > 2 * kids.size() + 16) kids.shrink_to_fit();
    }
  }
  std::erase_if(c.folders, [&](const auto& folder) {
    return folder.get() != c.root && folder->parent == nullptr;
  });
  // The tables shrink with the records: a walk through many folders leaves
  // no room behind for all it passed.
  c.byEntry.rehash(0);
}
