// A folder's entries read whole on Windows, for the look-ahead: one
// FindFirstFileExW of "*" (basic information, large fetches) answers the
// probes of many records of the folder, each name picked from it by the same
// rule for names as the probe's own (entry_search.h), so that what is found
// in a listing is what the probe would have found when it was read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One entry as listed: its name (host bytes, UTF-8), attributes and size.
struct ListedEntry {
  std::string name;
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
