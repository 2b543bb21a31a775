#include "platform/file_probe.h"

#include <cerrno>

#include "platform/folder_freshness.h"
#include "platform/folder_lookup.h"
#include "platform/path_resolver.h"

ProbeResult probeFile(std::string_view dosPath) {
  ProbeResult result;
  std::string name;
  takeReportedChanges();
  // A folder can turn out gone while it is looked in (renamed, removed):
  // the path is then resolved once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Folder* folder = nullptr;
    int error = 0;
    Lookup state = resolveFolderOf(dosPath, PathText::kDos, folder, name, error);
    if (state == Lookup::kFound) {
      std::uint64_t size = 0;
      state = findFile(*folder, name, size, error);
      if (state == Lookup::kMissing && !folderAlive(*folder)) continue;
      result.size = static_cast<std::uint32_t>(size);
    }
    result.found = state == Lookup::kFound;
    result.error = state == Lookup::kUndecided ? (error != 0 ? error : EIO) : 0;
    return result;
  }
  return result;
}

Lookup resolveForOpen(std::string_view path, PathText text, int& folderFd, std::string& entry,
                      int& error) {
  std::string name;
  takeReportedChanges();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Folder* folder = nullptr;
    Lookup state = resolveFolderOf(path, text, folder, name, error);
    if (state != Lookup::kFound) return state;
    state = findEntry(*folder, name, entry, folderFd, error);
    if (state == Lookup::kMissing && !folderAlive(*folder)) continue;
    return state;
  }
  return Lookup::kMissing;
}
