// The status display's template against a picture of its rows 1 to 20,
// written out here cell by cell: what a user sees before the first record is
// checked. Rows 21 to 24 are blank in white on black.
#include "screen/screen_template.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// The characters, code page 437 drawn as:
//   -  C4h single line     =  CDh double line    |  B3h single upright
//   <  D5h top left        >  B8h top right      `  C0h bottom left
//   '  D9h bottom right    anything else stands for itself.
const char* const kCharacters[20] = {
      "------------- ------------- ------------- ------------- ------------- ----------",  // 1
      "                                                                                ",  // 2
      "------ ------------- ------------- ------------- ------------- ------------- ---",  // 3
      "                                                                                ",  // 4
      "              <=[Progress]=======================================>              ",  // 5
      "              |                                                  |              ",  // 6
      "              |                                                  |              ",  // 7
      "              `--------------------------------------------------'              ",  // 8
      "              <=[Last path/name update]==========================>              ",  // 9
      "              |                                                  |              ",  // 10
      "              `--------------------------------------------------'              ",  // 11
      "              <=[Last size update]===============================>              ",  // 12
      "              |                                                  |              ",  // 13
      "              `--------------------------------------------------'              ",  // 14
      "              <=[Last found offline]=============================>              ",  // 15
      "              |                                                  |              ",  // 16
      "              `--------------------------------------------------'              ",  // 17
      "              <=[Last flagged for delete]========================>              ",  // 18
      "              |                                                  |              ",  // 19
      "              `--------------------------------------------------'              ",  // 20
};

// The attributes: b 01h blue, B 09h light blue, c 03h cyan, g 02h green,
// G 0Ah light green, Y 0Eh yellow, W 0Fh white, r 42h green on red (all on
// black but r).
const char* const kAttributes[20] = {
      "bBcgGYWYGgcBbbbBcgGYWYGgcBbbbBcgGYWYGgcBbbbBcgGYWYGgcBbbbBcgGYWYGgcBbbbBcgGYWYGg",  // 1
      "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",  // 2
      "YGgcBbbbBcgGYWYGgcBbbbBcgGYWYGgcBbbbBcgGYWYGgcBbbbBcgGYWYGgcBbbbBcgGYWYGgcBbbbBc",  // 3
      "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",  // 4
      "WWWWWWWWWWWWWWggGYYYYYYYYGggggggggggggggggggggggggggggggggggggggggWWWWWWWWWWWWWW",  // 5
      "WWWWWWWWWWWWWWgrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrgWWWWWWWWWWWWWW",  // 6
      "WWWWWWWWWWWWWWgWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWgWWWWWWWWWWWWWW",  // 7
      "WWWWWWWWWWWWWWggggggggggggggggggggggggggggggggggggggggggggggggggggWWWWWWWWWWWWWW",  // 8
      "WWWWWWWWWWWWWWggGYYYYYYYYYYYYYYYYYYYYYGgggggggggggggggggggggggggggWWWWWWWWWWWWWW",  // 9
      "WWWWWWWWWWWWWWgWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWgWWWWWWWWWWWWWW",  // 10
      "WWWWWWWWWWWWWWggggggggggggggggggggggggggggggggggggggggggggggggggggWWWWWWWWWWWWWW",  // 11
      "WWWWWWWWWWWWWWggGYYYYYYYYYYYYYYYYGggggggggggggggggggggggggggggggggWWWWWWWWWWWWWW",  // 12
      "WWWWWWWWWWWWWWgWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWgWWWWWWWWWWWWWW",  // 13
      "WWWWWWWWWWWWWWggggggggggggggggggggggggggggggggggggggggggggggggggggWWWWWWWWWWWWWW",  // 14
      "WWWWWWWWWWWWWWggGYYYYYYYYYYYYYYYYYYGggggggggggggggggggggggggggggggWWWWWWWWWWWWWW",  // 15
      "WWWWWWWWWWWWWWgWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWgWWWWWWWWWWWWWW",  // 16
      "WWWWWWWWWWWWWWggggggggggggggggggggggggggggggggggggggggggggggggggggWWWWWWWWWWWWWW",  // 17
      "WWWWWWWWWWWWWWggGYYYYYYYYYYYYYYYYYYYYYYYGgggggggggggggggggggggggggWWWWWWWWWWWWWW",  // 18
      "WWWWWWWWWWWWWWgWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWgWWWWWWWWWWWWWW",  // 19
      "WWWWWWWWWWWWWWggggggggggggggggggggggggggggggggggggggggggggggggggggWWWWWWWWWWWWWW",  // 20
};

// Signs of the picture that stand for a line-drawing byte. A sign without an entry is compared as
// its own ASCII code, so these seven cannot be drawn as themselves: a real hyphen (2Dh) in the
// template would count as a mismatch, because '-' in the picture asks for C4h.
const std::map<char, std::uint8_t> kDrawn = {{'-', 0xC4}, {'=', 0xCD}, {'|', 0xB3}, {'<', 0xD5},
                                             {'>', 0xB8}, {'`', 0xC0}, {'\'', 0xD9}};
// Letter case matters: g is 02h and G is 0Ah, the same colour with the bright bit 08h added. Each
// letter used in kAttributes needs an entry here, since the lookup has no fallback.
const std::map<char, std::uint8_t> kColours = {{'b', 0x01}, {'B', 0x09}, {'c', 0x03}, {'g', 0x02},
                                               {'G', 0x0A}, {'Y', 0x0E}, {'W', 0x0F}, {'r', 0x42}};

// Columns and rows count from 1, and the template holds its cells row by row, two bytes each with
// the character first. Column 15 of row 5 is at 2 * (4 * 80 + 14) = 668, the box's top left corner
// D5h. Nothing checks the range, so callers must stay within columns 1 to 80 and rows 1 to 24.
std::uint8_t character(int column, int row) { return kScreenTemplate[2 * ((row - 1) * 80 + column - 1)]; }
// The attribute is the byte right behind its character: 669 for column 15 of row 5, which is 02h,
// green.
std::uint8_t attribute(int column, int row) { return kScreenTemplate[2 * ((row - 1) * 80 + column - 1) + 1]; }

}  // namespace

TEST(ScreenTemplate, RowsOneToTwentyAreThePicture) {
  // The offsets above have the width 80 written into them and the tests read up to row 24, so with
  // other dimensions the comparisons would read the wrong cells. The test stops here in that case.
  ASSERT_EQ(kTemplateColumns, 80);
  ASSERT_EQ(kTemplateRows, 24);
  // Counts wrong characters and wrong attributes together, to keep a shifted template from
  // printing a message for nearly every cell.
  int mismatches = 0;
  for (int row = 1; row <= 20; ++row) {
    // Both pictures are indexed by column below, so a row typed too short must end the test before
    // the loop reads past its end.
    ASSERT_EQ(std::string(kCharacters[row - 1]).size(), 80u) << "row " << row;
    ASSERT_EQ(std::string(kAttributes[row - 1]).size(), 80u) << "row " << row;
    // After 20 mismatches no more cells are compared, though the remaining rows still have their
    // lengths checked. A cell wrong in both bytes can bring the count to 21.
    for (int column = 1; column <= 80 && mismatches < 20; ++column) {
      const char drawn = kCharacters[row - 1][column - 1];
      const std::uint8_t want = kDrawn.count(drawn) ? kDrawn.at(drawn) : static_cast<std::uint8_t>(drawn);
      // at() throws for a letter missing from kColours, so a typing slip in the picture fails the
      // test instead of passing as some colour.
      const std::uint8_t colour = kColours.at(kAttributes[row - 1][column - 1]);
      if (character(column, row) != want) {
        ++mismatches;
        // The int casts make the bytes print as numbers: a std::uint8_t would be streamed as a raw
        // character, while C4h now shows as 196.
        ADD_FAILURE() << "row " << row << " column " << column << ": character " << int(character(column, row))
                      << ", want " << int(want) << " ('" << drawn << "')";
      }
      // Checked apart from the character, so a cell with the right glyph in the wrong colour is
      // still reported.
      if (attribute(column, row) != colour) {
        ++mismatches;
        ADD_FAILURE() << "row " << row << " column " << column << ": attribute " << int(attribute(column, row))
                      << ", want " << int(colour);
      }
    }
  }
}

// These rows have no picture, so the expected cell is written out: a space with attribute 0Fh. Row
// 24 is the template's last.
TEST(ScreenTemplate, RowsBelowTheBoxesAreBlankInWhite) {
  for (int row = 21; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(character(column, row), 0x20) << "row " << row << " column " << column;
      EXPECT_EQ(attribute(column, row), 0x0F) << "row " << row << " column " << column;
    }
  }
}
