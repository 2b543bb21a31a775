// Turns the console's cells into the bytes that show them on a terminal.
//
// The renderer is pure: it compares the console with what it last put on the
// terminal and appends only what changed, as ANSI sequences: CUP to position,
// SGR 16-colour for the attribute, the glyphs as UTF-8 (or, on a terminal
// that takes no UTF-8, as ASCII and the line-drawing set), DECTCEM for the
// cursor.
// Writing the bytes out is the screen output's job.
#pragma once

#include <string>

#include "text/console.h"

// How the terminal takes glyphs.
enum class GlyphSet {
  kUtf8,         // every code page 437 glyph as its UTF-8 bytes
  kLineDrawing,  // no UTF-8: ASCII, with lines, corners and shades from the VT100
                 // line-drawing set (ESC ( 0, back with ESC ( B); see cp437AsciiGlyph
};

// What the terminal shows, as far as the renderer has put it there.
struct TerminalView {
  GlyphSet glyphs = GlyphSet::kUtf8;  // how glyphs are sent, chosen for the terminal
  Cell cells[kScreenCells] = {};      // as last sent
  int attribute = -1;                 // attribute of the last SGR sent (bits 0-6), -1 unknown
  int cursorColumn = 0;               // where the terminal's cursor stands, 0 unknown
  int cursorRow = 0;
  int cursorVisible = -1;    // DECTCEM last sent: 1 shown, 0 hidden, -1 unknown
  bool lineDrawing = false;  // the line-drawing set is selected (kLineDrawing only)
};

// The part of the console a terminal can show: its size, capped at 80 x 25.
// Cells beyond it are not sent.
struct VisibleArea {
  int columns = kScreenColumns;
  int rows = kScreenRows;
};

// The SGR sequence for a PC attribute, foreground and background (blink is
// not shown): ESC[94;40m for 09h.
std::string attributeSequence(std::uint8_t attribute);

// Appends to out the bytes that bring the terminal from view to console and
// updates view to match. A full redraw resets the colours, clears the terminal
// and sends every visible cell; otherwise only changed cells are sent. The
// batch ends with the cursor on the console's cursor, shown or hidden as the
// console has it, and a bell when one was written since the last batch.
void renderScreen(const Console& console, bool fullRedraw, VisibleArea area, TerminalView& view,
                  std::string& out);
