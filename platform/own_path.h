// The running program's own path, as DOS hands it to a program.
#pragma once

#include <string>

// The path the program was started by. On POSIX systems, made absolute
// without resolving links:
// argv0 when it holds a slash, otherwise its first match on PATH, and
// /proc/self/exe as the last resort. When the last component has no
// extension, ".EXE" is appended, as DOS names programs. On Windows, the path
// the system gives (GetModuleFileNameW) as UTF-8, and argv0 is not looked at.
std::string ownProgramPath(const char* argv0);

// The folder part of a host path ("." when it has none).
std::string folderOf(const std::string& path);
