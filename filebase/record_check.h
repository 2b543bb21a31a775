// The check of one record against the disk: skip, existence, relocation,
// delete flag, size, and the rewrite when anything changed. The check draws
// nothing: it hands up what it did, for the caller to show.
#pragma once

#include <cstdint>
#include <string>

#include "filebase/file_record.h"
#include "filebase/filebase.h"
#include "filebase/relocation.h"
#include "platform/file_probe.h"

// What the check does, as the settings file asks.
struct CheckRules {
  std::string skipDrives;    // records whose filePath starts with one of these are left alone
  bool searchMoved = false;  // look elsewhere for a file that is not where its record says
  bool flagMissing = false;  // set the delete bit of a record whose file stays missing
  SearchRules search;        // where to look, for searchMoved
};

// True for a record the rules leave alone: its filePath starts with one of
// the drives skipped. Such a record is never probed.
bool recordSkipped(const FileRecord& record, const CheckRules& rules);
// The same of a record by its file path.
bool pathSkipped(std::string_view path, const CheckRules& rules);

enum class CheckOutcome {
  kChecked,      // the record is in line with the disk (or skipped, or cut away)
  kUndecided,    // the disk could tell neither "there" nor "not there"; the record is left as it is
  kWriteFailed,  // the changed record could not be written; it is left as it was on disk
  kReplaced,     // the filebase's path names another file now: the record is not written
};

// What one check did to its record, in the order it happened: relocated, then
// flagged and found offline, or else resized.
struct CheckResult {
  CheckOutcome outcome = CheckOutcome::kChecked;
  int error = 0;  // errno of the failing call, for kUndecided and kWriteFailed

  bool relocated = false;    // the file was found elsewhere and the record points there now
  std::string oldName;       // for relocated: the record's fileName before
  std::string newPath;       // for relocated: the filePath it holds now
  bool flagged = false;      // the delete bit was set
  bool offline = false;      // the file was found nowhere (the record's file is missing)
  std::string missingPath;   // for flagged and offline: the filePath looked for
  bool resized = false;      // the recorded size was corrected
  std::string name;          // for resized: the record's fileName
  std::int32_t oldSize = 0;  // for resized: the size recorded before
  std::int32_t newSize = 0;  // for resized: the size on disk, recorded now

  // Whether the record's bytes were changed (and so written back, or tried).
  bool changed() const { return relocated || flagged || resized; }
};

// Brings record (number index of filebase, as just read) into line with the
// disk by the rules and rewrites it in place when it changed; record then
// holds the new bytes. The disk is asked through probes and nothing else: an
// answer found ahead of the walk for the record first, then a probe of each
// path. When the probe of the recorded path can tell neither "there" nor
// "not there", nothing is searched, flagged, resized or written and
// kUndecided comes back with the probe's errno. A rewrite that fails
// leaves the record on disk byte for byte as it was read and comes back as
// kWriteFailed with the write's errno; the walk is to stop there. A changed
// record is written only while the filebase's path still names the file
// opened; once it names another file (or none), nothing is written and
// kReplaced comes back, with nothing else set: the walk is to stop there.
CheckResult checkRecord(FileRecord& record, std::uint32_t index, const CheckRules& rules,
                        Filebase& filebase, Probes& probes);
