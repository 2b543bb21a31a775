// DOS name patterns: "*" and "?" in a file name, matched against names on the
// disk.
//
// A pattern and a name are each split at their last dot into a base and an
// extension, matched field by field as DOS does: "?" stands for one character
// or for nothing at the end of a field, "*" for the rest of its field. Both
// sides are host bytes (a DOS pattern's UTF-8 spelling, a name on the disk)
// matched as the DOS characters they stand for (dos_name.h), upper-cased: a
// name matches when it does so read as text or read as its bytes. So "?"
// matches the one DOS character "é" (code page 437 82h) is, although it takes
// two bytes on the disk, or three as "e" and a combining acute.
#pragma once

#include <string_view>

// True when name holds "*" or "?".
bool hasWildcard(std::string_view name);

// True when name matches pattern.
bool matchDosPattern(std::string_view pattern, std::string_view name);
