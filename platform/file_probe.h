// The file probe: does the file a DOS path names exist, and how big is it?
//
// Found means a regular file (links followed) whose name does not start with
// a dot; folders, pipes, sockets and devices never count. "*" and "?" in the
// last component match as DOS patterns, the first eligible match in byte
// order counting. A probe that meets an error other than "not there"
// (EACCES, EIO, EMFILE, ...) on the way is undecided: neither found nor
// missing.
//
// Names are matched as DOS compares them (dos_name.h), on every build. On
// Windows the system's find-first gathers the candidates, hidden, system and
// folder entries never count, and a name the system keeps for a device
// (CON, NUL.TXT, ...) is never a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/path_text.h"

// The size a record holds for a file of size bytes: the record's field is a
// signed 32-bit number, so a file of 2^31 bytes or more is recorded as
// 2,147,483,647, its largest value. The same on every build.
constexpr std::uint32_t kLargestRecordedSize = 0x7FFFFFFF;
constexpr std::uint32_t recordableSize(std::uint64_t size) {
  return size > kLargestRecordedSize ? kLargestRecordedSize : static_cast<std::uint32_t>(size);
}

struct ProbeResult {
  bool found = false;
  std::uint32_t size = 0;  // the file's size as a record holds it (recordableSize)
  int error = 0;           // set when the disk could not tell: the errno met

  bool undecided() const { return error != 0; }
};

ProbeResult probeFile(std::string_view dosPath);

// Whether probes are timed (off at first): only a walk that must decide
// whether the disk keeps it waiting (see look_ahead.h) pays for the clock.
void timeProbes(bool on);

// True when most of the latest timed probes waited on the disk (took longer
// than the caches answer), rather than being answered from memory.
bool probesWaitOnTheDisk();
