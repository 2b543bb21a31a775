// Names as DOS compares them, the same on every system: the DOS characters
// (code page 437) a name on the disk stands for, and DOS upper-casing.
//
// A host name stands for DOS characters in up to two readings:
//  - as text, when it is UTF-8 and every character of it, once composed
//    (NFC: "e" followed by a combining acute is "é", the Angstrom sign is
//    "Å"), is a code page 437 character; bytes below 80h are themselves;
//  - as its own bytes taken as code page 437, as unpacking a DOS archive or
//    copying a DOS disk byte for byte leaves them.
// A host name is the name a DOS name stands for when one of its readings
// equals the DOS name once both are upper-cased as DOS does: a-z, and every
// code page 437 letter that has a case partner (é and É, ä and Ä, ç and Ç,
// ñ and Ñ, σ and Σ, ...). Letters that only look alike (è and E, é and e,
// Latin-1's byte E9h and é) are other names, and a name that is neither
// UTF-8 nor the DOS name's own bytes is no DOS name at all.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// DOS upper-casing of each code page 437 character.
extern const std::array<std::uint8_t, 256> kDosUpper;

inline char upperDos(char c) { return static_cast<char>(kDosUpper[static_cast<std::uint8_t>(c)]); }

// Upper-cases a DOS text in place.
void upperDosText(std::string& dos);

// Sets dos to the DOS characters hostName spells as text, not upper-cased.
// False (dos then holds whatever was read) when hostName is not UTF-8 or
// holds a character code page 437 does not have.
bool dosTextOf(std::string_view hostName, std::string& dos);

// Sets key to what a name is looked up by: the DOS characters component (a
// DOS name's UTF-8 spelling, or any host name) spells as text, upper-cased.
// False when component spells no DOS text: such a name is only ever itself.
bool dosKeyOf(std::string_view component, std::string& key);

// True when hostName, read as its bytes or as text and upper-cased, is key
// (a key dosKeyOf made).
bool readsAs(std::string_view hostName, std::string_view key);

// The readings of hostName, upper-cased: its bytes into bytesKey, and into
// textKey its text reading when it has one that differs from the bytes
// reading. Returns whether textKey was set.
bool dosReadingsOf(std::string_view hostName, std::string& bytesKey, std::string& textKey);
