// Host paths as texts on this system: looking at a path of any length, and
// the path of the current folder.
#pragma once

#include <sys/stat.h>

#include <string>

// A stat of an absolute host path (links followed) of any length: one longer
// than the system's limit on path names is looked at folder by folder from
// the root. True with info set when the path names something; false when it
// does not or cannot be looked at.
bool statLongPath(const std::string& path, struct stat& info);

// How the current folder's path is spelled.
enum class FolderSpelling {
  kLogical,   // as the shell keeps it ($PWD, links kept) when that is the current folder
  kPhysical,  // as the kernel gives it, links resolved
};

// The current folder's absolute path; "/" when it cannot be told.
std::string currentFolder(FolderSpelling spelling);
