/*
 * Takes a folder's entries in one pass, all or nothing, so that names can later be picked from
 * memory without asking the system again.
 */
#include "platform/windows/folder_listing.h"

#include <cwchar>

#include "platform/windows/entry_search.h"
#include "platform/windows/system_text.h"

bool readFolderListing(const std::wstring& folder, std::size_t most,
                       std::vector<ListedEntry>& entries) {
  entries.clear();
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileExW(longPathForm(folder + L"*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool whole = true;
  do {
    if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0)
      continue;
    // The count is checked before adding: with most at 2, two entries pass and a third gives the
    // listing up.
    if (std::wcschr(entry.cFileName, 0xFFFD) || entries.size() >= most) {
      whole = false;
      break;
    }
    entries.push_back({utf8Of(entry.cFileName), entry.dwFileAttributes,
                       static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow});
  } while (FindNextFileW(search, &entry));
  // FindNextFileW also returns false on failure; only this code proves the end was reached, read
  // before FindClose can change it.
  if (whole && GetLastError() != ERROR_NO_MORE_FILES) whole = false;
  FindClose(search);
  if (!whole) entries.clear();
  return whole;
}

const ListedEntry* entryNamed(const std::vector<ListedEntry>& entries, std::string_view name) {
  NameChoice choice(name);
  const ListedEntry* chosen = nullptr;
  for (const ListedEntry& entry : entries) {
    // A later entry may displace this one; the pointer holds only while entries is unchanged.
    if (choice.consider(entry.name)) chosen = &entry;
    if (choice.exact()) break;
  }
  return chosen;
}
