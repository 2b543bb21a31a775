/*
 * Defines the one shared console and gives its operations short forms that forward to the
 * overloads taking a console.
 */
#include "platform/screen_console.h"

#include <cstdarg>

#include "platform/process_state.h"

Console theScreenConsole;

Console& screenConsole() { return theScreenConsole; }

// The extra console argument selects the other overload, so this does not call itself.
void setTextAttribute(std::uint8_t attribute) { setTextAttribute(screenConsole(), attribute); }
void hideCursor() { hideCursor(screenConsole()); }
void normalCursor() { normalCursor(screenConsole()); }
void clearScreen() { clearScreen(screenConsole()); }

void placeCells(int left, int top, int right, int bottom, const std::uint8_t* pairs) {
  placeCells(screenConsole(), left, top, right, bottom, pairs);
}

void moveCursor(int column, int row) { moveCursor(screenConsole(), column, row); }

void writeFormatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Variable arguments can only be passed on as a va_list.
  writeFormattedList(screenConsole(), format, arguments);
  va_end(arguments);
}
