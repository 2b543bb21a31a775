// The screen's console: the one console (text/console.h) the status display
// draws into and the screen output (screen_output.h) shows on the terminal,
// and the console's operations on it.
#pragma once

#include <cstdint>

#include "text/console.h"

// The screen's console. Drawn into on the walk's thread only.
Console& screenConsole();

void setTextAttribute(std::uint8_t attribute);
void hideCursor();
void normalCursor();
void clearScreen();
void placeCells(int left, int top, int right, int bottom, const std::uint8_t* pairs);
void moveCursor(int column, int row);
void writeFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
