// DOS paths on the host: splitting and joining them, finding what they name,
// and the file probe.
//
// Every DOS path goes through one resolver before it is opened or probed:
//  - "X:" at its start names the host folder dosdevices/X: beside the program
//    (either letter case; a link or a real folder). A drive without an entry
//    resolves nowhere.
//  - Without a drive the path is a host path, absolute or relative to the
//    current folder.
//  - Backslash and slash both separate components; "." and ".." are folded,
//    and ".." never climbs above a drive's root.
//  - Each component is the entry of that exact name when there is one,
//    otherwise the first entry in byte order that equals it with a-z
//    upper-cased on both sides. Bytes 80h-FFh of DOS texts are code page 437
//    and are looked up as their UTF-8 glyphs.
//
// Folder listings needed for case-insensitive matching are cached and checked
// against the folder's identity and change time before a miss is believed, so
// a probe costs about one stat and still sees files created, renamed or
// deleted since the last one.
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

struct ProbeResult {
  bool found = false;
  std::uint32_t size = 0;  // the file's size, its low 32 bits
};

// Finds the file a DOS path names: a regular file (links followed) whose name
// does not start with a dot. "*" and "?" in the last component match as DOS
// patterns, the first eligible match in byte order counting. Anything else,
// and any error, is "not found".
ProbeResult probeFile(std::string_view dosPath);

// How the bytes of a path are to be taken.
enum class PathText {
  kDos,   // code page 437, as stored in the settings file and filebase
  kHost,  // already the host's bytes (the program's own path)
};

// The host path of an existing entry named by path, for opening it. Returns
// false when the path resolves nowhere.
bool resolvePath(std::string_view path, PathText text, std::string& hostPath);

// The folder that holds the dosdevices/ drive map (the program's folder).
// Forgets all cached listings.
void setDriveMapFolder(const std::string& folder);

// Forgets all cached listings and resolved folders.
void forgetPathCache();

// How many folder listings have been read since the cache was made; for tests
// and the benchmark.
std::uint64_t folderListingsRead();
