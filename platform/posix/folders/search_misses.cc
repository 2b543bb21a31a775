#include "platform/posix/folders/search_misses.h"

#include "platform/posix/folders/folder_cache_state.h"
#include "platform/posix/folders/folder_freshness.h"
#include "platform/posix/folders/path_resolver.h"
#include "platform/posix/folders/search_trust.h"
#include "platform/posix/folders/stop_count.h"
#include "text/cp437.h"
#include "text/dos_pattern.h"

namespace {

// A name that is the last component of folder + name as the resolver splits
// it, and no pattern: anything else is left to the probe.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/") == std::string_view::npos && !hasWildcard(name);
}

// The folder the resolver gives for the search folder numbered at, as
// remembered since it was last asked; nullptr when a probe is to resolve it.
Folder* searchFolder(FolderCache& c, std::size_t at, const std::string& text) {
  std::vector<SearchFolder>& known = c.search.folders;
  if (known.size() <= at) known.resize(at + 1);
  SearchFolder& entry = known[at];
  if (text.empty() || (text.back() != '\\' && text.back() != '/')) return nullptr;
  if (entry.folder && entry.text == text && entry.generation == c.paths.generation &&
      entry.epoch == c.epoch && entry.folder->alive)
    return entry.folder;
  entry.text = text;
  entry.folder = rememberedFolder(c, text);
  entry.generation = c.paths.generation;
  entry.epoch = c.epoch;
  return entry.folder;
}

// Whether the probe of the name in folder would be a miss that asks the disk
// nothing; when it is, its place is kept as the probe's miss keeps it.
bool listingProvesMiss(FolderCache& c, Folder& folder) {
  if (!folder.alive || folder.fd < 0 || !folder.listable || !folder.listed || folder.stale ||
      folder.trust != Trust::kWatched || folder.watch < 0)
    return false;
  if (!listedEntry(folder.listing, c.search.name).empty()) return false;
  folder.lastUse = ++c.useClock;
  if (folder.placeProbe == c.probe) {
    placeUsedAgain(c, folder);
    return true;
  }
  return placeFromParent(c, folder);
}

}  // namespace

std::size_t passOverMisses(FolderCache& c, const std::vector<std::string>& folders,
                           std::size_t from, std::string_view dosName) {
  if (from >= folders.size() || !searchUnderWay(c) || !plainName(dosName)) return from;
  std::string host;
  appendDosAsUtf8(host, dosName);
  prepareLookup(c.search.name, host);
  for (std::size_t at = from; at < folders.size(); ++at) {
    // What each probe takes in as it begins, and what ends a probe.
    takeReportedChanges(c);
    if (!searchUnderWay(c) || stopCount() != c.search.stops) return at;
    Folder* folder = searchFolder(c, at, folders[at]);
    if (!folder || !listingProvesMiss(c, *folder)) return at;
  }
  return folders.size();
}

void searchFoldersMet(FolderCache& c, std::vector<Folder*>& folders) {
  folders.clear();
  for (const SearchFolder& known : c.search.folders) {
    const bool holds = known.folder && known.generation == c.paths.generation &&
                       known.epoch == c.epoch && known.folder->alive;
    folders.push_back(holds ? known.folder : nullptr);
  }
}
