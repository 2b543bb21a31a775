// The status display: title, progress box and the four last-action boxes,
// drawn on the PC text screen while the walk runs. Each call writes its cells
// into the console and none can fail. Texts are written whole: one longer
// than its box runs on over the template.
#pragma once

#include <cstdint>
#include <string_view>

// Clears the screen and puts up the template and the title.
void drawFrame();

// Draws the bar for percent (single precision: two percent to a full block,
// a half block for more than one percent over) and the counter line: index
// of count records done (100% when count is 0), the record's name and info,
// in light blue, which stays in force.
void showProgress(float percent, std::uint32_t index, std::uint32_t count, std::string_view name,
                  std::string_view info);

// The last-action boxes: a file found elsewhere (its old name, its new path),
// a size corrected, a file found offline and a record flagged for delete,
// each in the attribute in force.
void showRelocated(std::string_view oldName, std::string_view newPath);
void showResized(std::string_view name, std::int32_t oldSize, std::int32_t newSize);
void showOffline(std::string_view path);
void showFlagged(std::string_view path);

// Normal attribute and cursor, cursor to column 1 row 21; the screen stays.
void restoreScreen();
