// The candidates of a search for a moved file that its search folders'
// listings answer, passed over without a probe each.
//
// A search tries one name in up to hundreds of folders, and where the
// kernel reports every change of those folders nearly every try is a miss
// that the folder's listing already proves. While a search is under way and
// nothing has changed since it began, a search folder's candidate is passed
// over when the probe of it would come to a miss without asking the disk
// anything: the folder is the one the resolver remembers for its text, it is
// watched and its listing current, no signalled change waits and no stop
// came, the listing has no entry for the name (as the probe would pick one),
// and its place counts as the probe's miss would take it (confirmed earlier
// in the search, or taken from its watched parent) and is kept to be
// confirmed at the search's end, as a probe's miss keeps it. Wherever any of
// that does not hold, the candidate is probed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Folder;
struct FolderCache;

// The first of folders (DOS texts, each ending in a backslash), from the one
// numbered from on, whose candidate folder + dosName is to be probed, or
// folders.size() when each one left is a miss passed over as above.
std::size_t passOverMisses(FolderCache& cache, const std::vector<std::string>& folders,
                           std::size_t from, std::string_view dosName);

// The folders the searches so far met for the search folders, in their
// order, while each still stands for its text as the resolver took it
// (nullptr for one not met, or no longer): those a search is to look in
// next, as far as is known without asking the disk.
void searchFoldersMet(FolderCache& cache, std::vector<Folder*>& folders);
