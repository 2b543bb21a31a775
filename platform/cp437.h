// Code page 437: the PC's 8-bit character set, as Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The glyph of a code page 437 byte as a Unicode code point. Bytes 01h-1Fh and
// 7Fh give their graphic glyphs (smileys, arrows, the house); 00h gives a blank.
char32_t cp437Glyph(std::uint8_t byte);

// The byte 80h-FFh whose glyph is codePoint, or -1 when no such byte has it
// (bytes below 80h stand for themselves and are not looked up here).
int cp437HighByte(char32_t codePoint);

// Appends the UTF-8 encoding of a code point to out.
void appendUtf8(std::string& out, char32_t codePoint);

// Appends a DOS text as UTF-8: bytes 80h-FFh as their glyphs, the others as
// they are. This is the spelling a DOS name has on the disk.
void appendDosAsUtf8(std::string& out, std::string_view dosText);
