// The program's own path on Windows, as the system gives it.
#include "platform/own_path.h"

#include <windows.h>

#include <vector>

#include "platform/windows/system_text.h"

std::string ownProgramPath(const char*) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return "PELKO.EXE";
    // A path cut short fills the buffer (and says ERROR_INSUFFICIENT_BUFFER).
    if (got < buffer.size()) return utf8Of(std::wstring_view(buffer.data(), got));
    if (buffer.size() >= 32768) return "PELKO.EXE";
    buffer.resize(buffer.size() * 2);
  }
}

std::string folderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}
