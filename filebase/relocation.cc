#include "filebase/relocation.h"

#include <cerrno>

#include "filebase/file_record.h"
#include "text/dos_path.h"

namespace {

// Errors that tell of the system's limits, not of the folder looked in.
bool limitError(int error) { return error == ENOMEM || error == EMFILE || error == ENFILE; }

// A candidate is only worth probing when a record can hold its path. One
// that the disk cannot tell about is passed over like one not there, but for
// the system's limits, which end the search undecided.
bool tryCandidate(RelocationResult& result, Probes& probes) {
  if (result.newPath.size() > kMaxFilePath) return false;
  ProbeResult probe = probes.probeFile(result.newPath);
  result.size = probe.size;
  if (probe.undecided() && limitError(probe.error)) result.undecided = probe.error;
  return probe.found;
}

bool searchOver(const RelocationResult& result) { return result.found || result.undecided != 0; }

// A name field that holds no NUL is no DOS name: it fills all of its 13
// bytes, and whatever they hold must not be put behind a search folder.
bool isDosName(std::string_view name) { return name.size() < kFileNameSize; }

// The three stages, in their order, up to the first hit.
RelocationResult searchStages(std::string_view oldPath, std::string_view oldName,
                              const SearchRules& rules, Probes& probes) {
  RelocationResult result;
  result.newPath = oldPath;
  result.newName = oldName;
  const DosPathParts parts = splitPath(result.newPath);
  const bool extensionOn = rules.altExtension.compare(0, 3, "NON") != 0;
  const std::string altName = parts.base + "." + rules.altExtension;

  if (extensionOn) {
    result.newPath = mergePath(parts.drive, parts.dir, parts.base, rules.altExtension);
    if (tryCandidate(result, probes)) {
      result.found = true;
      result.newName = altName;
    }
  }
  const std::vector<std::string>& dirs = rules.searchDirs;
  for (std::size_t at = 0; !searchOver(result) && isDosName(oldName); ++at) {
    at = probes.firstToProbe(dirs, at, oldName);
    if (at >= dirs.size()) break;
    result.newPath = dirs[at];
    result.newPath.append(oldName);
    if (tryCandidate(result, probes)) {
      result.found = true;
      result.newName = oldName;
    }
  }
  for (std::size_t at = 0; extensionOn && !searchOver(result); ++at) {
    at = probes.firstToProbe(dirs, at, altName);
    if (at >= dirs.size()) break;
    result.newName = altName;
    result.newPath = dirs[at];
    result.newPath.append(altName);
    if (tryCandidate(result, probes)) result.found = true;
  }
  return result;
}

}  // namespace

RelocationResult relocateFile(std::string_view oldPath, std::string_view oldName,
                              const SearchRules& rules, Probes& probes) {
  // The candidates are probed as one turn; when the disk changed meanwhile
  // in a way that turn may not have seen, they are probed again, each on its
  // own.
  probes.beginSearch();
  RelocationResult result = searchStages(oldPath, oldName, rules, probes);
  if (probes.endSearch()) return result;
  return searchStages(oldPath, oldName, rules, probes);
}
