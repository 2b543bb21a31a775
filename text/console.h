// The PC colour text console: an 80 x 25 screen of cells, each a code page 437
// character and an attribute byte, with a cursor and a current attribute.
//
// The console is a plain model in memory, and nothing here touches the
// terminal. The status display draws into the screen's own console
// (platform/screen_console.h); the screen output (platform/screen_output.h)
// sends its changes to the terminal.
//
// Attributes: bits 0 to 3 foreground, bits 4 to 6 background, bit 7 blink, in
// the standard PC colour numbers (01h blue, 09h light blue, 4Ah light green on
// red, ...). Columns and rows count from 1.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>
#include <vector>

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenCells = kScreenColumns * kScreenRows;

struct Cell {
  std::uint8_t character;  // code page 437
  std::uint8_t attribute;
};

inline bool operator==(Cell a, Cell b) {
  return a.character == b.character && a.attribute == b.attribute;
}

// The cells a run of writes drew, for a caller that clears what an earlier
// write drew and a later one did not draw over: indices into Console::cells,
// in the order drawn (a cell drawn twice is listed twice). A scroll of the
// screen during the writes moves the cells listed with it, and drops those
// it moves off the top.
struct DrawnCells {
  std::vector<std::uint16_t> cells;
  std::uint32_t scrolls = 0;  // the console's scroll count when the writes ended
};

struct Console {
  Cell cells[kScreenCells];       // row by row, row 1 first
  int cursorColumn = 1;           // 1 to 80
  int cursorRow = 1;              // 1 to 25
  std::uint8_t attribute = 0x07;  // used by clear, writes and scrolling
  bool cursorVisible = true;      // normal underline shape when shown
  bool bellPending = false;       // a bell was written since the last send
  bool changed = false;           // anything changed since the last send
  std::uint32_t scrolls = 0;      // times the screen scrolled up, counting on
  DrawnCells* tracing = nullptr;  // where the writes note the cells they draw, if anywhere

  Console();
};

// The cell at a 1-based column and row, which must be on the screen.
inline Cell& cellAt(Console& console, int column, int row) {
  return console.cells[(row - 1) * kScreenColumns + (column - 1)];
}
inline const Cell& cellAt(const Console& console, int column, int row) {
  return console.cells[(row - 1) * kScreenColumns + (column - 1)];
}

// Sets the attribute for what follows (all eight bits are kept).
void setTextAttribute(Console& console, std::uint8_t attribute);

// Hides the cursor, or gives it back its normal shape.
void hideCursor(Console& console);
void normalCursor(Console& console);

// Every cell becomes a blank in the current attribute; the cursor goes to
// column 1 row 1.
void clearScreen(Console& console);

// Places a rectangle of character and attribute pairs, row by row, with its
// corners at left,top and right,bottom (inclusive). pairs holds
// 2 * (right - left + 1) * (bottom - top + 1) bytes. Cells that fall outside
// the screen are dropped; the cursor does not move.
void placeCells(Console& console, int left, int top, int right, int bottom,
                const std::uint8_t* pairs);

// Moves the cursor; a position outside the screen is ignored.
void moveCursor(Console& console, int column, int row);

// Writes bytes at the cursor in the current attribute, the cursor advancing.
// Behind column 80 the text goes on at column 1 of the next row; a step below
// row 25 scrolls the screen up one row. 07h rings the bell, 08h steps one
// column left (not past column 1, nothing erased), 0Ah goes one row down in
// the same column, 0Dh goes to column 1; every other byte shows as its glyph.
void writeText(Console& console, std::string_view text);

// Notes in drawn (emptied first) every cell the writes that follow draw,
// until called with nullptr, which also stamps drawn with the scroll count.
void traceDrawing(Console& console, DrawnCells* drawn);

// printf-style formatted write; the text is never cut, whatever its length.
void writeFormatted(Console& console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void writeFormattedList(Console& console, const char* format, va_list arguments);
