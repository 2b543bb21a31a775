// The "Pelko error - " lines on standard output. Every such line goes out
// through printErrorLine, made as text/shown_text.h makes it for where it
// goes: plain ASCII where text is not taken as UTF-8 (text_charset.h).
#pragma once

#include <string_view>

// Prints "Pelko error - ", what, and a line end on standard output, and
// flushes it. what is shown as a host text first, so a byte of it that could
// act on a terminal is made visible even where the caller did not put it
// through shownText; DOS texts are to go through shownText(text,
// PathText::kDos) so that their bytes 80h-FFh show as their glyphs.
void printErrorLine(std::string_view what);
