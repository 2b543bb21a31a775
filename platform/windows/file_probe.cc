// The probe on Windows is the system's find-first: FindFirstFileW over the
// DOS path as it stands, drive letter and all.
#include "platform/file_probe.h"

#include <windows.h>

#include "platform/path_resolver.h"
#include "platform/windows/system_text.h"

namespace {

bool counts(const WIN32_FIND_DATAW& entry) {
  constexpr DWORD kNeverCounts =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return (entry.dwFileAttributes & kNeverCounts) == 0;
}

}  // namespace

ProbeResult probeFile(std::string_view dosPath) {
  ProbeResult result;
  if (dosPath.empty()) return result;
  const std::wstring wide = widePath(dosPath, PathText::kDos);
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(wide.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (!missingSystemError(error)) result.error = errnoOf(error);
    return result;
  }
  for (;;) {
    if (counts(entry)) {
      result.found = true;
      result.size = entry.nFileSizeLow;
      break;
    }
    if (!FindNextFileW(search, &entry)) {
      const DWORD error = GetLastError();
      if (!missingSystemError(error)) result.error = errnoOf(error);
      break;
    }
  }
  FindClose(search);
  return result;
}

// The system's find-first keeps nothing of the folders it looked in here.
void forgetPathCache() {}
