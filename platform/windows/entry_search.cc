#include "platform/windows/entry_search.h"

#include <cerrno>
#include <cwchar>
#include <vector>

#include "platform/windows/system_text.h"
#include "text/dos_name.h"
#include "text/dos_pattern.h"

namespace {

using LinuxPathOf = char*(CDECL*)(LPCWSTR);

// Wine's function for the Linux path of a system path, or nullptr where the
// program runs on Windows itself. Looked up once, never changed after.
LinuxPathOf linuxPathOf() {
  static const LinuxPathOf function = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
    return reinterpret_cast<LinuxPathOf>(reinterpret_cast<void (*)()>(found));
  }();
  return function;
}

// True for a character the system's matching takes as it stands for itself
// and its other case only. "K", ";" and "`" are also the composed forms of
// other characters (the Kelvin sign, ...), which the system does not take
// for them.
bool takenAsItStands(char c) {
  constexpr std::string_view kSpecial = "*?<>\"|:/\\Kk;`";
  return c >= 0x20 && c <= 0x7E && kSpecial.find(c) == std::string_view::npos;
}

// True when the system can be asked for name alone: no wildcard, nothing
// it takes for one ("<", ">", '"'), no device name.
bool askableAlone(std::string_view name) {
  for (char c : name) {
    if (c == 'K' || c == 'k' || c == ';' || c == '`') continue;
    if (static_cast<unsigned char>(c) < 0x80 && !takenAsItStands(c)) return false;
  }
  return !name.empty() && !isDeviceName(name);
}

// A pattern under which the system lists every name the rule can pick for
// name: its start, as far as the system takes it as it stands, then "*".
// Every path goes to the system in the form it opens (longPathForm).
std::wstring gatheringPattern(const std::wstring& folder, std::string_view name) {
  std::size_t keep = 0;
  while (keep < name.size() && takenAsItStands(name[keep])) ++keep;
  return longPathForm(folder + wideText(name.substr(0, keep), PathText::kHost) + L"*");
}

// The Linux bytes of a name Wine lists with U+FFFD, when no other entry of
// the folder is listed alike (Wine would find that one just as well).
bool linuxName(const std::wstring& folder, const WIN32_FIND_DATAW& entry,
               const std::vector<WIN32_FIND_DATAW>& replaced, std::string& host) {
  int alike = 0;
  for (const WIN32_FIND_DATAW& other : replaced)
    if (CompareStringOrdinal(entry.cFileName, -1, other.cFileName, -1, TRUE) == CSTR_EQUAL) ++alike;
  if (alike != 1) return false;
  char* path = linuxPathOf()(longPathForm(folder + entry.cFileName).c_str());
  if (!path) return false;
  const std::string_view full(path);
  host.assign(full.substr(full.rfind('/') + 1));
  HeapFree(GetProcessHeap(), 0, path);
  return !host.empty();
}

// Lists the entries of folder that may be what name (a name or a pattern)
// stands for, "." and ".." left out, and hands each with its name as host
// bytes to visit until visit returns true. kFound when all were handed over
// or visit took one; kMissing when the folder is not there or lists none;
// kUndecided, error set, when the listing failed or an entry's bytes could
// not be had (EILSEQ).
template <typename Visit>
Lookup gather(const std::wstring& folder, std::string_view name, Visit visit, int& error) {
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileExW(gatheringPattern(folder, name).c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    if (missingSystemError(failure)) return Lookup::kMissing;
    error = errnoOf(failure);
    return Lookup::kUndecided;
  }
  std::vector<WIN32_FIND_DATAW> replaced;  // names Wine lists with U+FFFD, taken last
  std::string host;
  bool taken = false;
  do {
    if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0)
      continue;
    if (linuxPathOf() && std::wcschr(entry.cFileName, 0xFFFD)) {
      replaced.push_back(entry);
      continue;
    }
    host = utf8Of(entry.cFileName);
    taken = visit(entry, host);
  } while (!taken && FindNextFileW(search, &entry));
  const DWORD end = taken ? ERROR_NO_MORE_FILES : GetLastError();
  FindClose(search);
  if (end != ERROR_NO_MORE_FILES) {
    error = errnoOf(end);
    return Lookup::kUndecided;
  }
  bool unknown = false;
  for (const WIN32_FIND_DATAW& odd : replaced) {
    if (taken) break;
    if (!linuxName(folder, odd, replaced, host)) {
      unknown = true;
      continue;
    }
    taken = visit(odd, host);
  }
  if (unknown && !taken) {
    error = EILSEQ;
    return Lookup::kUndecided;
  }
  return Lookup::kFound;
}

// The exact spelling alone, in a folder that can be entered but not listed.
Lookup exactSpelling(const std::wstring& folder, const std::wstring& name, WIN32_FIND_DATAW& found,
                     int& error) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(longPathForm(folder + name).c_str(), GetFileExInfoStandard, &info)) {
    const DWORD failure = GetLastError();
    if (missingSystemError(failure)) return Lookup::kMissing;
    error = errnoOf(failure);
    return Lookup::kUndecided;
  }
  found = WIN32_FIND_DATAW{};
  found.dwFileAttributes = info.dwFileAttributes;
  found.nFileSizeHigh = info.nFileSizeHigh;
  found.nFileSizeLow = info.nFileSizeLow;
  name.copy(found.cFileName, MAX_PATH - 1);
  return Lookup::kFound;
}

// A name no listing gives: missing, unless it is a link in a loop. Under Wine
// such a link is left out of every listing, and only a lookup of the name
// itself (which Wine matches without regard to case) tells: a loop of links,
// undecided (ELOOP) as on Linux.
Lookup unlistedLoop(const std::wstring& folder, const std::wstring& name, int& error) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (GetFileAttributesExW(longPathForm(folder + name).c_str(), GetFileExInfoStandard, &info) ||
      GetLastError() != ERROR_CANT_RESOLVE_FILENAME)
    return Lookup::kMissing;
  error = ELOOP;
  return Lookup::kUndecided;
}

}  // namespace

NameChoice::NameChoice(std::string_view name) : name_(name) { spelled_ = dosKeyOf(name, key_); }

bool NameChoice::consider(const std::string& host) {
  if (exact_) return false;
  exact_ = host == name_;
  if (!exact_ && !(spelled_ && readsAs(host, key_) && (!any_ || host < first_))) return false;
  first_ = host;
  any_ = true;
  return true;
}

Lookup findEntryNamed(const std::wstring& folder, std::string_view name, WIN32_FIND_DATAW& found,
                      int& error) {
  const std::wstring wide = wideText(name, PathText::kHost);
  // The exact spelling first, as the system finds it by itself.
  if (askableAlone(name)) {
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileExW(longPathForm(folder + wide).c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      if (wide == entry.cFileName) {
        found = entry;
        return Lookup::kFound;
      }
    } else if (GetLastError() == ERROR_ACCESS_DENIED) {
      return exactSpelling(folder, wide, found, error);
    }
  }
  NameChoice choice(name);
  const Lookup listed = gather(
      folder, name,
      [&](const WIN32_FIND_DATAW& entry, const std::string& host) {
        if (choice.consider(host)) found = entry;
        return choice.exact();
      },
      error);
  if (choice.exact()) return Lookup::kFound;
  if (listed == Lookup::kUndecided) return listed;
  return choice.any() ? Lookup::kFound : unlistedLoop(folder, wide, error);
}

Lookup findEntryMatching(const std::wstring& folder, std::string_view pattern,
                         bool (*counts)(const WIN32_FIND_DATAW&), WIN32_FIND_DATAW& found,
                         int& error) {
  std::string first;
  bool any = false;
  const Lookup listed = gather(
      folder, pattern,
      [&](const WIN32_FIND_DATAW& entry, const std::string& host) {
        if (matchDosPattern(pattern, host) && counts(entry) && (!any || host < first)) {
          found = entry;
          first = host;
          any = true;
        }
        return false;
      },
      error);
  if (listed == Lookup::kUndecided) return listed;
  return any ? Lookup::kFound : Lookup::kMissing;
}
