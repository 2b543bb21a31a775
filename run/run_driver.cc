#include "run/run_driver.h"

#include <cstdio>

#include "filebase/filebase.h"
#include "filebase/record_check.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_probe.h"
#include "platform/keyboard.h"
#include "platform/own_path.h"
#include "platform/terminal.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "screen/status_screen.h"

namespace {

// The share of the records done, as the progress display takes it: the
// division in extended precision, the factor 100 held in single precision.
float progressPercent(std::uint32_t index, std::uint32_t count) {
  constexpr float kHundred = 100.0f;
  long double share = static_cast<long double>(index) / static_cast<long double>(count);
  return static_cast<float>(share * kHundred);
}

bool progressDue(const RunState& run) {
  return run.progressInterval == 0 || run.recordIndex % run.progressInterval == 0;
}

}  // namespace

int runPelko(const char* argv0) {
  openStandardHandles();
  const std::string ownPath = ownProgramPath(argv0);
  setDriveMapFolder(folderOf(ownPath));

  Settings settings;
  if (!loadSettings(ownPath, settings)) return 1;
  Filebase filebase;
  if (!openFilebase(filebase, settings.filebasePath)) return 1;
  std::fflush(stdout);

  RunState run;
  run.recordCount = countRecords(filebase);
  run.progressInterval = run.recordCount / 100;

  installTerminalRestore();
  enterKeyMode();
  openScreen();
  drawFrame();

  for (;;) {
    if (keyWaiting()) break;
    if (!readNextRecord(filebase, run.record)) break;
    run.changeCount = 0;
    if (progressDue(run)) showProgress(run, progressPercent(run.recordIndex, run.recordCount));
    checkRecord(run, settings, filebase);
    ++run.recordIndex;
    screenTick();
  }

  if (keyWaiting())
    readKey();
  else
    showProgress(run, 100.0f);
  restoreScreen();
  closeScreen();
  leaveKeyMode();
  closeFilebase(filebase);
  return 0;
}
