#include "text/shown_text.h"

#include <cstdint>
#include <utility>

#include "text/cp437.h"

namespace {

constexpr std::uint8_t kDelete = 0x7F;

// "^X" for a control byte or DEL.
void appendControl(std::string& out, std::uint8_t byte) {
  out.push_back('^');
  out.push_back(byte == kDelete ? '?' : static_cast<char>(byte + 0x40));
}

// A byte that is no printable character of a host text, as cat -v shows it.
void appendStrayByte(std::string& out, std::uint8_t byte) {
  out += "M-";
  const auto low = static_cast<std::uint8_t>(byte & 0x7F);
  if (low < 0x20 || low == kDelete)
    appendControl(out, low);
  else
    out.push_back(static_cast<char>(low));
}

// The length of the UTF-8 sequence of a printable character at text[at], or
// 0 when there is none there: a lead byte with its continuation bytes, not
// overlong, no surrogate, at most U+10FFFF, and not a C1 control.
std::size_t printableSequence(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length;
  char32_t glyph;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    glyph = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    glyph = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    glyph = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    glyph = (glyph << 6) | (next & 0x3Fu);
  }
  const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (glyph < lowest[length] || glyph > 0x10FFFF) return 0;
  if (glyph >= 0xD800 && glyph <= 0xDFFF) return 0;
  if (glyph <= 0x9F) return 0;  // C1 controls
  return length;
}

}  // namespace

std::string shownText(std::string_view text, PathText kind) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte < 0x20 || byte == kDelete) {
      appendControl(out, byte);
      ++at;
    } else if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++at;
    } else if (kind == PathText::kDos) {
      appendUtf8(out, cp437Glyph(byte));
      ++at;
    } else if (const std::size_t length = printableSequence(text, at); length != 0) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      appendStrayByte(out, byte);
      ++at;
    }
  }
  return out;
}

std::string errorLine(std::string_view what, bool utf8) {
  std::string line = "Pelko error - " + shownText(what, PathText::kHost);
  if (!utf8) {
    std::string ascii;
    for (char c : line) {
      const auto byte = static_cast<std::uint8_t>(c);
      if (byte < 0x80)
        ascii.push_back(c);
      else
        appendStrayByte(ascii, byte);
    }
    line = std::move(ascii);
  }
  return line + "\n";
}
