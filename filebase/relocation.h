// The search for a moved file: under the alternative extension in its own
// folder, under its own name in the search folders, then under the
// alternative name in the search folders. The first hit ends the search.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/settings.h"

struct RelocationResult {
  bool found = false;
  std::string newPath;  // full DOS path of the file found
  std::string newName;  // its name, base.ext
  std::uint32_t size = 0;  // the size the probe that found it reported
};

// Looks for the file of a record whose filePath is oldPath and fileName
// oldName. Only probes the disk; on success the move is shown on the status
// display. A candidate path longer than a record's filePath holds is passed
// over, never probed.
RelocationResult relocateFile(std::string_view oldPath, std::string_view oldName,
                              const Settings& settings);
