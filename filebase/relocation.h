// The search for a moved file: under the alternative extension in its own
// folder, under its own name in the search folders, then under the
// alternative name in the search folders. The first hit ends the search.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_probe.h"

// Where a moved file is looked for.
struct SearchRules {
  std::string altExtension;             // the extension a file may have been repacked to;
                                        // "NON" (its first three characters) for none
  std::vector<std::string> searchDirs;  // DOS folders, each ending in a backslash
};

struct RelocationResult {
  bool found = false;
  std::string newPath;     // full DOS path of the file found
  std::string newName;     // its name, base.ext
  std::uint32_t size = 0;  // the size the probe that found it reported
  int undecided = 0;       // errno of a candidate the system's limits left undecided: the search
                           // stopped there, and neither found nor not found holds
};

// Looks for the file of a record whose filePath is oldPath and fileName
// oldName, by the rules. Only probes the disk, through probes; draws nothing. found is false
// when no candidate is there. A candidate path longer than a record's
// filePath holds is passed over, never probed; one the disk cannot tell
// about counts as not there (a folder that may not be read), unless it is
// the system's limits that keep it from telling (memory, descriptors): then
// the search stops there with undecided set, since the file may well be in
// that candidate or any later one.
RelocationResult relocateFile(std::string_view oldPath, std::string_view oldName,
                              const SearchRules& rules, Probes& probes);
