#include "text/renderer.h"

#include "text/cp437.h"

namespace {

// PC colour number (0-7) to ANSI colour number. The PC has blue in bit 0 and
// red in bit 2, ANSI the other way round (brown shows as ANSI yellow, light
// grey as ANSI white).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint8_t kShownBits = 0x7F;  // blink is not shown

void appendNumber(std::string& out, int number) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) out.push_back(digits[--count]);
}

void appendCursorPosition(std::string& out, int column, int row) {
  out += "\x1b[";
  appendNumber(out, row);
  out.push_back(';');
  appendNumber(out, column);
  out.push_back('H');
}

void appendAttribute(std::string& out, std::uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  out += "\x1b[";
  appendNumber(out,
               foreground < 8 ? 30 + kAnsiColour[foreground] : 90 + kAnsiColour[foreground - 8]);
  out.push_back(';');
  appendNumber(out, 40 + kAnsiColour[background]);
  out.push_back('m');
}

void appendCursorVisibility(std::string& out, bool visible) {
  out += visible ? "\x1b[?25h" : "\x1b[?25l";
}

constexpr char kLineDrawingOn[] = "\x1b(0";
constexpr char kLineDrawingOff[] = "\x1b(B";

// The line-drawing set differs from ASCII only from 5Fh on.
constexpr char kFirstRedrawn = 0x5F;

void appendGlyph(std::string& out, std::uint8_t character, TerminalView& view) {
  if (view.glyphs == GlyphSet::kUtf8) return appendUtf8(out, cp437Glyph(character));
  const AsciiGlyph glyph = cp437AsciiGlyph(character);
  if (glyph.lineDrawing && !view.lineDrawing) {
    out += kLineDrawingOn;
    view.lineDrawing = true;
  } else if (!glyph.lineDrawing && view.lineDrawing && glyph.character >= kFirstRedrawn) {
    out += kLineDrawingOff;
    view.lineDrawing = false;
  }
  out.push_back(glyph.character);
}

}  // namespace

std::string attributeSequence(std::uint8_t attribute) {
  std::string out;
  appendAttribute(out, attribute);
  return out;
}

void renderScreen(const Console& console, bool fullRedraw, VisibleArea area, TerminalView& view,
                  std::string& out) {
  const int columns = area.columns < kScreenColumns ? area.columns : kScreenColumns;
  const int rows = area.rows < kScreenRows ? area.rows : kScreenRows;

  if (fullRedraw) {
    out += "\x1b[0m\x1b[2J";
    if (view.glyphs == GlyphSet::kLineDrawing) out += kLineDrawingOff;
    view.lineDrawing = false;
    view.attribute = -1;
    view.cursorColumn = 0;
    view.cursorRow = 0;
    view.cursorVisible = -1;
  }
  // A hidden cursor is hidden before the cells are drawn, so it is never
  // seen jumping over them; a shown one is shown once it stands in place.
  if (!console.cursorVisible && view.cursorVisible != 0) {
    appendCursorVisibility(out, false);
    view.cursorVisible = 0;
  }

  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const int index = (row - 1) * kScreenColumns + (column - 1);
      const Cell cell = console.cells[index];
      if (!fullRedraw && cell == view.cells[index]) continue;
      if (view.cursorColumn != column || view.cursorRow != row) {
        appendCursorPosition(out, column, row);
      }
      const int shown = cell.attribute & kShownBits;
      if (shown != view.attribute) {
        appendAttribute(out, cell.attribute);
        view.attribute = shown;
      }
      appendGlyph(out, cell.character, view);
      view.cells[index] = cell;
      // Behind the last column the terminal waits to wrap: its cursor is
      // taken as unknown there.
      view.cursorColumn = column < columns ? column + 1 : 0;
      view.cursorRow = column < columns ? row : 0;
    }
  }

  if (view.lineDrawing) {
    out += kLineDrawingOff;
    view.lineDrawing = false;
  }
  if (view.cursorColumn != console.cursorColumn || view.cursorRow != console.cursorRow) {
    appendCursorPosition(out, console.cursorColumn, console.cursorRow);
    view.cursorColumn = console.cursorColumn;
    view.cursorRow = console.cursorRow;
  }
  if (console.cursorVisible && view.cursorVisible != 1) {
    appendCursorVisibility(out, true);
    view.cursorVisible = 1;
  }
  if (console.bellPending) out.push_back('\a');
}
