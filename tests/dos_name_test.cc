// The DOS characters a host name stands for, and DOS upper-casing: the same
// code on every build (this test runs under Wine too).
#include <gtest/gtest.h>

#include <string>

#include "text/cp437.h"
#include "text/dos_name.h"

namespace {

TEST(DosName, EveryCodePageCharacterSpelledInUtf8ReadsBackAsItself) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string dos(1, static_cast<char>(byte));
    std::string spelled, back;
    appendDosAsUtf8(spelled, dos);
    EXPECT_TRUE(dosTextOf(spelled, back)) << byte;
    EXPECT_EQ(back, dos) << byte;
  }
}

TEST(DosName, TextReadings) {
  struct Case {
    const char* host;
    bool text;        // the name reads as code page 437 text
    const char* dos;  // ... and then as these characters
  };
  // clang-format off
  const Case cases[] = {
      {"plain.TXT", true, "plain.TXT"},
      {"caf\xc3\xa9", true, "caf\x82"},
      {"cafe\xcc\x81", true, "caf\x82"},                 // composed
      {"CAFE\xcd\x81", true, "CAF\x90"},                 // the acute tone mark is the acute
      {"A\xcc\x8a" "A\xcc\x88" "C\xcc\xa7", true, "\x8f\x8e\x80"},
      {"\xe2\x84\xab\xe2\x84\xaa\xe2\x84\xa6\xcd\xbe", true, "\x8fK\xea;"},  // signs that are letters
      {"e\xcc\x81\xcc\x81", false, ""},   // two accents: not one character
      {"\xcc\x81" "e", false, ""},        // an accent with no letter before it
      {"K\xcc\x81", false, ""},           // a letter with an accent the code page lacks
      {"\xc3\xa9\xcc\x81", false, ""},    // an accent on an accented letter
      {"e\xcd\x8f\xcc\x81", false, ""},   // a joiner between letter and accent
      {"\xc3\x88", false, ""},            // E-grave: not in the code page
      {"\xce\xbc", false, ""},            // Greek mu: the code page has the micro sign
      {"caf\xe9", false, ""},             // Latin-1, no UTF-8
      {"\xc0\xa9", false, ""},            // an overlong form
      {"\xed\xa0\x80", false, ""},        // a surrogate
      {"\xf4\x90\x80\x80", false, ""},    // beyond U+10FFFF
      {"caf\xc3", false, ""},             // cut short
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string dos;
    EXPECT_EQ(dosTextOf(c.host, dos), c.text) << c.host;
    if (c.text) {
      EXPECT_EQ(dos, c.dos) << c.host;
    }
  }
}

TEST(DosName, UpperCaseAsDosHasIt) {
  // Every letter with a partner of the other case in the code page, and
  // letters that have none (e-grave, a-circumflex, sharp s, alpha).
  const std::string lower = "abz\x81\x82\x84\x86\x87\x91\x94\xa4\xe5\xed\x8a\x83\xe1\xe0";
  const std::string upper = "ABZ\x9a\x90\x8e\x8f\x80\x92\x99\xa5\xe4\xe8\x8a\x83\xe1\xe0";
  std::string text = lower;
  upperDosText(text);
  EXPECT_EQ(text, upper);
  text = upper;
  upperDosText(text);
  EXPECT_EQ(text, upper);
}

TEST(DosName, AHostNameReadsAsTextOrAsItsBytes) {
  struct Case {
    const char* component;  // a DOS name's UTF-8 spelling
    const char* host;
    bool same;
  };
  const Case cases[] = {
      {"CAF\xc3\xa9.TXT", "caf\xc3\xa9.txt", true},
      {"CAF\xc3\xa9.TXT", "CAF\xc3\x89.TXT", true},
      {"CAF\xc3\xa9.TXT", "cafe\xcc\x81.txt", true},
      {"CAF\xc3\xa9.TXT", "caf\x82.txt", true},   // the bytes of code page 437 e-acute
      {"CAF\xc3\xa9.TXT", "caf\x90.txt", true},   // ... and of its capital
      {"CAF\xc3\xa9.TXT", "caf\xe9.txt", false},  // Latin-1
      {"CAF\xc3\xa9.TXT", "cafe.txt", false},
      {"CAF\xc3\xa9.TXT", "caf\xc3\xa8.txt", false},
      {"CAF\xe2\x94\x9c\xe2\x8c\x90.TXT", "caf\xc3\xa9.txt", true},  // its bytes, C3h A9h
      {"K.TXT", "\xe2\x84\xaa.txt", true},
      {"SS.TXT", "\xc3\x9f.txt", false},
  };
  for (const Case& c : cases) {
    std::string key;
    ASSERT_TRUE(dosKeyOf(c.component, key)) << c.component;
    EXPECT_EQ(readsAs(c.host, key), c.same) << c.component << " against " << c.host;
  }
  std::string key;
  EXPECT_FALSE(dosKeyOf("\xe6\x97\xa5\xe6\x9c\xac", key));  // no code page 437 text
}

}  // namespace
