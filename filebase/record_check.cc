#include "filebase/record_check.h"

#include <cstring>
#include <string>
#include <utility>

#include "filebase/relocation.h"
#include "platform/dos_path.h"
#include "platform/file_probe.h"

namespace {

// Copies a path of at most a record's filePath field into buffer.
std::string_view holdPath(char (&buffer)[kFilePathSize], std::string_view path) {
  std::size_t length = path.size() < kFilePathSize ? path.size() : kFilePathSize;
  std::memcpy(buffer, path.data(), length);
  return std::string_view(buffer, length);
}

bool skipped(const FileRecord& record, const CheckRules& rules) {
  std::string_view path = recordFilePath(record);
  return !path.empty() && rules.skipDrives.find(path[0]) != std::string::npos;
}

}  // namespace

CheckResult checkRecord(FileRecord& record, std::uint32_t index, const CheckRules& rules,
                        Filebase& filebase) {
  CheckResult result;
  if (skipped(record, rules)) return result;
  // The bytes as read, to put back if the rewrite stops partway.
  const FileRecord asRead = record;

  // The path is copied out: the record's own bytes change below.
  char pathBuffer[kFilePathSize];
  std::string_view path = holdPath(pathBuffer, recordFilePath(record));
  ProbeResult first = probeFile(path);
  if (first.undecided()) {
    result.outcome = CheckOutcome::kUndecided;
    result.error = first.error;
    return result;
  }
  bool missing = !first.found;

  if (missing && rules.searchMoved) {
    RelocationResult moved = relocateFile(path, recordFileName(record), rules.search);
    if (moved.found) {
      result.relocated = true;
      result.oldName = recordFileName(record);
      setRecordFilePath(record, moved.newPath);
      setRecordFileName(record, moved.newName);
      path = holdPath(pathBuffer, moved.newPath);  // never longer than the field
      result.newPath = std::move(moved.newPath);
      missing = false;
      first.size = moved.size;
    }
  }

  if (missing) {
    result.offline = true;
    result.missingPath = path;
    if (rules.flagMissing) {
      setRecordFlags(record, recordFlags(record) | kFlagDelete);
      result.flagged = true;
    }
  } else {
    ProbeResult second = probeFile(path);
    std::uint32_t size = second.found ? second.size : first.size;
    std::int32_t newSize = static_cast<std::int32_t>(size);
    std::int32_t oldSize = recordFileSize(record);
    if (newSize != oldSize) {
      result.resized = true;
      result.name = recordFileName(record);
      result.oldSize = oldSize;
      result.newSize = newSize;
      setRecordFileSize(record, newSize);
    }
  }

  if (result.changed()) {
    if (int error = rewriteRecord(filebase, index, record, asRead); error != 0) {
      result.outcome = CheckOutcome::kWriteFailed;
      result.error = error;
    }
  }
  return result;
}
