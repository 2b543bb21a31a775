// A folder's entries read whole on Windows, for the look-ahead: one listing
// answers the probes of many records of the folder, each name picked from it
// by the same rule for names as the probe's own (entry_search.h), so that
// what is found in a listing is what the probe would have found when it was
// read.
//
// On Windows the listing is one FindFirstFileExW of "*" (basic information,
// large fetches), which gives every entry's attributes and size with its
// name. Under Wine such a listing stats every entry while it holds a lock
// that every listing of the process waits for, so on slow storage the
// threads' listings would come one at a time: there the listing holds the
// names alone (NtQueryDirectoryFile, FileNamesInformation, which stats
// nothing), and the one entry a record picks is asked for its attributes
// and size by name (attributesOf), which the threads do side by side.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One entry as listed: its name (as the system lists it, and as host bytes,
// UTF-8), and, where the listing gave them, its attributes and size.
struct ListedEntry {
  std::wstring wide;
  std::string name;
  bool described = false;  // attributes and size were listed
  DWORD attributes = 0;
  std::uint64_t size = 0;
};

// Reads every entry of folder (a system path ending in a backslash) but "."
// and ".." into entries. False, with entries emptied, when the folder cannot
// be listed whole, or holds more than most entries, or an entry whose name
// the system cannot give as it is (a name Wine lists with U+FFFD): its
// records are then probed one by one.
bool readFolderListing(const std::wstring& folder, std::size_t most,
                       std::vector<ListedEntry>& entries);

// The entry of entries that name (UTF-8, no pattern) stands for, or nullptr.
const ListedEntry* entryNamed(const std::vector<ListedEntry>& entries, std::string_view name);

// The attributes and size of entry in folder: as listed, or asked of the
// system by its name as listed. False when the system cannot give them.
bool attributesOf(const std::wstring& folder, const ListedEntry& entry, DWORD& attributes,
                  std::uint64_t& size);
