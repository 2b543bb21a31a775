// The text console's cell model: clear, placing cells, the cursor, and the
// formatted write with its wrap, scroll and control bytes.
#include "text/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The characters of one row as text (blanks as blanks).
std::string rowText(const Console& console, int row) {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column) {
    text.push_back(static_cast<char>(cellAt(console, column, row).character));
  }
  return text;
}

std::string padded(std::string text) {
  text.resize(kScreenColumns, ' ');
  return text;
}

TEST(Console, ClearBlanksInCurrentAttributeAndHomesCursor) {
  Console console;
  moveCursor(console, 40, 12);
  writeText(console, "x");
  setTextAttribute(console, 0x1E);
  clearScreen(console);
  for (const Cell& cell : console.cells) EXPECT_EQ(cell, (Cell{' ', 0x1E}));
  EXPECT_EQ(console.cursorColumn, 1);
  EXPECT_EQ(console.cursorRow, 1);
}

TEST(Console, AttributeKeepsAllEightBits) {
  Console console;
  setTextAttribute(console, 0xCF);
  writeText(console, "A");
  EXPECT_EQ(cellAt(console, 1, 1), (Cell{'A', 0xCF}));
}

TEST(Console, MoveCursorIgnoresPositionsOffScreen) {
  Console console;
  moveCursor(console, 80, 25);
  EXPECT_EQ(console.cursorColumn, 80);
  EXPECT_EQ(console.cursorRow, 25);
  const int outside[][2] = {{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-3, -3}};
  for (const auto& position : outside) {
    moveCursor(console, position[0], position[1]);
    EXPECT_EQ(console.cursorColumn, 80) << position[0] << "," << position[1];
    EXPECT_EQ(console.cursorRow, 25) << position[0] << "," << position[1];
  }
}

TEST(Console, PlaceCellsRowByRowWithoutMovingCursor) {
  Console console;
  moveCursor(console, 3, 4);
  const std::uint8_t pairs[] = {'a', 0x01, 'b', 0x02, 'c', 0x03,   // row 10
                                'd', 0x04, 'e', 0x05, 'f', 0x06};  // row 11
  placeCells(console, 20, 10, 22, 11, pairs);
  EXPECT_EQ(cellAt(console, 20, 10), (Cell{'a', 0x01}));
  EXPECT_EQ(cellAt(console, 22, 10), (Cell{'c', 0x03}));
  EXPECT_EQ(cellAt(console, 20, 11), (Cell{'d', 0x04}));
  EXPECT_EQ(cellAt(console, 22, 11), (Cell{'f', 0x06}));
  EXPECT_EQ(cellAt(console, 23, 10), (Cell{' ', 0x07}));
  EXPECT_EQ(console.cursorColumn, 3);
  EXPECT_EQ(console.cursorRow, 4);
}

TEST(Console, PlaceCellsDropsWhatFallsOffScreen) {
  Console console;
  // A 4 x 3 rectangle hanging over the bottom right corner, and one over the
  // top left.
  std::uint8_t pairs[2 * 4 * 3];
  for (int i = 0; i < 12; ++i) {
    pairs[2 * i] = static_cast<std::uint8_t>('A' + i);
    pairs[2 * i + 1] = 0x0F;
  }
  placeCells(console, 79, 24, 82, 26, pairs);
  EXPECT_EQ(cellAt(console, 79, 24).character, 'A');
  EXPECT_EQ(cellAt(console, 80, 24).character, 'B');
  EXPECT_EQ(cellAt(console, 79, 25).character, 'E');
  EXPECT_EQ(cellAt(console, 80, 25).character, 'F');
  EXPECT_EQ(cellAt(console, 1, 1).character, ' ');  // nothing spilled over

  placeCells(console, -1, 0, 2, 2, pairs);
  // Column 1 row 1 is the rectangle's third cell of its second row.
  EXPECT_EQ(cellAt(console, 1, 1).character, 'G');
  EXPECT_EQ(cellAt(console, 2, 1).character, 'H');
  EXPECT_EQ(cellAt(console, 1, 2).character, 'K');
  EXPECT_EQ(cellAt(console, 2, 2).character, 'L');
}

TEST(Console, WriteAdvancesCursorInCurrentAttribute) {
  Console console;
  moveCursor(console, 5, 3);
  setTextAttribute(console, 0x09);
  writeFormatted(console, "%s=%d", "n", 42);
  EXPECT_EQ(rowText(console, 3), padded("    n=42"));
  EXPECT_EQ(cellAt(console, 5, 3).attribute, 0x09);
  EXPECT_EQ(cellAt(console, 8, 3).attribute, 0x09);
  EXPECT_EQ(cellAt(console, 9, 3).attribute, 0x07);
  EXPECT_EQ(console.cursorColumn, 9);
  EXPECT_EQ(console.cursorRow, 3);
}

TEST(Console, WrapsRightAfterColumn80) {
  Console console;
  moveCursor(console, 78, 5);
  writeText(console, "abc");
  EXPECT_EQ(rowText(console, 5).substr(77), "abc");
  EXPECT_EQ(console.cursorColumn, 1);
  EXPECT_EQ(console.cursorRow, 6);
  writeText(console, "d");
  EXPECT_EQ(rowText(console, 6), padded("d"));
}

TEST(Console, StepBelowLastRowScrollsUp) {
  Console console;
  moveCursor(console, 1, 1);
  writeText(console, "top");
  moveCursor(console, 1, 2);
  writeText(console, "second");
  setTextAttribute(console, 0x1F);
  moveCursor(console, 79, 25);
  writeText(console, "xyz");
  // Writing column 80 of row 25 wraps: the screen moves up, z lands on the
  // new bottom row, which is blank in the current attribute.
  EXPECT_EQ(rowText(console, 1), padded("second"));
  EXPECT_EQ(rowText(console, 24).substr(78), "xy");
  EXPECT_EQ(rowText(console, 25), padded("z"));
  EXPECT_EQ(cellAt(console, 2, 25), (Cell{' ', 0x1F}));
  EXPECT_EQ(console.cursorColumn, 2);
  EXPECT_EQ(console.cursorRow, 25);
}

TEST(Console, ControlBytes) {
  struct Case {
    const char* text;
    int startColumn, startRow;
    const char* rowAfter;  // the start row's text afterwards
    int column, row;       // cursor afterwards
    bool bell;
  };
  const Case cases[] = {
      {"ab\acd", 1, 3, "abcd", 5, 3, true},    // bell: no cell, no step
      {"abc\b\bX", 1, 3, "aXc", 3, 3, false},  // backspace steps back, erases nothing
      {"\b\bX", 1, 3, "X", 2, 3, false},       // not past column 1
      {"ab\ncd", 1, 3, "ab", 5, 4, false},     // line feed keeps the column
      {"abc\rX", 1, 3, "Xbc", 2, 3, false},    // carriage return to column 1
      {"a\tb\x1b"
       "c",
       1, 3,
       "a\tb\x1b"
       "c",
       6, 3, false},  // tab and ESC are glyphs
  };
  for (const Case& c : cases) {
    Console console;
    moveCursor(console, c.startColumn, c.startRow);
    writeText(console, c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rowText(console, c.startRow), padded(c.rowAfter));
    EXPECT_EQ(console.cursorColumn, c.column);
    EXPECT_EQ(console.cursorRow, c.row);
    EXPECT_EQ(console.bellPending, c.bell);
  }
}

TEST(Console, LineFeedOnLastRowScrolls) {
  Console console;
  moveCursor(console, 1, 25);
  writeText(console, "bottom\nx");
  EXPECT_EQ(rowText(console, 24), padded("bottom"));
  EXPECT_EQ(rowText(console, 25), padded("      x"));
  EXPECT_EQ(console.cursorRow, 25);
}

TEST(Console, LongFormattedTextIsNeverCut) {
  Console console;
  clearScreen(console);
  // 1,500 characters from row 1: they fill 18 rows and 60 cells of row 19.
  const std::string text(1500, 'x');
  writeFormatted(console, "%s|", text.c_str());
  EXPECT_EQ(rowText(console, 18), std::string(80, 'x'));
  EXPECT_EQ(rowText(console, 19), padded(std::string(60, 'x') + "|"));
  EXPECT_EQ(console.cursorColumn, 62);
  EXPECT_EQ(console.cursorRow, 19);
}

}  // namespace

// A traced write lists the cells it drew, in order; control bytes draw
// nothing, and a scroll moves what was listed up with the screen.
TEST(Console, TracedWritesListTheCellsTheyDraw) {
  const struct {
    const char* what;
    int column, row;
    std::string text;
    std::vector<std::uint16_t> cells;
    std::uint32_t scrolls;
  } cases[] = {
      {"plain", 3, 2, "ab", {82, 83}, 0},
      {"wrapping at column 80", 80, 1, "xy", {79, 80}, 0},
      {"controls draw nothing", 5, 1, "a\bb\rc\nd\a", {4, 4, 0, 81}, 0},
      {"a scroll moves the cells up", 1, 25, "a\nb", {1840, 1921}, 1},
      {"cells scrolled off the top are dropped",
       1,
       1,
       "a" + std::string(25, '\n') + "b",
       {1921},
       1},
  };
  for (const auto& k : cases) {
    Console console;
    DrawnCells drawn;
    drawn.cells = {7, 7, 7};  // emptied by the trace
    moveCursor(console, k.column, k.row);
    traceDrawing(console, &drawn);
    writeText(console, k.text);
    traceDrawing(console, nullptr);
    writeText(console, "z");  // no longer traced
    EXPECT_EQ(drawn.cells, k.cells) << k.what;
    EXPECT_EQ(drawn.scrolls, k.scrolls) << k.what;
    EXPECT_EQ(console.scrolls, k.scrolls) << k.what;
  }
}
