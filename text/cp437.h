// Code page 437: the PC's 8-bit character set, as Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The glyph of a code page 437 byte as a Unicode code point. Bytes 01h-1Fh and
// 7Fh give their graphic glyphs (smileys, arrows, the house); 00h gives a blank.
char32_t cp437Glyph(std::uint8_t byte);

// How a code page 437 glyph is drawn on a terminal that takes no UTF-8: a
// character of the VT100 line-drawing set (selected with ESC ( 0: "q" a
// horizontal line, "x" a vertical one, "l" "k" "m" "j" the corners, "t" "u"
// "v" "w" the tees, "n" the cross, "a" the shaded block, ...; double lines
// drawn single), or else a plain ASCII character that stands for it
// (letters without their accents, "#" for a full block, "?" where nothing
// comes near).
struct AsciiGlyph {
  char character;
  bool lineDrawing;  // character is of the line-drawing set
};
AsciiGlyph cp437AsciiGlyph(std::uint8_t byte);
// The byte 80h-FFh whose glyph is codePoint, or -1 when no such byte has it
// (bytes below 80h stand for themselves and are not looked up here).
int cp437HighByte(char32_t codePoint);

// Appends the UTF-8 encoding of a code point to out.
void appendUtf8(std::string& out, char32_t codePoint);

// Appends a DOS text as UTF-8: bytes 80h-FFh as their glyphs, the others as
// they are. This is the spelling a DOS name has on the disk.
void appendDosAsUtf8(std::string& out, std::string_view dosText);
