// The check of one record against the disk: skip, existence, relocation,
// delete flag, size, and the rewrite when anything changed.
#pragma once

#include "filebase/filebase.h"
#include "run/run_state.h"
#include "run/settings.h"

// Brings run.record (number run.recordIndex) into line with the disk, shows
// what it did on the status display and rewrites the record in place when it
// changed. Uses and sets run.changeCount and run.missing.
void checkRecord(RunState& run, const Settings& settings, Filebase& filebase);
