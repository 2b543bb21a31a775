#include "text/cp437.h"

#include <algorithm>
#include <array>

namespace {

// Glyphs of the control bytes 00h-1Fh (00h shows as a blank).
constexpr char32_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Glyphs of 80h-FFh. 20h-7Eh are ASCII and 7Fh is the house (2302h).
constexpr char32_t kHighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Plain ASCII stand-ins for 00h-1Fh, 7Fh and 80h-FFh, where the line-drawing
// set has nothing (a space in kLineDrawing below).
constexpr char kLowAscii[] = " oo******o*mfdd*><|!PS_|^v><L-^v";
constexpr char kHighAscii[] =
    "CueaaaaceeeiiiAA"   // 80h
    "EaAooouuyOUcLYPf"   // 90h
    "aiounNao?--24!<>"   // A0h
    "                "   // B0h: shades and lines
    "                "   // C0h: lines
    "           #_||\""  // D0h: lines, then blocks
    "aBGpSsutFOOd8fen"   // E0h
    "=   ()/~   vn2# ";  // F0h

// The line-drawing set's character for 80h-FFh, or a space for none.
constexpr char kLineDrawing[] =
    "                "   // 80h
    "            }   "   // 90h: the pound sign
    "                "   // A0h
    "aaaxuuukkuxkjjjk"   // B0h
    "mvwtqnttmlvwtqnv"   // C0h
    "vwwmmllnnjl     "   // D0h
    "   {            "   // E0h: pi
    " gzy    f~~     ";  // F0h: plus-minus, greater, less, degree, dots
static_assert(sizeof kLowAscii == 33 && sizeof kHighAscii == 129 && sizeof kLineDrawing == 129);

// The glyphs of 80h-FFh in code point order, each with its byte, for
// turning text back into code page 437.
struct GlyphByte {
  char32_t glyph;
  std::uint8_t byte;
};

constexpr std::array<GlyphByte, 128> sortedHighGlyphs() {
  std::array<GlyphByte, 128> table{};
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = GlyphByte{kHighGlyphs[i], static_cast<std::uint8_t>(0x80 + i)};
  std::sort(table.begin(), table.end(),
            [](const GlyphByte& a, const GlyphByte& b) { return a.glyph < b.glyph; });
  return table;
}

constexpr std::array<GlyphByte, 128> kGlyphBytes = sortedHighGlyphs();

}  // namespace

AsciiGlyph cp437AsciiGlyph(std::uint8_t byte) {
  if (byte < 0x20) return {kLowAscii[byte], false};
  if (byte == 0x7F) return {'^', false};
  if (byte < 0x80) return {static_cast<char>(byte), false};
  const std::size_t at = byte - 0x80u;
  if (kLineDrawing[at] != ' ') return {kLineDrawing[at], true};
  return {kHighAscii[at], false};
}

int cp437HighByte(char32_t codePoint) {
  const auto* at = std::lower_bound(
      kGlyphBytes.begin(), kGlyphBytes.end(), codePoint,
      [](const GlyphByte& entry, char32_t wanted) { return entry.glyph < wanted; });
  return at != kGlyphBytes.end() && at->glyph == codePoint ? at->byte : -1;
}

char32_t cp437Glyph(std::uint8_t byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  if (byte == 0x7F) return 0x2302;
  if (byte >= 0x80) return kHighGlyphs[byte - 0x80];
  return byte;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void appendDosAsUtf8(std::string& out, std::string_view dosText) {
  // Runs of ASCII, nearly every name, go over in one append.
  std::size_t at = 0;
  while (at < dosText.size()) {
    std::size_t run = at;
    while (run < dosText.size() && static_cast<std::uint8_t>(dosText[run]) < 0x80) ++run;
    out.append(dosText.data() + at, run - at);
    if (run == dosText.size()) break;
    appendUtf8(out, kHighGlyphs[static_cast<std::uint8_t>(dosText[run]) - 0x80]);
    at = run + 1;
  }
}
