// Record names against names on the disk: the one table both builds are
// held to (tests/name_matching_test.cc on Linux, the Windows build under
// Wine in tests/windows/platform_windows_test.cc, its files laid out from
// the Linux side by tests/support/name_cases_tree.cc).
//
// Each case is a folder of its own, NAMES\NNN\ under the drive, holding the
// names given (host bytes; a slash puts a file in a folder of that name).
// The disk's name number i is a file of i + 1 bytes, so the size a probe
// finds tells which one it took.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

constexpr int kNoFile = -1;         // the probe finds nothing
constexpr int kUndecidedName = -2;  // the probe cannot tell
constexpr int kAsOnLinux = -3;

struct NameCase {
  std::string_view record;             // the DOS name looked for, code page 437
  std::vector<std::string_view> disk;  // the names in the case's folder
  int found;                           // which of them the probe finds, or kNoFile
  int foundOnWindows = kAsOnLinux;     // where the Windows build under Wine differs
};

// Byte escapes are closed by a string break where a hex digit follows.
// clang-format off
inline const std::vector<NameCase> kNameCases = {
    // Code page 437 letters with a case partner are one name in either case.
    {"REAL\x90.TXT", {"real\xc3\xa9.txt"}, 0},
    {"\x84" "BC.TXT", {"\xc3\x84" "bc.txt"}, 0},
    {"\x87" "A.TXT", {"\xc3\x87" "a.txt"}, 0},
    {"SE\xa5OR.TXT", {"se\xc3\xb1or.txt"}, 0},
    {"\x9a" "BER.TXT", {"\xc3\xbc" "ber.txt"}, 0},
    {"\x91SIR.TXT", {"\xc3\x86sir.txt"}, 0},
    {"\x86LAND.TXT", {"\xc3\x85land.txt"}, 0},
    {"\x94L.TXT", {"\xc3\x96L.TXT"}, 0},
    {"\xe4IGMA.TXT", {"\xcf\x83igma.txt"}, 0},
    {"\xedI.TXT", {"\xce\xa6i.txt"}, 0},
    // Letters that only look alike are other names.
    {"CAF\x82.TXT",
     {"cafe.txt", "CAFE.TXT", "caf\xc3\xa8.txt", "caf\xc3\xaa.txt", "caf\xc3\x88.txt"},
     kNoFile},
    {"CAF\x82.TXT", {"caf\xe9.txt"}, kNoFile},  // Latin-1's e-acute
    {"CAF\x82.TXT", {"caf\x8a.txt"}, kNoFile},  // code page 437 e-grave
    {"CAF\x82.TXT", {"caf\x8e.txt"}, kNoFile},  // the partner of another letter
    {"\x83X.TXT", {"\xc3\x82x.txt", "ax.txt", "AX.TXT"}, kNoFile},  // no capital in the code page
    {"\x85X.TXT", {"\xc3\x80x.txt"}, kNoFile},
    {"STRA\xe1" "E.TXT", {"strasse.txt", "STRASSE.TXT"}, kNoFile},
    {"\xe6M.TXT", {"\xce\xbcm.txt"}, kNoFile},  // the micro sign is not Greek mu
    // Names that hold code page 437 bytes themselves.
    {"CAF\x82.TXT", {"caf\x82.txt"}, 0},
    {"CAF\x82.TXT", {"CAF\x82.TXT"}, 0},
    {"CAF\x90.TXT", {"caf\x82.txt"}, 0},
    {"\x90T\x90.TXT", {"\x82t\x82.txt"}, 0},
    {"CAF\xe9.TXT", {"caf\xe9.txt"}, 0},       // the record's own bytes, whatever else they are
    {"CAF\xe9.TXT", {"caf\xce\x98.txt"}, 0},   // code page 437 E9h is Theta
    {"CAF\xc3\xa9.TXT", {"caf\xc3\xa9.txt"}, 0},  // a UTF-8 name's bytes as code page 437
    {"CAF\x82\\F.TXT", {"caf\x82/f.txt"}, 0},
    // Decomposed names are the same text as composed ones.
    {"CAF\x82.TXT", {"cafe\xcc\x81.txt"}, 0},
    {"CAF\x90.TXT", {"CAFE\xcc\x81.TXT"}, 0},
    {"NI\xa4O.TXT", {"nin\xcc\x83o.txt"}, 0},
    {"\x8fSA.TXT", {"A\xcc\x8asa.txt"}, 0},
    {"\x82T\x82\\F.TXT", {"e\xcc\x81te\xcc\x81/f.txt"}, 0},
    {"\x8fNGSTR.TXT", {"\xe2\x84\xabngstr.txt"}, 0},  // the Angstrom sign
    {"KEY.TXT", {"\xe2\x84\xaa" "ey.txt"}, 0},          // the Kelvin sign
    {"\xea.TXT", {"\xe2\x84\xa6.txt"}, 0},              // the Ohm sign
    {"CAF\x82.TXT", {"cafe\xcc\x81\xcc\x81.txt"}, kNoFile},  // a second accent
    {"CAF\x82.TXT", {"caf\xcc\x81" "e.txt"}, kNoFile},       // an accent before its letter
    // The exact spelling first, then the first in byte order.
    {"CAF\x82.TXT",
     {"CAF\xc3\x89.TXT", "cafe\xcc\x81.txt", "caf\xc3\xa9.txt", "CAF\xc3\xa9.TXT"},
     3},
    {"CAF\x82.TXT", {"caf\xc3\xa9.txt", "cafe\xcc\x81.txt", "CAF\xc3\x89.TXT"}, 2},
    {"CAF\x82.TXT", {"caf\xc3\xa9.txt", "caf\x82.txt"}, 1},
    {"\x82\\F.TXT", {"\xc3\x89/f.txt", "\xc3\xa9/f.txt"}, 1},
    {"DEMO.TXT", {"DEMO.TXT/inside", "demo.txt"}, kNoFile},  // the exact one is a folder
    {"A\\F.TXT", {"A", "a/f.txt"}, kNoFile},                // the exact one is a file
    // Wine lists both names alike, and cannot tell which of them it opens.
    {"CAF\x82.TXT", {"caf\x82.txt", "caf\xe9.txt"}, 0, kUndecidedName},
    // Wildcards match DOS characters under the same rules.
    {"CAF?.TXT", {"cafe\xcc\x81.txt"}, 0},
    {"CAF?.TXT", {"caf\x82.txt"}, 0},
    {"CAF?.TXT", {"caf\xe9.txt"}, 0},
    {"CAF??.TXT", {"caf\xc3\xa9.txt"}, 0},  // read as its bytes, the name has five
    {"*.TXT", {"b.txt", "\xc3\xa9.txt", "a\x82.txt"}, 2},
    {"\x82*.TXT", {"\xc3\x89" "1.txt"}, 0},
    {"C?F\x82.TXT", {"caf\xc3\xa8.txt"}, kNoFile},
};
// clang-format on

// The case's folder under the drive, as a host path and in a DOS path.
inline std::string nameCaseNumber(std::size_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "%03zu", index);
  return text;
}

inline std::string nameCaseFolder(std::size_t index) { return "names/" + nameCaseNumber(index); }

inline std::string nameCasePath(char drive, std::size_t index) {
  return std::string(1, drive) + ":\\NAMES\\" + nameCaseNumber(index) + "\\" +
         std::string(kNameCases[index].record);
}

// Lays out every case through write(relative host path, bytes).
template <typename Write>
void layOutNameCases(Write&& write) {
  for (std::size_t index = 0; index < kNameCases.size(); ++index) {
    const NameCase& c = kNameCases[index];
    for (std::size_t i = 0; i < c.disk.size(); ++i)
      write(nameCaseFolder(index) + "/" + std::string(c.disk[i]), std::string(i + 1, 'n'));
  }
}
