#include "filebase/record_check.h"

#include <cstring>
#include <string>

#include "filebase/relocation.h"
#include "platform/dos_path.h"
#include "platform/file_probe.h"
#include "screen/status_screen.h"

namespace {

// Copies a path of at most a record's filePath field into buffer.
std::string_view holdPath(char (&buffer)[kFilePathSize], std::string_view path) {
  std::size_t length = path.size() < kFilePathSize ? path.size() : kFilePathSize;
  std::memcpy(buffer, path.data(), length);
  return std::string_view(buffer, length);
}

bool skipped(const FileRecord& record, const Settings& settings) {
  std::string_view path = recordFilePath(record);
  return !path.empty() && settings.skipDrives.find(path[0]) != std::string::npos;
}

}  // namespace

CheckResult checkRecord(RunState& run, const Settings& settings, Filebase& filebase) {
  FileRecord& record = run.record;
  if (skipped(record, settings)) return {};
  // The bytes as read, to put back if the rewrite stops partway.
  const FileRecord asRead = record;

  // The path is copied out: the record's own bytes change below.
  char pathBuffer[kFilePathSize];
  std::string_view path = holdPath(pathBuffer, recordFilePath(record));
  ProbeResult first = probeFile(path);
  if (first.undecided()) {
    return {CheckOutcome::kUndecided, first.error};
  }
  run.missing = !first.found;

  if (run.missing && switchOn(settings.searchMoved)) {
    RelocationResult moved = relocateFile(path, recordFileName(record), settings);
    if (moved.found) {
      setRecordFilePath(record, moved.newPath);
      setRecordFileName(record, moved.newName);
      path = holdPath(pathBuffer, moved.newPath);  // never longer than the field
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

  if (run.changeCount != 0) {
    if (int error = rewriteRecord(filebase, run.recordIndex, record, asRead); error != 0)
      return {CheckOutcome::kWriteFailed, error};
  }
  return {};
}
