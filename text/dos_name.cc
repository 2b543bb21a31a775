#include "text/dos_name.h"

#include <array>

#include "text/cp437.h"

namespace {

constexpr std::array<std::uint8_t, 256> makeDosUpper() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<std::uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
  // The code page 437 letters whose partner of the other case is in the code
  // page too: lower case, then upper case.
  constexpr std::uint8_t kPartners[][2] = {
      {0x81, 0x9A},  // ü Ü
      {0x82, 0x90},  // é É
      {0x84, 0x8E},  // ä Ä
      {0x86, 0x8F},  // å Å
      {0x87, 0x80},  // ç Ç
      {0x91, 0x92},  // æ Æ
      {0x94, 0x99},  // ö Ö
      {0xA4, 0xA5},  // ñ Ñ
      {0xE5, 0xE4},  // σ Σ
      {0xED, 0xE8},  // φ Φ
  };
  for (const auto& pair : kPartners) table[pair[0]] = pair[1];
  return table;
}

// Characters that are another character in composed form (NFC), where that
// one can be part of a code page 437 text.
struct Singleton {
  char32_t from;
  char32_t to;
};
constexpr Singleton kSingletons[] = {
    {0x037E, 0x003B},  // Greek question mark: ";"
    {0x0387, 0x00B7},  // Greek ano teleia: middle dot
    {0x1FEF, 0x0060},  // Greek varia: "`"
    {0x2126, 0x03A9},  // Ohm sign: Omega
    {0x212A, 0x004B},  // Kelvin sign: "K"
    {0x212B, 0x00C5},  // Angstrom sign: A with ring
    {0x0340, 0x0300},  // combining grave tone mark: combining grave
    {0x0341, 0x0301},  // combining acute tone mark: combining acute
};

// A letter and a combining mark that compose into a code page 437 letter.
struct Composition {
  char base;
  char32_t mark;
  char32_t composed;
};
constexpr Composition kCompositions[] = {
    {'A', 0x0308, 0x00C4}, {'A', 0x030A, 0x00C5}, {'C', 0x0327, 0x00C7}, {'E', 0x0301, 0x00C9},
    {'N', 0x0303, 0x00D1}, {'O', 0x0308, 0x00D6}, {'U', 0x0308, 0x00DC}, {'a', 0x0300, 0x00E0},
    {'a', 0x0301, 0x00E1}, {'a', 0x0302, 0x00E2}, {'a', 0x0308, 0x00E4}, {'a', 0x030A, 0x00E5},
    {'c', 0x0327, 0x00E7}, {'e', 0x0300, 0x00E8}, {'e', 0x0301, 0x00E9}, {'e', 0x0302, 0x00EA},
    {'e', 0x0308, 0x00EB}, {'i', 0x0300, 0x00EC}, {'i', 0x0301, 0x00ED}, {'i', 0x0302, 0x00EE},
    {'i', 0x0308, 0x00EF}, {'n', 0x0303, 0x00F1}, {'o', 0x0300, 0x00F2}, {'o', 0x0301, 0x00F3},
    {'o', 0x0302, 0x00F4}, {'o', 0x0308, 0x00F6}, {'u', 0x0300, 0x00F9}, {'u', 0x0301, 0x00FA},
    {'u', 0x0302, 0x00FB}, {'u', 0x0308, 0x00FC}, {'y', 0x0308, 0x00FF},
};

bool isCompositionMark(char32_t c) {
  return c == 0x0300 || c == 0x0301 || c == 0x0302 || c == 0x0303 || c == 0x0308 || c == 0x030A ||
         c == 0x0327;
}

// Decodes the UTF-8 character at text[at], moving at behind it. False for
// bytes that are no valid UTF-8 (overlong forms and surrogates included).
bool decodeUtf8(std::string_view text, std::size_t& at, char32_t& c) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    c = lead;
    ++at;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    return false;
  }
  if (at + length > text.size()) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
  at += length;
  return true;
}

bool hasHighBytes(std::string_view text) {
  for (char ch : text)
    if (static_cast<std::uint8_t>(ch) >= 0x80) return true;
  return false;
}

// True when text read as its bytes and upper-cased is key.
bool bytesReadAs(std::string_view text, std::string_view key) {
  if (text.size() != key.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (upperDos(text[i]) != key[i]) return false;
  return true;
}

}  // namespace

extern constexpr std::array<std::uint8_t, 256> kDosUpper = makeDosUpper();

void upperDosText(std::string& dos) {
  for (char& c : dos) c = upperDos(c);
}

bool dosTextOf(std::string_view hostName, std::string& dos) {
  dos.clear();
  bool composable = false;  // the last character is a letter a mark may compose with
  for (std::size_t at = 0; at < hostName.size();) {
    char32_t c = 0;
    if (!decodeUtf8(hostName, at, c)) return false;
    if (c < 0x80) {  // the usual case, kept short
      dos.push_back(static_cast<char>(c));
      composable = true;
      continue;
    }
    for (const Singleton& singleton : kSingletons)
      if (c == singleton.from) c = singleton.to;
    if (isCompositionMark(c)) {
      // Only a mark right behind its letter composes; any other mark stays
      // a character of its own, which code page 437 does not have.
      const Composition* found = nullptr;
      if (composable)
        for (const Composition& composition : kCompositions)
          if (composition.base == dos.back() && composition.mark == c) found = &composition;
      if (!found) return false;
      dos.back() = static_cast<char>(cp437HighByte(found->composed));
      composable = false;
      continue;
    }
    if (c < 0x80) {  // a sign that is an ASCII character in composed form
      dos.push_back(static_cast<char>(c));
      composable = true;
      continue;
    }
    const int byte = cp437HighByte(c);
    if (byte < 0) return false;
    dos.push_back(static_cast<char>(byte));
    composable = false;
  }
  return true;
}

bool dosKeyOf(std::string_view component, std::string& key) {
  // Plain ASCII, the usual name, is its own text: one pass.
  key.resize(component.size());
  unsigned any = 0;
  for (std::size_t i = 0; i < component.size(); ++i) {
    any |= static_cast<std::uint8_t>(component[i]);
    key[i] = upperDos(component[i]);
  }
  if (any < 0x80) return true;
  if (!dosTextOf(component, key)) return false;
  upperDosText(key);
  return true;
}

bool readsAs(std::string_view hostName, std::string_view key) {
  if (bytesReadAs(hostName, key)) return true;
  if (!hasHighBytes(hostName)) return false;
  std::string text;
  if (!dosTextOf(hostName, text) || text.size() != key.size()) return false;
  upperDosText(text);
  return text == key;
}

bool dosReadingsOf(std::string_view hostName, std::string& bytesKey, std::string& textKey) {
  bytesKey.assign(hostName);
  upperDosText(bytesKey);
  if (!hasHighBytes(hostName) || !dosTextOf(hostName, textKey)) return false;
  upperDosText(textKey);
  return textKey != bytesKey;
}
