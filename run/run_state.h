// The run-wide state of one walk over the filebase, owned by the run driver.
#pragma once

#include <cstdint>
#include <string>

#include "filebase/file_record.h"

struct RunState {
  std::uint32_t recordIndex = 0;       // record being processed, from 0
  std::uint32_t recordCount = 0;       // whole records when the walk began
  std::uint32_t progressInterval = 0;  // recordCount / 100; 0 refreshes every record
  FileRecord record{};                 // the one record buffer, reused for every record

  // What the walk could not do, reported when it is over.
  std::uint32_t undecidedCount = 0;  // records the disk could not tell about
  std::string firstUndecidedPath;    // the first such record's filePath, as stored
  int firstUndecidedError = 0;       // and why its file could not be looked for (errno)
  bool writeFailed = false;  // a changed record could not be written; the walk stopped there
  std::uint32_t writeFailedIndex = 0;  // that record's number, from 0
  int writeError = 0;                  // errno of the failed write
  // What stopped the walk at recordIndex when nothing could go on ("out of
  // memory"), empty otherwise. Held in place: memory may have run out.
  char stoppedBy[96] = "";
  bool replaced = false;          // the filebase's path names another file now (or none)
  std::uint32_t firstUnlike = 0;  // for replaced: the first record the file at the path
                                  // is not known to hold as checked
  int flushError = 0;  // errno of the flush of the records written, 0 when it went through
};
