/*
 * Turns byte strings and cell rectangles into changes of the cell array, the cursor and the flags.
 * Formatted text passes through writeFormattedList to writeText, which acts on four control bytes
 * itself and hands the rest to putGlyph; lineFeed and scrollUp take over when a row or the screen
 * runs out. The current attribute colours glyphs, clears and scrolled-in rows, while placeCells
 * brings its own. During a trace putGlyph lists the cells it draws and scrollUp keeps the list in
 * step; clearScreen and placeCells leave it alone.
 */
#include "text/console.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kBlank = 0x20;

// Moves every row up by one; the new bottom row is blank in the current
// attribute.
void scrollUp(Console& console) {
  // The copy overlaps itself, so it must run forward: cell 80 moves to 0 before cell 160
  // overwrites it.
  for (int i = 0; i < kScreenCells - kScreenColumns; ++i) {
    console.cells[i] = console.cells[i + kScreenColumns];
  }
  for (int i = kScreenCells - kScreenColumns; i < kScreenCells; ++i) {
    console.cells[i] = Cell{kBlank, console.attribute};
  }
  ++console.scrolls;
  if (DrawnCells* drawn = console.tracing) {
    // Filters the list in place: kept never passes the entry being read. Index 85 becomes 5, while
    // 79 was in the top row and goes.
    std::size_t kept = 0;
    for (std::uint16_t cell : drawn->cells)
      if (cell >= kScreenColumns)
        drawn->cells[kept++] = static_cast<std::uint16_t>(cell - kScreenColumns);
    drawn->cells.resize(kept);
  }
}

void lineFeed(Console& console) {
  if (console.cursorRow < kScreenRows) {
    ++console.cursorRow;
  } else {
    scrollUp(console);
  }
}

void putGlyph(Console& console, std::uint8_t character) {
  cellAt(console, console.cursorColumn, console.cursorRow) = Cell{character, console.attribute};
  // Noted before the cursor advances, so that a scroll set off by lineFeed below shifts this entry
  // too: column 80 of row 25 goes in as 1999 and ends as 1919.
  if (console.tracing)
    console.tracing->cells.push_back(static_cast<std::uint16_t>(
        (console.cursorRow - 1) * kScreenColumns + (console.cursorColumn - 1)));
  if (console.cursorColumn < kScreenColumns) {
    ++console.cursorColumn;
  } else {
    console.cursorColumn = 1;
    lineFeed(console);
  }
}

}  // namespace

Console::Console() {
  // Member initialisers run before this body, so attribute already holds 07h.
  for (Cell& cell : cells) cell = Cell{kBlank, attribute};
}

void setTextAttribute(Console& console, std::uint8_t attribute) { console.attribute = attribute; }

void hideCursor(Console& console) {
  console.cursorVisible = false;
  console.changed = true;
}

void normalCursor(Console& console) {
  console.cursorVisible = true;
  console.changed = true;
}

void clearScreen(Console& console) {
  for (Cell& cell : console.cells) cell = Cell{kBlank, console.attribute};
  console.cursorColumn = 1;
  console.cursorRow = 1;
  console.changed = true;
}

void placeCells(Console& console, int left, int top, int right, int bottom,
                const std::uint8_t* pairs) {
  if (right < left || bottom < top) return;
  // The unclipped width, because pairs has entries for off-screen cells too.
  const long long width = static_cast<long long>(right) - left + 1;
  // Only the part of the rectangle that lies on the screen is visited.
  const int firstColumn = std::max(left, 1);
  const int lastColumn = std::min(right, kScreenColumns);
  const int firstRow = std::max(top, 1);
  const int lastRow = std::min(bottom, kScreenRows);
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = firstColumn; column <= lastColumn; ++column) {
      // Offsets count from the caller's corner: with left -1 and right 2, column 1 of the first
      // row reads from byte 4.
      const std::uint8_t* pair = pairs + 2 * ((row - top) * width + (column - left));
      cellAt(console, column, row) = Cell{pair[0], pair[1]};
    }
  }
  console.changed = true;
}

void moveCursor(Console& console, int column, int row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  console.cursorColumn = column;
  console.cursorRow = row;
  console.changed = true;
}

void writeText(Console& console, std::string_view text) {
  for (char byte : text) {
    // char may be signed; the cast keeps bytes from 80h up as positive character codes.
    const auto character = static_cast<std::uint8_t>(byte);
    switch (character) {
      case kBell:
        console.bellPending = true;
        break;
      case kBackspace:
        if (console.cursorColumn > 1) --console.cursorColumn;
        break;
      case kLineFeed:
        lineFeed(console);
        break;
      case kCarriageReturn:
        console.cursorColumn = 1;
        break;
      default:
        putGlyph(console, character);
        break;
    }
  }
  console.changed = true;
}

void traceDrawing(Console& console, DrawnCells* drawn) {
  if (drawn) drawn->cells.clear();
  // The list being closed gets the stamp, so this must precede the replacement of tracing. The
  // console keeps just the pointer: drawn has to outlive its trace.
  if (!drawn && console.tracing) console.tracing->scrolls = console.scrolls;
  console.tracing = drawn;
}

void writeFormattedList(Console& console, const char* format, va_list arguments) {
  // Screen texts fit the stack buffer; a longer one is formatted again into a
  // buffer of its full length.
  char text[1024];
  va_list again;
  // The first vsnprintf uses up arguments, so a second pass needs its own copy, ended on both ways
  // out.
  va_copy(again, arguments);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  // length leaves out the terminator: 1023 characters still fit, 1024 take the long way.
  if (static_cast<std::size_t>(length) < sizeof text) {
    writeText(console, std::string_view(text, static_cast<std::size_t>(length)));
  } else {
    std::string longText(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(longText.data(), longText.size(), format, again);
    writeText(console, std::string_view(longText.data(), static_cast<std::size_t>(length)));
  }
  va_end(again);
}

void writeFormatted(Console& console, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeFormattedList(console, format, arguments);
  va_end(arguments);
}
