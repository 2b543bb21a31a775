// The status display: title, progress box and the four last-action boxes,
// drawn on the PC text screen while the walk runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/run_state.h"

// Clears the screen and puts up the template and the title.
void drawFrame();

// Draws the bar for percent (single precision) and the counter line with the
// run's index, count and the buffered record's name and info text.
void showProgress(const RunState& run, float percent);

void showRelocated(std::string_view oldName, std::string_view newPath);
void showResized(std::string_view name, std::int32_t oldSize, std::int32_t newSize);
void showOffline(std::string_view path);
void showFlagged(std::string_view path);

// Normal attribute and cursor, cursor to column 1 row 21; the screen stays.
void restoreScreen();
