// The status display's template: the image of screen rows 1 to 24 that
// drawFrame places before the title and the boxes' texts are written.
//
// 24 rows of 80 cells, row by row, each cell its code page 437 character
// followed by its attribute (3,840 bytes):
//   rows 1 and 3   dashed rule in shades of blue, cyan, green and yellow
//   rows 5 to 8    progress box, the bar's track (42h) on row 6
//   rows 9 to 20   the four last-action boxes, three rows each
//   all other      blanks in white on black (0Fh)
// Every box spans columns 15 to 66 and carries its label in its top border.
#pragma once

#include <array>
#include <cstdint>

constexpr int kTemplateColumns = 80;
constexpr int kTemplateRows = 24;
constexpr int kTemplateBytes = kTemplateColumns * kTemplateRows * 2;

extern const std::array<std::uint8_t, kTemplateBytes> kScreenTemplate;
