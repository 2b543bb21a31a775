/*
 * Matches names against wildcard patterns, base and extension separately. matchDosPattern
 * upper-cases both sides through the dos_name functions, then tries the name's bytes reading and,
 * where it differs, its text reading; one match is enough.
 */
#include "text/dos_pattern.h"

#include <cstring>
#include <string>

#include "text/dos_name.h"

namespace {

// One field (base or extension) of a pattern against one of a name, both
// DOS characters upper-cased.
bool matchField(std::string_view pattern, std::string_view text) {
  std::size_t t = 0;
  for (std::size_t p = 0; p < pattern.size();) {
    // A star accepts the remaining text, and pattern characters behind it are not looked at: "A*B"
    // matches "AC".
    if (pattern[p] == '*') return true;
    if (pattern[p] == '?') {
      if (t < text.size()) ++t;
      ++p;
      continue;
    }
    if (t >= text.size() || pattern[p] != text[t]) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

void splitAtLastDot(std::string_view name, std::string_view& base, std::string_view& ext) {
  // A missing dot and a trailing dot both give an empty extension, so "*.*" matches "README".
  const std::size_t dot = name.rfind('.');
  base = dot == std::string_view::npos ? name : name.substr(0, dot);
  ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool matchDos(std::string_view pattern, std::string_view name) {
  std::string_view patternBase, patternExt, nameBase, nameExt;
  splitAtLastDot(pattern, patternBase, patternExt);
  splitAtLastDot(name, nameBase, nameExt);
  return matchField(patternBase, nameBase) && matchField(patternExt, nameExt);
}

}  // namespace

bool hasWildcard(std::string_view name) {
  // Asked of every name probed: two scans of the bytes, no more.
  if (name.empty()) return false;
  return std::memchr(name.data(), '*', name.size()) != nullptr ||
         std::memchr(name.data(), '?', name.size()) != nullptr;
}

bool matchDosPattern(std::string_view pattern, std::string_view name) {
  std::string key, bytes, text;
  if (!dosKeyOf(pattern, key)) {
    // A failed dosKeyOf may leave key partly filled, so it is set afresh from the pattern's bytes.
    key.assign(pattern);
    upperDosText(key);
  }
  const bool hasText = dosReadingsOf(name, bytes, text);
  return matchDos(key, bytes) || (hasText && matchDos(key, text));
}
