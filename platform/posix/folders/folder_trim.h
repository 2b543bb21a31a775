// Keeps the number of folder records bounded, however many folders a walk
// passes through: past the bound the least recently used ones that nothing
// holds are forgotten, to be made again from their parents when needed.
#pragma once

#include <cstddef>

struct FolderCache;

// At most this many folder records are kept between probes. Far more than
// a probe and its search use at once (200 search folders and their parents,
// the folders of the records read ahead).
constexpr std::size_t kMaxFolderRecords = 4096;

// True when the folder records have outgrown the bound.
bool tooManyFolders(const FolderCache& cache);

// Forgets the least recently used folder records until a quarter of the
// bound is free: folders no thread holds and with no children left, their
// descriptors, listings and watches with them. Every Folder pointer not
// held (holdFolder) may be left dangling: call it only where none is kept.
void trimFolders(FolderCache& cache);
