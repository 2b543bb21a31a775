#include "filebase/record_check.h"

#include <cstring>
#include <string>
#include <utility>

#include "filebase/relocation.h"
#include "platform/file_probe.h"
#include "text/dos_path.h"

namespace {

// Copies a path of at most a record's filePath field into buffer.
std::string_view holdPath(char (&buffer)[kFilePathSize], std::string_view path) {
  std::size_t length = path.size() < kFilePathSize ? path.size() : kFilePathSize;
  std::memcpy(buffer, path.data(), length);
  return std::string_view(buffer, length);
}

}  // namespace

bool recordSkipped(const FileRecord& record, const CheckRules& rules) {
  return pathSkipped(recordFilePath(record), rules);
}

bool pathSkipped(std::string_view path, const CheckRules& rules) {
  return !path.empty() && rules.skipDrives.find(path[0]) != std::string::npos;
}

CheckResult checkRecord(FileRecord& record, std::uint32_t index, const CheckRules& rules,
                        Filebase& filebase, Probes& probes) {
  CheckResult result;
  if (recordSkipped(record, rules)) return result;

  // A file found early, of the size recorded, needs nothing done: the record
  // stays as it is. Any other early answer is probed again now.
  std::uint64_t earlySize = 0;
  if (probes.answerFoundAhead(index, earlySize) &&
      static_cast<std::int32_t>(recordableSize(earlySize)) == recordFileSize(record))
    return result;
  // The bytes as read, to put back if the rewrite stops partway.
  const FileRecord asRead = record;

  // The path is copied out: the record's own bytes change below.
  char pathBuffer[kFilePathSize];
  std::string_view path = holdPath(pathBuffer, recordFilePath(record));
  ProbeResult first = probes.probeFile(path);
  if (first.undecided()) {
    result.outcome = CheckOutcome::kUndecided;
    result.error = first.error;
    return result;
  }
  bool missing = !first.found;

  if (missing && rules.searchMoved) {
    RelocationResult moved = relocateFile(path, recordFileName(record), rules.search, probes);
    if (moved.undecided != 0) {
      result.outcome = CheckOutcome::kUndecided;
      result.error = moved.undecided;
      return result;
    }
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
    // The size the probe that found the file reported, in this same visit.
    std::int32_t newSize = static_cast<std::int32_t>(first.size);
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
    // Written into a file that its path no longer names, the record would be
    // lost to whoever opens the filebase next.
    if (!filebaseAtPath(filebase, false)) {
      result = CheckResult();
      result.outcome = CheckOutcome::kReplaced;
      return result;
    }
    if (int error = rewriteRecord(filebase, index, record, asRead); error != 0) {
      result.outcome = CheckOutcome::kWriteFailed;
      result.error = error;
    }
  }
  return result;
}
