// DOS name patterns: "*" and "?" in a file name, matched against names on the
// disk.
//
// A pattern and a name are each split at their last dot into a base and an
// extension, matched field by field as DOS does: "?" stands for one character
// or for nothing at the end of a field, "*" for the rest of its field.
// Letters a-z match either case. Both sides are host bytes (UTF-8), and a
// character is a whole UTF-8 sequence: "?" matches the one DOS character that
// "é" (code page 437 82h) is, although it takes two bytes on the disk.
#pragma once

#include <string_view>

// True when name holds "*" or "?".
bool hasWildcard(std::string_view name);

// True when name matches pattern.
bool matchDosPattern(std::string_view pattern, std::string_view name);
