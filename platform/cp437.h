// Code page 437: the PC's 8-bit character set, as Unicode.
#pragma once

#include <cstdint>
#include <string>

// The glyph of a code page 437 byte as a Unicode code point. Bytes 01h-1Fh and
// 7Fh give their graphic glyphs (smileys, arrows, the house); 00h gives a blank.
char32_t cp437Glyph(std::uint8_t byte);

// Appends the UTF-8 encoding of a code point to out.
void appendUtf8(std::string& out, char32_t codePoint);
