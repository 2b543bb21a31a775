// The probe on Windows walks the DOS path folder by folder from its drive's
// root, each name picked by Pelko's own rule for names (entry_search.h), so
// that it finds what the Linux build finds: "." and ".." folded without
// climbing above the root, a path whose last component is empty, "." or ".."
// naming a folder, and a device name (CON, NUL.TXT, COM1, ...) or a path in
// the system's device namespace naming no file.
#include "platform/windows/file_probe.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/windows/entry_search.h"
#include "platform/windows/system_text.h"
#include "text/cp437.h"
#include "text/dos_pattern.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A probe's path taken apart: the folder it starts from (a system path
// ending in a backslash), the folders below it and the file's name, UTF-8.
struct ProbePath {
  std::wstring root;
  std::vector<std::string> folders;
  std::string name;
};

std::wstring withBackslash(std::wstring folder) {
  if (folder.empty() || folder.back() != L'\\') folder.push_back(L'\\');
  return folder;
}

// The system's idea of the current folder, or of its drive's root.
std::wstring currentFolder(bool root) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(root ? L"\\" : L".", static_cast<DWORD>(full.size()),
                                          full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return withBackslash(std::move(full));
    }
    full.resize(length);  // the length with its NUL, which did not fit
  }
}

// Where the path starts from, and the rest of it; false when it starts
// nowhere a file can be.
bool splitRoot(std::string_view dosPath, std::wstring& root, std::string_view& rest) {
  const char first = dosPath.empty() ? '\0' : dosPath[0];
  if (dosPath.size() >= 2 && dosPath[1] == ':' &&
      ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
    root = {static_cast<wchar_t>(first), L':', L'\\'};
    rest = dosPath.substr(2);
    return true;
  }
  if (dosPath.size() >= 2 && isSeparator(first) && isSeparator(dosPath[1])) {
    // A share: \\server\share\ as the system has it.
    std::size_t server = 2;
    while (server < dosPath.size() && !isSeparator(dosPath[server])) ++server;
    std::size_t share = server + 1;
    while (share < dosPath.size() && !isSeparator(dosPath[share])) ++share;
    if (server == 2 || share >= dosPath.size() || share == server + 1) return false;
    root = wideText(dosPath.substr(0, share + 1), PathText::kDos);
    rest = dosPath.substr(share + 1);
    return true;
  }
  root = currentFolder(isSeparator(first));
  rest = dosPath;
  return !root.empty();
}

// Splits a DOS path into where it starts, its folders and its file's name.
// False when it names no file: a folder, a device, nothing the system takes.
bool splitProbePath(std::string_view dosPath, ProbePath& path) {
  if (namesDevice(dosPath, PathText::kDos)) return false;
  std::string_view rest;
  if (!splitRoot(dosPath, path.root, rest)) return false;
  std::size_t cut = rest.size();
  while (cut > 0 && !isSeparator(rest[cut - 1])) --cut;
  const std::string_view name = rest.substr(cut);
  if (name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cut; ++i) {
    if (i < cut && !isSeparator(rest[i])) continue;
    const std::string_view component = rest.substr(start, i - start);
    start = i + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!path.folders.empty()) path.folders.pop_back();
      continue;
    }
    if (component.find(':') != std::string_view::npos) return false;
    path.folders.emplace_back();
    appendDosAsUtf8(path.folders.back(), component);
  }
  appendDosAsUtf8(path.name, name);
  return true;
}

bool counts(const WIN32_FIND_DATAW& entry) {
  return countsAsFile(entry.dwFileAttributes, utf8Of(entry.cFileName));
}

}  // namespace

bool countsAsFile(DWORD attributes, std::string_view name) {
  constexpr DWORD kNeverCounts =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return (attributes & kNeverCounts) == 0 && !isDeviceName(name);
}

Lookup findProbeFolder(std::string_view dosPath, std::wstring& folder, std::string& name,
                       int& error) {
  ProbePath path;
  if (!splitProbePath(dosPath, path)) return Lookup::kMissing;
  folder = std::move(path.root);
  WIN32_FIND_DATAW entry{};
  for (const std::string& component : path.folders) {
    const Lookup step = findEntryNamed(folder, component, entry, error);
    if (step == Lookup::kUndecided) return step;
    if (step == Lookup::kMissing || !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return Lookup::kMissing;
    folder += entry.cFileName;
    folder += L'\\';
  }
  name = std::move(path.name);
  return Lookup::kFound;
}

ProbeResult probeWithTheSystem(std::string_view dosPath) {
  ProbeResult result;
  std::wstring folder;
  std::string name;
  int error = 0;
  const Lookup place = findProbeFolder(dosPath, folder, name, error);
  if (place != Lookup::kFound) {
    result.error = error;
    return result;
  }
  WIN32_FIND_DATAW entry{};
  const Lookup found = hasWildcard(name) ? findEntryMatching(folder, name, counts, entry, error)
                                         : findEntryNamed(folder, name, entry, error);
  if (found == Lookup::kUndecided) {
    result.error = error;
  } else if (found == Lookup::kFound && counts(entry)) {
    result.found = true;
    result.size =
        recordableSize(static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow);
  }
  return result;
}
