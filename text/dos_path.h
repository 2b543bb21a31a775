// DOS paths as texts: taking them apart into drive, folder, base name and
// extension, and putting them together again. Nothing here looks at the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct DosPathParts {
  std::string drive;  // "C:" or empty
  std::string dir;    // up to and including the last separator, at most 65 characters
  std::string base;   // at most 8 characters
  std::string ext;    // from the last dot on, dot included, at most 4 characters
};

// Splits a DOS path. Leading blanks are skipped and at most 80 characters are
// looked at; a part longer than its limit keeps its first characters. A last
// component "." or ".." counts as directory.
DosPathParts splitPath(std::string_view path);

// Joins drive (its first character and a colon), dir (a backslash added when
// it ends in no separator), base and ext (a dot added when it has none).
std::string mergePath(std::string_view drive, std::string_view dir, std::string_view base,
                      std::string_view ext);
