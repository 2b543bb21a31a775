// The check of one record against the disk: skip, existence, relocation,
// delete flag, size, and the rewrite when anything changed.
#pragma once

#include "filebase/filebase.h"
#include "run/run_state.h"
#include "run/settings.h"

enum class CheckOutcome {
  kChecked,      // the record is in line with the disk (or skipped, or cut away)
  kUndecided,    // the disk could tell neither "there" nor "not there"; the record is left as it is
  kWriteFailed,  // the changed record could not be written; it is left as it was on disk
};

struct CheckResult {
  CheckOutcome outcome = CheckOutcome::kChecked;
  int error = 0;  // errno of the failing call, for kUndecided and kWriteFailed
};

// Brings run.record (number run.recordIndex) into line with the disk, shows
// what it did on the status display and rewrites the record in place when it
// changed. Uses and sets run.changeCount and run.missing. When the probe of
// the recorded path can tell neither "there" nor "not there", nothing is
// searched, flagged, resized or written. A rewrite that fails leaves the
// record on disk byte for byte as it was read; the walk is to stop there.
CheckResult checkRecord(RunState& run, const Settings& settings, Filebase& filebase);
