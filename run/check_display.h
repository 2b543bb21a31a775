// What the check of one record did, put on the status display's boxes.
#pragma once

#include "filebase/record_check.h"

// Shows each thing the check did in the box for it, in the order it happened:
// the relocation, then the delete flag and the file found offline, or else
// the size corrected. A record the check left alone shows nothing.
void showCheckResult(const CheckResult& result);
