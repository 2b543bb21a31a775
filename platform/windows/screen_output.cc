// The screen output on Windows: the console's cells written to the console
// (CONOUT$, whatever standard output is) with WriteConsoleOutputW, each
// cell's PC attribute byte as the console's attribute, the cursor set through
// the console API. The 80 x 25 screen stands at the top left of the console's
// window and is clipped to a smaller window.
#include "platform/screen_output.h"

#include <windows.h>

#include <cstdio>

#include "platform/process_state.h"
#include "platform/screen_console.h"
#include "platform/terminal.h"
#include "platform/windows/console_restore.h"
#include "text/cp437.h"

struct ScreenOutput {
  bool opened = false;
  bool closed = false;
  HANDLE console = nullptr;  // nullptr for memory only
  bool sentOnce = false;     // the first send writes every visible cell
  ULONGLONG lastSend = 0;
  SMALL_RECT window{};  // the console window, in the console's cells, as last seen
  Cell sent[kScreenCells] = {};
  int cursorColumn = 0;  // the cursor as last set, 0 unknown
  int cursorRow = 0;
  int cursorVisible = -1;
  DWORD cursorSize = 25;               // the console's own cursor height, kept when shown
  CHAR_INFO cells[kScreenCells] = {};  // scratch: the cells of one write
};

ScreenOutput screenOutputState;

namespace {

constexpr ULONGLONG kBatchMilliseconds = 50;

ScreenOutput& screenOutput() { return screenOutputState; }

int visibleColumns(const SMALL_RECT& window) {
  const int width = window.Right - window.Left + 1;
  return width < kScreenColumns ? (width < 0 ? 0 : width) : kScreenColumns;
}

int visibleRows(const SMALL_RECT& window) {
  const int height = window.Bottom - window.Top + 1;
  return height < kScreenRows ? (height < 0 ? 0 : height) : kScreenRows;
}

bool sameWindow(const SMALL_RECT& a, const SMALL_RECT& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Writes the rows of the visible area that differ from what was sent, in
// one rectangle from the first to the last of them.
void writeCells(ScreenOutput& output, const Console& console, bool everything) {
  const int columns = visibleColumns(output.window);
  const int rows = visibleRows(output.window);
  int first = 0;
  int last = -1;
  for (int row = 0; row < rows; ++row) {
    bool differs = everything;
    for (int column = 0; column < columns && !differs; ++column)
      differs = !(console.cells[row * kScreenColumns + column] ==
                  output.sent[row * kScreenColumns + column]);
    if (!differs) continue;
    if (last < 0) first = row;
    last = row;
  }
  if (last < 0 || columns == 0) return;
  CHAR_INFO* const cells = output.cells;
  for (int row = first; row <= last; ++row) {
    for (int column = 0; column < columns; ++column) {
      const Cell cell = console.cells[row * kScreenColumns + column];
      CHAR_INFO& out = cells[(row - first) * columns + column];
      out.Char.UnicodeChar = static_cast<WCHAR>(cp437Glyph(cell.character));
      out.Attributes = cell.attribute;
      output.sent[row * kScreenColumns + column] = cell;
    }
  }
  const COORD size{static_cast<SHORT>(columns), static_cast<SHORT>(last - first + 1)};
  SMALL_RECT region{output.window.Left, static_cast<SHORT>(output.window.Top + first),
                    static_cast<SHORT>(output.window.Left + columns - 1),
                    static_cast<SHORT>(output.window.Top + last)};
  WriteConsoleOutputW(output.console, cells, size, COORD{0, 0}, &region);
}

// The cursor where the console has it, shown or hidden as the console says.
// A place outside a smaller window is taken to its last column or row, as a
// terminal takes it: a window of fewer than 21 rows ends with the cursor on
// its last row.
void placeCursor(ScreenOutput& output, const Console& console) {
  const int columns = visibleColumns(output.window);
  const int rows = visibleRows(output.window);
  if (columns == 0 || rows == 0) return;
  const int column = console.cursorColumn < columns ? console.cursorColumn : columns;
  const int row = console.cursorRow < rows ? console.cursorRow : rows;
  const int visible = console.cursorVisible ? 1 : 0;
  if (visible != output.cursorVisible) {
    CONSOLE_CURSOR_INFO info{output.cursorSize, visible ? TRUE : FALSE};
    SetConsoleCursorInfo(output.console, &info);
    output.cursorVisible = visible;
  }
  if (column != output.cursorColumn || row != output.cursorRow) {
    SetConsoleCursorPosition(output.console,
                             COORD{static_cast<SHORT>(output.window.Left + column - 1),
                                   static_cast<SHORT>(output.window.Top + row - 1)});
    output.cursorColumn = column;
    output.cursorRow = row;
  }
}

void sendChanges(ScreenOutput& output) {
  Console& console = screenConsole();
  if (!output.console) return;
  output.lastSend = GetTickCount64();
  // Nothing drawn yet: the console is left as it is.
  if (!output.sentOnce && !console.changed) return;
  if (!beginConsoleWrite()) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  bool everything = !output.sentOnce;
  if (GetConsoleScreenBufferInfo(output.console, &info) &&
      !sameWindow(info.srWindow, output.window)) {
    output.window = info.srWindow;  // moved or resized: everything again
    everything = true;
    output.cursorColumn = output.cursorRow = 0;
  }
  if (everything || console.changed) writeCells(output, console, everything);
  placeCursor(output, console);
  if (console.bellPending) {
    DWORD written = 0;
    WriteConsoleW(output.console, L"\a", 1, &written, nullptr);
  }
  console.changed = false;
  console.bellPending = false;
  output.sentOnce = true;
  endConsoleWrite();
}

}  // namespace

void openScreen() {
  ScreenOutput& output = screenOutput();
  if (output.opened) return;
  output.opened = true;
  std::fflush(stdout);  // start-up lines go before any drawing
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  CONSOLE_CURSOR_INFO cursor{};
  if (!GetConsoleScreenBufferInfo(console, &info) || !GetConsoleCursorInfo(console, &cursor)) {
    CloseHandle(console);
    return;
  }
  output.console = console;
  output.window = info.srWindow;
  output.cursorSize = cursor.dwSize;
  setConsoleToRestore(console, info.wAttributes, cursor);
}

void screenTick() {
  ScreenOutput& output = screenOutput();
  if (!output.console || !screenConsole().changed) return;
  if (output.sentOnce && GetTickCount64() - output.lastSend < kBatchMilliseconds) return;
  sendChanges(output);
}

void closeScreen() {
  ScreenOutput& output = screenOutput();
  if (output.closed) return;
  output.closed = true;
  sendChanges(output);
  // The colours the console had before, for whatever is written next; the
  // cursor stays where the screen left it, shown.
  giveTerminalBack();
}
