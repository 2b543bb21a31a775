// Drive D: of the Windows tests: a Linux folder (PELKO_WINE_DRIVE_D) mapped
// in the Wine prefix, which a test lays out through Wine's root drive Z:.
#pragma once

#include <cstdlib>
#include <string>

// The folder behind D: as seen through Z:, with backslashes; empty when
// PELKO_WINE_DRIVE_D is not set.
inline std::string driveThroughRoot() {
  const char* folder = std::getenv("PELKO_WINE_DRIVE_D");
  if (!folder || folder[0] != '/') return {};
  std::string path = std::string("Z:") + folder;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}
