// Looking names up in the folders the cache keeps: one step down a path, a
// file by name or DOS pattern, an entry to open.
//
// A name is the entry of exactly that name when there is one, else the first
// in byte order that equals it with a-z upper-cased. A name found in a
// listing is checked with one stat relative to the folder's descriptor, so a
// hit is always the disk's own word; a miss is believed only as far as
// folder_freshness.h allows. A folder that can be entered but not listed is
// still searched for the exact spelling of a name. Any error other than "not
// there" (EACCES, EIO, EMFILE, ENOMEM, ...) makes a lookup undecided, never a
// miss.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/folder_cache.h"

// One step down from parent: child is set to the folder named by component
// (host bytes) on kFound, and nullptr otherwise. kUndecided sets error.
Lookup enterFolder(Folder& parent, std::string_view component, Folder*& child, int& error);

// Finds a file in folder: name is host bytes, an exact name first or else
// the first case-insensitive match in byte order, or a DOS pattern (the first
// match in byte order that is a file). Found means a regular file (links
// followed) whose name does not start with a dot; its size is set.
// kUndecided sets error.
Lookup findFile(Folder& folder, std::string_view name, std::uint64_t& size, int& error);

// Finds the entry name names in folder, as findFile does without the file
// test, and gives the folder's descriptor for opening it (valid until the
// next call into the cache). kUndecided sets error.
Lookup findEntry(Folder& folder, std::string_view name, std::string& entry, int& folderFd,
                 int& error);
