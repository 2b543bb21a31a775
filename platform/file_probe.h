// The file probe: does the file a DOS path names exist, and how big is it?
//
// Found means a regular file (links followed) whose name does not start with
// a dot; folders, pipes, sockets and devices never count. "*" and "?" in the
// last component match as DOS patterns, the first eligible match in byte
// order counting. A probe that meets an error other than "not there"
// (EACCES, EIO, EMFILE, ...) on the way is undecided: neither found nor
// missing.
//
// Names are matched as DOS compares them (text/dos_name.h), on every build. On
// Windows the system's find-first gathers the candidates, hidden, system and
// folder entries never count, and a name the system keeps for a device
// (CON, NUL.TXT, ...) is never a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// What the record check asks the disk through: the probe of a path, and the
// answer a probe made ahead of the walk found for a record. A Disk (disk.h)
// probes each path when asked and has no answers ahead; a walk's look-ahead
// (run/walk_ahead.h) has them.
class Probes {
 public:
  virtual ~Probes() = default;

  // The probe of dosPath, made now.
  virtual ProbeResult probeFile(std::string_view dosPath) = 0;

  // True, with size set, when a probe made ahead of the walk found the file
  // of the record numbered index and its answer still holds; false when the
  // record is to be probed now.
  virtual bool answerFoundAhead(std::uint32_t index, std::uint64_t& size) = 0;

  // The probes of one record's search for its moved file, made right after
  // the probe of its recorded path, go between these two. endSearch is true
  // when their answers stand; false when something changed on the disk
  // meanwhile that they may not have seen: the search is then to be made
  // again, and each probe of it stands on its own. By default every probe
  // stands on its own.
  virtual void beginSearch() {}
  virtual bool endSearch() { return true; }

  // Within a search: the first of folders (DOS folders, each ending in a
  // backslash), from the one numbered from on, whose candidate folder + name
  // is to be probed, or folders.size(). Those before it are misses the
  // search has confirmed as their probes would have, without a probe each.
  // By default none is passed over.
  virtual std::size_t firstToProbe(const std::vector<std::string>& /*folders*/, std::size_t from,
                                   std::string_view /*name*/) {
    return from;
  }
};
