#include "filebase/record_check.h"

#include <cstring>
#include <string>
#include <utility>

#include "filebase/relocation.h"
#include "platform/file_probe.h"
#include "platform/look_ahead.h"
#include "text/dos_path.h"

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

// The next record number to offer to the look-ahead, and the next whose
// folder is to be asked for ahead.
struct LookAheadOffers {
  std::uint64_t next = 0;
  std::uint64_t prepared = 0;
};

LookAheadOffers offers;

// Past a record that waits for its folder, the folders of the records read
// after it are asked for too, so that on slow storage they come in together.
void prepareFoldersAhead(std::uint32_t index, const CheckRules& rules, const Filebase& filebase,
                         std::size_t ahead) {
  if (offers.prepared <= offers.next) offers.prepared = offers.next + 1;
  FileRecord coming;
  char pathBuffer[kFilePathSize];
  for (; offers.prepared - index - 1 < ahead; ++offers.prepared) {
    recordReadAhead(filebase, static_cast<std::size_t>(offers.prepared - index - 1), coming);
    if (!skipped(coming, rules))
      lookAheadPrepare(offers.prepared, holdPath(pathBuffer, recordFilePath(coming)));
  }
}

// Offers the paths of the records read ahead of this one, as far as the
// look-ahead has room. Skipped records are not probed, so not offered. This
// record itself is offered when it was held back for its folder: once the
// folder is in, its probe and those of the records after it go together.
void offerRecordsAhead(const FileRecord& record, std::uint32_t index, const CheckRules& rules,
                       const Filebase& filebase) {
  if (!lookAheadRoom()) return;
  char pathBuffer[kFilePathSize];
  if (offers.next < index) offers.next = index;
  if (offers.next == index) {
    if (!skipped(record, rules)) {
      awaitFolderFor(index);
      if (!lookAheadOffer(index, holdPath(pathBuffer, recordFilePath(record)))) return;
    }
    ++offers.next;
  }
  const std::size_t ahead = recordsReadAhead(filebase);
  FileRecord coming;
  while (offers.next - index - 1 < ahead && lookAheadRoom()) {
    recordReadAhead(filebase, static_cast<std::size_t>(offers.next - index - 1), coming);
    if (!skipped(coming, rules) &&
        !lookAheadOffer(offers.next, holdPath(pathBuffer, recordFilePath(coming)))) {
      prepareFoldersAhead(index, rules, filebase, ahead);
      break;
    }
    ++offers.next;
  }
}

}  // namespace

CheckResult checkRecord(FileRecord& record, std::uint32_t index, const CheckRules& rules,
                        Filebase& filebase, Probes& probes) {
  CheckResult result;
  offerRecordsAhead(record, index, rules, filebase);
  if (skipped(record, rules)) return result;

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
