// The file probe: does the file a DOS path names exist, and how big is it?
//
// Found means a regular file (links followed) whose name does not start with
// a dot; folders, pipes, sockets and devices never count. "*" and "?" in the
// last component match as DOS patterns, the first eligible match in byte
// order counting. A probe that meets an error other than "not there"
// (EACCES, EIO, EMFILE, ...) on the way is undecided: neither found nor
// missing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/path_resolver.h"

struct ProbeResult {
  bool found = false;
  std::uint32_t size = 0;  // the file's size, its low 32 bits
  int error = 0;           // set when the disk could not tell: the errno met

  bool undecided() const { return error != 0; }
};

ProbeResult probeFile(std::string_view dosPath);

// True when most of the latest probes waited on the disk (took longer than
// the caches answer), rather than being answered from memory.
bool probesWaitOnTheDisk();

// Where an existing entry named by path is to be opened: the descriptor of
// the folder that holds it (owned by the folder cache, valid until its next
// use) and the entry's name there. kMissing when the path names nothing;
// kUndecided (error set) when the disk could not tell.
Lookup resolveForOpen(std::string_view path, PathText text, int& folderFd, std::string& entry,
                      int& error);
