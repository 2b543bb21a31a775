/*
 * Turns the flags of a check's result into status boxes.
 */
#include "run/check_display.h"

#include "screen/status_screen.h"

// Leaves result unchanged, so checkWithinMemory can repeat the showing after a bad_alloc.
void showCheckResult(const CheckResult& result) {
  if (result.relocated) showRelocated(result.oldName, result.newPath);
  if (result.flagged) showFlagged(result.missingPath);
  if (result.offline) showOffline(result.missingPath);
  if (result.resized) showResized(result.name, result.oldSize, result.newSize);
}
