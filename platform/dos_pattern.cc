#include "platform/dos_pattern.h"

#include <cstdint>

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The length of the character that starts at text[at]: a whole UTF-8
// sequence, or one byte where the bytes are no valid sequence.
std::size_t characterLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<std::uint8_t>(text[at + i]) & 0xC0) != 0x80) return 1;
  return length;
}

// One field (base or extension) of a pattern against one of a name.
bool matchField(std::string_view pattern, std::string_view text) {
  std::size_t t = 0;
  for (std::size_t p = 0; p < pattern.size();) {
    if (pattern[p] == '*') return true;
    if (pattern[p] == '?') {
      if (t < text.size()) t += characterLength(text, t);
      ++p;
      continue;
    }
    if (t >= text.size() || upperAscii(pattern[p]) != upperAscii(text[t])) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

void splitAtLastDot(std::string_view name, std::string_view& base, std::string_view& ext) {
  const std::size_t dot = name.rfind('.');
  base = dot == std::string_view::npos ? name : name.substr(0, dot);
  ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace

bool hasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

bool matchDosPattern(std::string_view pattern, std::string_view name) {
  std::string_view patternBase, patternExt, nameBase, nameExt;
  splitAtLastDot(pattern, patternBase, patternExt);
  splitAtLastDot(name, nameBase, nameExt);
  return matchField(patternBase, nameBase) && matchField(patternExt, nameExt);
}
