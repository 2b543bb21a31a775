#include "filebase/record_check.h"

#include <string>

#include "filebase/relocation.h"
#include "platform/dos_path.h"
#include "screen/status_screen.h"

namespace {

bool skipped(const FileRecord& record, const Settings& settings) {
  std::string_view path = recordFilePath(record);
  return !path.empty() && settings.skipDrives.find(path[0]) != std::string::npos;
}

}  // namespace

void checkRecord(RunState& run, const Settings& settings, Filebase& filebase) {
  FileRecord& record = run.record;
  if (skipped(record, settings)) return;

  // The path is copied out: the record's own bytes change below.
  std::string path(recordFilePath(record));
  ProbeResult first = probeFile(path);
  run.missing = !first.found;

  if (run.missing && switchOn(settings.searchMoved)) {
    RelocationResult moved = relocateFile(path, recordFileName(record), settings);
    if (moved.found) {
      setRecordFilePath(record, moved.newPath);
      setRecordFileName(record, moved.newName);
      path = moved.newPath;
      ++run.changeCount;
      run.missing = false;
      first.size = moved.size;
    }
  }

  if (run.missing && switchOn(settings.flagMissing)) {
    ++run.changeCount;
    setRecordFlags(record, recordFlags(record) | kFlagDelete);
    showFlagged(path);
  }

  if (run.missing) {
    showOffline(path);
  } else {
    ProbeResult second = probeFile(path);
    std::uint32_t size = second.found ? second.size : first.size;
    std::int32_t newSize = static_cast<std::int32_t>(size);
    std::int32_t oldSize = recordFileSize(record);
    if (newSize != oldSize) {
      showResized(recordFileName(record), oldSize, newSize);
      setRecordFileSize(record, newSize);
      ++run.changeCount;
    }
  }

  if (run.changeCount != 0) rewriteRecord(filebase, run.recordIndex, record);
}
