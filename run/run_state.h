// The run-wide state of one walk over the filebase, owned by the run driver.
#pragma once

#include <cstdint>

#include "filebase/file_record.h"

struct RunState {
  std::uint32_t recordIndex = 0;       // record being processed, from 0
  std::uint32_t recordCount = 0;       // whole records when the walk began
  std::uint32_t progressInterval = 0;  // recordCount / 100; 0 refreshes every record
  FileRecord record{};                 // the one record buffer, reused for every record
  int changeCount = 0;                 // changes made to the record in this visit
  bool missing = false;                // the record's file was not found
};
