#include "platform/windows/folder_listing.h"

#include <winternl.h>

#include <cwchar>
#include <memory>

#include "platform/windows/entry_search.h"
#include "platform/windows/system_text.h"

namespace {

using QueryDirectory = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                        PVOID, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                        PUNICODE_STRING, BOOLEAN);

// ntdll's NtQueryDirectoryFile, looked up once, never changed after.
QueryDirectory queryDirectory() {
  static const QueryDirectory function = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll ? GetProcAddress(ntdll, "NtQueryDirectoryFile") : nullptr;
    return reinterpret_cast<QueryDirectory>(reinterpret_cast<void (*)()>(found));
  }();
  return function;
}

constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);

bool dots(std::wstring_view name) { return name == L"." || name == L".."; }

// Takes one listed name in; false when the listing cannot be whole.
bool takeName(std::wstring_view name, std::size_t most, std::vector<ListedEntry>& entries) {
  if (dots(name)) return true;
  if (name.find(wchar_t{0xFFFD}) != std::wstring_view::npos || entries.size() >= most) return false;
  ListedEntry entry;
  entry.wide.assign(name);
  entry.name = utf8Of(name);
  entries.push_back(std::move(entry));
  return true;
}

// The names alone, through ntdll.
bool readNames(const std::wstring& folder, std::size_t most, std::vector<ListedEntry>& entries) {
  HANDLE handle = CreateFileW(longPathForm(folder).c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  constexpr ULONG kBuffer = 64 * 1024;
  auto buffer = std::make_unique<ULONGLONG[]>(kBuffer / sizeof(ULONGLONG));
  bool whole = true;
  for (BOOLEAN first = TRUE;; first = FALSE) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = queryDirectory()(handle, nullptr, nullptr, nullptr, &io, buffer.get(),
                                             kBuffer, FileNamesInformation, FALSE, nullptr, first);
    if (status == kNoMoreFiles) break;
    if (status < 0) {
      whole = false;
      break;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get());
    for (ULONG at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_NAMES_INFORMATION*>(bytes + at);
      if (!takeName({info->FileName, info->FileNameLength / sizeof(WCHAR)}, most, entries)) {
        whole = false;
        break;
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
    if (!whole) break;
  }
  CloseHandle(handle);
  return whole;
}

// Names, attributes and sizes, through the system's find-first.
bool readDescribed(const std::wstring& folder, std::size_t most,
                   std::vector<ListedEntry>& entries) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(longPathForm(folder + L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool whole = true;
  do {
    if (!takeName(found.cFileName, most, entries)) {
      whole = false;
      break;
    }
    if (dots(found.cFileName)) continue;
    ListedEntry& entry = entries.back();
    entry.described = true;
    entry.attributes = found.dwFileAttributes;
    entry.size = static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
  } while (FindNextFileW(search, &found));
  if (whole && GetLastError() != ERROR_NO_MORE_FILES) whole = false;
  FindClose(search);
  return whole;
}

}  // namespace

bool readFolderListing(const std::wstring& folder, std::size_t most,
                       std::vector<ListedEntry>& entries) {
  entries.clear();
  const bool whole = runsUnderWine() && queryDirectory() ? readNames(folder, most, entries)
                                                         : readDescribed(folder, most, entries);
  if (!whole) entries.clear();
  return whole;
}

const ListedEntry* entryNamed(const std::vector<ListedEntry>& entries, std::string_view name) {
  NameChoice choice(name);
  const ListedEntry* chosen = nullptr;
  for (const ListedEntry& entry : entries) {
    if (choice.consider(entry.name)) chosen = &entry;
    if (choice.exact()) break;
  }
  return chosen;
}

bool attributesOf(const std::wstring& folder, const ListedEntry& entry, DWORD& attributes,
                  std::uint64_t& size) {
  if (entry.described) {
    attributes = entry.attributes;
    size = entry.size;
    return true;
  }
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(longPathForm(folder + entry.wide).c_str(), GetFileExInfoStandard,
                            &info))
    return false;
  attributes = info.dwFileAttributes;
  size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  return true;
}
