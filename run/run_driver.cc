#include "run/run_driver.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "filebase/filebase.h"
#include "filebase/record_check.h"
#include "platform/disk.h"
#include "platform/dos_file.h"
#include "platform/error_line.h"
#include "platform/keyboard.h"
#include "platform/memory_reserve.h"
#include "platform/own_path.h"
#include "platform/screen_output.h"
#include "platform/terminal.h"
#include "run/check_display.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "run/walk_ahead.h"
#include "screen/status_screen.h"
#include "text/path_text.h"
#include "text/shown_text.h"

namespace {

// The share of the records done, as the progress display takes it: the
// division in extended precision, the factor 100 held in single precision.
float progressPercent(std::uint32_t index, std::uint32_t count) {
  constexpr float kHundred = 100.0f;
  long double share = static_cast<long double>(index) / static_cast<long double>(count);
  return static_cast<float>(share * kHundred);
}

// The bar for percent and the counter line for the record in the buffer.
void showRunProgress(const RunState& run, float percent) {
  showProgress(percent, run.recordIndex, run.recordCount, recordFileName(run.record),
               recordInfoText(run.record));
}

bool progressDue(const RunState& run) {
  return run.progressInterval == 0 || run.recordIndex % run.progressInterval == 0;
}

// A record that could not be written stops the walk (the disk is full, the
// file at its size limit, or the device failing, and every further rewrite
// would meet the same), and so does a filebase whose path names another file
// now (every further rewrite would be lost).
bool walkStopped(const RunState& run) {
  return run.writeFailed || run.replaced || run.stoppedBy[0] != '\0';
}

// Takes in what one record's check could not do. Nothing is counted before
// what may run out of memory has been had, so a record checked again after
// that is counted once.
void noteTrouble(RunState& run, const CheckResult& result) {
  if (result.outcome == CheckOutcome::kUndecided) {
    if (run.undecidedCount == 0) {
      run.firstUndecidedError = result.error;
      try {
        run.firstUndecidedPath = std::string(recordFilePath(run.record));
      } catch (const std::bad_alloc&) {
        run.firstUndecidedPath.clear();  // the end line names no path then, but counts it
      }
    }
    ++run.undecidedCount;
  } else if (result.outcome == CheckOutcome::kWriteFailed) {
    run.writeFailed = true;
    run.writeFailedIndex = run.recordIndex;
    run.writeError = result.error;
  } else if (result.outcome == CheckOutcome::kReplaced) {
    run.replaced = true;
  }
}

// Checks the record just read into run's buffer, shows what the check did
// and takes in what it could not do. When memory runs out on the way, what
// every cache holds is given back (the look-ahead ended, every folder and
// listing forgotten: the walk probes each record itself from then on) and
// what was cut short is done once more: the check, from the record's bytes
// as read, or, once the check is done (and the record perhaps written), only
// the showing of it. False when memory runs out again; run.recordIndex then
// names the first record not checked. A record is written by one write or
// not at all, so none is torn by a check cut short.
bool checkWithinMemory(RunState& run, const CheckRules& rules, Filebase& filebase, Disk& disk,
                       WalkAhead& ahead) {
  bool checked = false;
  CheckResult result;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (!checked) {
        if (progressDue(run))
          showRunProgress(run, progressPercent(run.recordIndex, run.recordCount));
        ahead.offerAhead(run.record, run.recordIndex);
        result = checkRecord(run.record, run.recordIndex, rules, filebase, ahead);
        checked = true;
        noteTrouble(run, result);
      }
      showCheckResult(result);
      screenTick();
      return true;
    } catch (const std::bad_alloc&) {
      ahead.end();
      disk.forgetFolders();
      if (!holdMemoryReserve()) break;
      if (!checked) rereadRecord(filebase, run.record);
    }
  }
  if (checked) ++run.recordIndex;  // checked, and its trouble noted: only its showing was lost
  return false;
}

// Walks the records from the first until the end of the filebase, a key, or
// a record that stops the walk (see walkStopped). Probes of the coming
// records overlap the disk's waits (see walk_ahead.h); the look-ahead ends
// with the walk.
void walk(RunState& run, const CheckRules& rules, Filebase& filebase, Disk& disk) {
  WalkAhead ahead(disk, filebase, rules);
  for (;;) {
    if (keyWaiting()) break;
    if (!readNextRecord(filebase, run.record)) break;
    if (!checkWithinMemory(run, rules, filebase, disk, ahead)) {
      std::snprintf(run.stoppedBy, sizeof run.stoppedBy, "out of memory");
      break;
    }
    if (walkStopped(run)) break;
    ++run.recordIndex;
  }
}

// Gives the terminal back: the screen's last changes sent, the keyboard's
// mode restored. When memory runs out for the last changes, the colours and
// the cursor are given back all the same.
void giveBackTheTerminal() {
  try {
    restoreScreen();
    closeScreen();
  } catch (const std::bad_alloc&) {
    giveTerminalBack();
  }
  leaveKeyMode();
}

// Once the walk is over: the records written are put on the disk, and the
// filebase's path is asked whether it still names the file walked; if not,
// the first record the file there is not known to hold as checked is found.
void settleFilebase(RunState& run, Filebase& filebase) {
  run.flushError = flushFilebase(filebase);
  if (!run.replaced && !filebaseAtPath(filebase, true)) run.replaced = true;
  if (run.replaced) run.firstUnlike = firstRecordUnlikeAtPath(filebase, run.recordIndex);
}

}  // namespace

int reportEndOfWalk(const RunState& run, const std::string& filebasePath) {
  if (run.undecidedCount != 0)
    printErrorLine(std::to_string(run.undecidedCount) +
                   " record(s) could not be checked, the first " +
                   shownText(run.firstUndecidedPath, PathText::kDos) + ": " +
                   std::strerror(run.firstUndecidedError));
  if (run.writeFailed)
    printErrorLine("unable to write record " + std::to_string(run.writeFailedIndex) + " of " +
                   shownText(filebasePath, PathText::kDos) + ": " + std::strerror(run.writeError));
  if (run.stoppedBy[0] != '\0')
    printErrorLine(std::string(run.stoppedBy) + "; records from " +
                   std::to_string(run.recordIndex) + " on were not checked");
  if (run.replaced)
    printErrorLine("filebase " + shownText(filebasePath, PathText::kDos) +
                   " was replaced during the walk; records from " +
                   std::to_string(run.firstUnlike) + " on were not checked");
  if (run.flushError != 0)
    printErrorLine("unable to flush the records written to " +
                   shownText(filebasePath, PathText::kDos) + ": " + std::strerror(run.flushError));
  std::fflush(stdout);
  const bool trouble = run.undecidedCount != 0 || run.writeFailed || run.stoppedBy[0] != '\0' ||
                       run.replaced || run.flushError != 0;
  return trouble ? 2 : 0;
}

namespace {

// reportEndOfWalk, where memory may not be had even for its lines: then a
// line that needs none says so.
int reportWithinMemory(const RunState& run, const std::string& filebasePath) {
  try {
    return reportEndOfWalk(run, filebasePath);
  } catch (const std::bad_alloc&) {
    std::fputs("Pelko error - out of memory\n", stdout);
    std::fflush(stdout);
    return 2;
  }
}

}  // namespace

int runPelko(const char* argv0, std::uint64_t* folderListingsRead) {
  openStandardHandles();
  ignoreFileSizeSignal();
  Settings settings;
  std::optional<Disk> disk;  // made once the program's folder is known
  Filebase filebase;
  RunState run;
  bool opened = false;
  bool terminalTaken = false;
  // Without even the reserve nothing may be allocated, the line included.
  if (!holdMemoryReserve()) {
    std::fputs("Pelko error - out of memory; records from 0 on were not checked\n", stdout);
    std::fflush(stdout);
    return 2;
  }
  try {
    const std::string ownPath = ownProgramPath(argv0);
    disk.emplace(folderOf(ownPath));
    if (!loadSettings(*disk, ownPath, settings)) return 1;
    if (!openFilebase(filebase, *disk, settings.filebasePath)) return 1;
    opened = true;
    std::fflush(stdout);

    const CheckRules rules = checkRulesFrom(settings);
    run.recordCount = countRecords(filebase);
    run.progressInterval = run.recordCount / 100;

    installTerminalRestore();
    enterKeyMode();
    terminalTaken = true;
    openScreen();
    drawFrame();

    walk(run, rules, filebase, *disk);
    disk->endFolderWatches();

    // The bar stays where anything but the end of the records stopped the
    // walk.
    if (keyWaiting())
      readKey();
    else if (!walkStopped(run))
      showRunProgress(run, 100.0f);
    terminalTaken = false;
    giveBackTheTerminal();
    settleFilebase(run, filebase);
  } catch (const std::exception& failure) {
    // Nothing can go on (memory ran out even with the caches given back):
    // the terminal is given back and what was written put on the disk.
    const bool outOfMemory = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
    std::snprintf(run.stoppedBy, sizeof run.stoppedBy, "%s",
                  outOfMemory ? "out of memory" : failure.what());
    if (terminalTaken) giveBackTheTerminal();
    if (opened) run.flushError = flushFilebase(filebase);
  }
  if (opened) closeFilebase(filebase);
  if (folderListingsRead && disk) *folderListingsRead = disk->folderListingsRead();
  return reportWithinMemory(run, settings.filebasePath);
}
