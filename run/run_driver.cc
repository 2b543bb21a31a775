#include "run/run_driver.h"

#include <cstdio>
#include <cstring>

#include "filebase/filebase.h"
#include "filebase/record_check.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/error_line.h"
#include "platform/file_probe.h"
#include "platform/keyboard.h"
#include "platform/look_ahead.h"
#include "platform/own_path.h"
#include "platform/screen_output.h"
#include "platform/terminal.h"
#include "run/check_display.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "screen/status_screen.h"

namespace {

// How many records ahead of the walk are probed, and by at most how many
// threads: enough for the waits of slow storage to overlap (see
// bench/README.md). Threads are started only as the disk asks for them: a
// few on a fast disk, where more would only contend with the walk.
constexpr unsigned kLookAheadDepth = 256;
constexpr unsigned kLookAheadThreads = 64;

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

// Takes in what one record's check could not do.
void noteTrouble(RunState& run, const CheckResult& result) {
  if (result.outcome == CheckOutcome::kUndecided) {
    if (run.undecidedCount++ == 0) {
      run.firstUndecidedPath = std::string(recordFilePath(run.record));
      run.firstUndecidedError = result.error;
    }
  } else if (result.outcome == CheckOutcome::kWriteFailed) {
    run.writeFailed = true;
    run.writeFailedIndex = run.recordIndex;
    run.writeError = result.error;
  }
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
  std::fflush(stdout);
  return run.undecidedCount != 0 || run.writeFailed ? 2 : 0;
}

int runPelko(const char* argv0) {
  openStandardHandles();
  ignoreFileSizeSignal();
  const std::string ownPath = ownProgramPath(argv0);
  setProgramFolder(folderOf(ownPath));

  Settings settings;
  if (!loadSettings(ownPath, settings)) return 1;
  Filebase filebase;
  if (!openFilebase(filebase, settings.filebasePath)) return 1;
  std::fflush(stdout);

  const CheckRules rules = checkRulesFrom(settings);
  RunState run;
  run.recordCount = countRecords(filebase);
  run.progressInterval = run.recordCount / 100;

  // Probes of the coming records overlap the disk's waits; see look_ahead.h.
  startLookAhead(kLookAheadThreads, kLookAheadDepth);
  installTerminalRestore();
  enterKeyMode();
  openScreen();
  drawFrame();

  for (;;) {
    if (keyWaiting()) break;
    if (!readNextRecord(filebase, run.record)) break;
    if (progressDue(run)) showRunProgress(run, progressPercent(run.recordIndex, run.recordCount));
    const CheckResult result = checkRecord(run.record, run.recordIndex, rules, filebase);
    showCheckResult(result);
    noteTrouble(run, result);
    // A record that could not be written stops the walk: the disk is full,
    // the file at its size limit, or the device failing, and every further
    // rewrite would meet the same.
    if (run.writeFailed) break;
    ++run.recordIndex;
    screenTick();
  }

  // The bar stays where a key or a failed write stopped the walk.
  if (keyWaiting())
    readKey();
  else if (!run.writeFailed)
    showRunProgress(run, 100.0f);
  stopLookAhead();
  restoreScreen();
  closeScreen();
  leaveKeyMode();
  closeFilebase(filebase);
  return reportEndOfWalk(run, settings.filebasePath);
}
