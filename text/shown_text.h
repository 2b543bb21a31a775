// How text from outside the program (records, the settings file, the host's
// names) is shown in the "Pelko error - " lines on standard output
// (platform/error_line.h prints them): text from outside is put into a line
// through shownText, and the whole line is made by errorLine.
//
// Standard output may be a terminal or a file a script reads, so what it
// gets is plain UTF-8 in which nothing acts as a command:
//  - a control byte (00h-1Fh) is shown as "^" and the character 40h above it
//    ("^[" for ESC, "^G" for BEL, "^M" for CR), DEL (7Fh) as "^?";
//  - a DOS text (record fields, settings lines) is code page 437: its bytes
//    80h-FFh are shown as their glyphs in UTF-8, as on the screen (82h as
//    e-acute, C4h as a horizontal line);
//  - a host text (the settings file's path) is UTF-8: its printable
//    characters stay as they are, and each byte that is not part of one (a
//    byte of broken UTF-8, a C1 control U+0080-U+009F) is shown as "M-" and
//    the notation of its low seven bits, as cat -v shows it (9Bh as "M-^[").
// Where text is not taken as UTF-8 (platform/text_charset.h: a locale whose
// character set is not UTF-8), a terminal may take the bytes 80h-9Fh inside UTF-8
// characters for C1 controls (9Bh starts a command): there every byte above
// 7Fh of the line is then shown as cat -v shows it, and the line is plain
// ASCII ("\x82" of a DOS text, e-acute in UTF-8, as "M-CM-)").
// A line thus holds no byte below 20h but its line end, no C0 or C1 control
// character, and in a locale that is not UTF-8 no byte above 7Fh.
#pragma once

#include <string>
#include <string_view>

#include "text/path_text.h"

// text as it is to be shown in a line: control bytes made visible, DOS texts'
// bytes 80h-FFh as their code page 437 glyphs. Showing a shown text again as
// a host text changes nothing.
std::string shownText(std::string_view text, PathText kind);

// The line printed for what, for a place that takes text as
// UTF-8 or not: "Pelko error - ", what shown as a host text, a line end.
std::string errorLine(std::string_view what, bool utf8);
