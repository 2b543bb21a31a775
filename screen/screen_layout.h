// Where the status display's boxes lie on the 80 x 25 text screen: the rows
// and columns the template draws the boxes at and the status display writes
// its texts into. Rows and columns count from 1.
#pragma once

// Every box spans these columns, borders included.
constexpr int kBoxLeft = 15;
constexpr int kBoxRight = 66;

// The top border of each box; the box's text lies on the row below it.
constexpr int kProgressBoxTop = 5;  // two inner rows: the bar, then the counter line
constexpr int kRelocatedBoxTop = 9;
constexpr int kResizedBoxTop = 12;
constexpr int kOfflineBoxTop = 15;
constexpr int kFlaggedBoxTop = 18;

constexpr int kBarRow = kProgressBoxTop + 1;
constexpr int kCounterRow = kProgressBoxTop + 2;
constexpr int kRelocatedRow = kRelocatedBoxTop + 1;
constexpr int kResizedRow = kResizedBoxTop + 1;
constexpr int kOfflineRow = kOfflineBoxTop + 1;
constexpr int kFlaggedRow = kFlaggedBoxTop + 1;

// The bar fills the progress box's first inner row; the texts start one
// column further in.
constexpr int kBarColumn = kBoxLeft + 1;
constexpr int kBarCells = kBoxRight - kBoxLeft - 1;  // 50
constexpr int kTextColumn = kBoxLeft + 2;

// Where the cursor is left when the display is given back.
constexpr int kRestoreRow = 21;
