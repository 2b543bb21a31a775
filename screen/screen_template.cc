/*
 * Builds, at compile time, the character and attribute image that the status display starts from.
 * The image is first filled with white blanks, then the two dashed rules and the five boxes are
 * drawn over it, so later steps overwrite earlier ones. Every cell goes through one helper that
 * turns 1-based screen positions into byte offsets, and box positions come from the shared layout
 * constants.
 */
#include "screen/screen_template.h"

#include <array>
#include <string_view>

#include "screen/screen_layout.h"

namespace {

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kWhite = 0x0F;
constexpr std::uint8_t kBorder = 0x02;       // green
constexpr std::uint8_t kBracket = 0x0A;      // light green
constexpr std::uint8_t kLabel = 0x0E;        // yellow
constexpr std::uint8_t kBarTrack = 0x42;     // green on red

// The dashed rule repeats 13 horizontal lines shading from blue to yellow
// and back, then one blank.
constexpr std::uint8_t kRuleLine = 0xC4;
constexpr int kRulePatternLength = 14;
constexpr std::uint8_t kRuleAttributes[kRulePatternLength] = {
    0x01, 0x09, 0x03, 0x02, 0x0A, 0x0E, 0x0F, 0x0E, 0x0A, 0x02, 0x03, 0x09, 0x01, 0x01};

struct Box {
  int top;
  int innerRows;
  std::string_view label;
};

constexpr Box kBoxes[] = {
    {kProgressBoxTop, 2, "Progress"},
    {kRelocatedBoxTop, 1, "Last path/name update"},
    {kResizedBoxTop, 1, "Last size update"},
    {kOfflineBoxTop, 1, "Last found offline"},
    {kFlaggedBoxTop, 1, "Last flagged for delete"},
};

using Image = std::array<std::uint8_t, kTemplateBytes>;

constexpr void put(Image& image, int column, int row, std::uint8_t character,
                   std::uint8_t attribute) {
  // Two bytes per cell, row by row: column 15 of row 5 gives 2 * (4 * 80 + 14) = 668. Column 80 of
  // row 24 gives 3838, so its attribute is the last byte of the image.
  const int at = 2 * ((row - 1) * kTemplateColumns + (column - 1));
  image[at] = character;
  image[at + 1] = attribute;
}

// Row 1 starts the pattern at its first cell, row 3 at its eighth.
constexpr void putRule(Image& image, int row, int firstCell) {
  for (int column = 1; column <= kTemplateColumns; ++column) {
    const int cell = (column - 1 + firstCell) % kRulePatternLength;
    const bool line = cell < kRulePatternLength - 1;
    put(image, column, row, line ? kRuleLine : kBlank, kRuleAttributes[cell]);
  }
}

constexpr void putBox(Image& image, const Box& box) {
  // Top border: a double line with the label in brackets.
  put(image, kBoxLeft, box.top, 0xD5, kBorder);
  put(image, kBoxLeft + 1, box.top, 0xCD, kBorder);
  put(image, kBoxLeft + 2, box.top, '[', kBracket);
  int column = kBoxLeft + 3;
  for (char c : box.label) put(image, column++, box.top, static_cast<std::uint8_t>(c), kLabel);
  put(image, column++, box.top, ']', kBracket);
  // Fills up to the corner: a 21-character label puts the bracket at column 39, so the line runs
  // from 40 to 65. A label may have at most 47 characters, or its closing bracket reaches the
  // corner.
  for (; column < kBoxRight; ++column) put(image, column, box.top, 0xCD, kBorder);
  put(image, kBoxRight, box.top, 0xB8, kBorder);

  for (int row = box.top + 1; row <= box.top + box.innerRows; ++row) {
    put(image, kBoxLeft, row, 0xB3, kBorder);
    for (int inner = kBoxLeft + 1; inner < kBoxRight; ++inner) {
      // Compares the absolute screen row, so only row 6 gets the track and the counter row below
      // stays white.
      put(image, inner, row, kBlank, row == kBarRow ? kBarTrack : kWhite);
    }
    put(image, kBoxRight, row, 0xB3, kBorder);
  }

  // The progress box ends on row 5 + 2 + 1 = 8, directly above the next box's top at 9; another
  // inner row would need the lower boxes moved.
  const int bottom = box.top + box.innerRows + 1;
  put(image, kBoxLeft, bottom, 0xC0, kBorder);
  for (int inner = kBoxLeft + 1; inner < kBoxRight; ++inner) put(image, inner, bottom, 0xC4, kBorder);
  put(image, kBoxRight, bottom, 0xD9, kBorder);
}

constexpr Image buildTemplate() {
  Image image{};
  for (int row = 1; row <= kTemplateRows; ++row) {
    for (int column = 1; column <= kTemplateColumns; ++column) put(image, column, row, kBlank, kWhite);
  }
  putRule(image, 1, 0);
  putRule(image, 3, 7);
  for (const Box& box : kBoxes) putBox(image, box);
  return image;
}

}  // namespace

constinit const std::array<std::uint8_t, kTemplateBytes> kScreenTemplate = buildTemplate();
