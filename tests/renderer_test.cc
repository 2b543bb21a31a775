// The renderer's exact bytes: colours, glyphs, positioning, the cursor, and
// sending only what changed.
#include "text/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "text/cp437.h"

namespace {

// A console and a terminal view that already shows it.
struct Synced {
  Console console;
  TerminalView view;
  Synced() {
    std::string ignored;
    renderScreen(console, true, VisibleArea{}, view, ignored);
  }
  std::string render(VisibleArea area = {}) {
    std::string out;
    renderScreen(console, false, area, view, out);
    console.bellPending = false;
    return out;
  }
};

TEST(Renderer, AttributeColours) {
  const struct {
    std::uint8_t attribute;
    const char* sequence;
  } cases[] = {
      {0x00, "\x1b[30;40m"}, {0x01, "\x1b[34;40m"}, {0x02, "\x1b[32;40m"}, {0x03, "\x1b[36;40m"},
      {0x07, "\x1b[37;40m"}, {0x09, "\x1b[94;40m"}, {0x0A, "\x1b[92;40m"}, {0x0E, "\x1b[93;40m"},
      {0x0F, "\x1b[97;40m"}, {0x42, "\x1b[32;41m"}, {0x4A, "\x1b[92;41m"}, {0x1C, "\x1b[91;44m"},
      {0xF1, "\x1b[34;47m"},  // blink is not shown
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attributeSequence(c.attribute), c.sequence) << int(c.attribute);
  }
}

TEST(Renderer, FullRedrawSendsEveryCell) {
  Console console;
  cellAt(console, 80, 25) = Cell{0xDB, 0x4A};
  moveCursor(console, 1, 21);
  TerminalView view;
  std::string out;
  renderScreen(console, true, VisibleArea{}, view, out);

  std::string expected = "\x1b[0m\x1b[2J";
  for (int row = 1; row <= 25; ++row) {
    expected += "\x1b[" + std::to_string(row) + ";1H";
    if (row == 1) expected += "\x1b[37;40m";
    expected += std::string(row < 25 ? 80 : 79, ' ');
  }
  expected += "\x1b[92;41m\xe2\x96\x88";  // full block, U+2588
  expected += "\x1b[21;1H\x1b[?25h";
  EXPECT_EQ(out, expected);
}

TEST(Renderer, SmallChangeSendsOnlyThatChange) {
  Synced s;
  EXPECT_EQ(s.render(), "");

  setTextAttribute(s.console, 0x09);
  moveCursor(s.console, 5, 3);
  writeText(s.console, "A\x01");  // A and the smiley, U+263A
  moveCursor(s.console, 10, 3);
  writeText(s.console, "B");  // same colour: no SGR again
  hideCursor(s.console);
  EXPECT_EQ(s.render(),
            "\x1b[?25l"
            "\x1b[3;5H\x1b[94;40mA\xe2\x98\xba"
            "\x1b[3;10HB");
  EXPECT_EQ(s.render(), "");

  normalCursor(s.console);
  moveCursor(s.console, 1, 21);
  EXPECT_EQ(s.render(), "\x1b[21;1H\x1b[?25h");
}

TEST(Renderer, ColourChangesOnlyWhenShownAttributeDiffers) {
  Synced s;
  // 87h differs from 07h only in blink: same colours, no SGR.
  cellAt(s.console, 1, 2) = Cell{'x', 0x87};
  cellAt(s.console, 2, 2) = Cell{'y', 0x1E};
  cellAt(s.console, 3, 2) = Cell{'z', 0x1E};
  EXPECT_EQ(s.render(), "\x1b[2;1Hx\x1b[93;44myz\x1b[1;1H");
}

TEST(Renderer, CursorIsRepositionedAfterTheLastColumn) {
  Synced s;
  cellAt(s.console, 80, 4) = Cell{'a', 0x07};
  cellAt(s.console, 1, 5) = Cell{'b', 0x07};
  moveCursor(s.console, 2, 5);
  // The terminal's cursor after column 80 waits to wrap: b gets its own CUP,
  // and the cursor ends right behind b with no CUP needed.
  EXPECT_EQ(s.render(), "\x1b[4;80Ha\x1b[5;1Hb");
}

TEST(Renderer, BellRingsOncePerBatch) {
  Synced s;
  writeText(s.console, "\a\a");
  EXPECT_EQ(s.render(), "\a");
  EXPECT_EQ(s.render(), "");
}

TEST(Renderer, CellsBeyondASmallTerminalAreNotSent) {
  Synced s;
  cellAt(s.console, 40, 10) = Cell{'v', 0x07};
  cellAt(s.console, 41, 10) = Cell{'h', 0x07};
  cellAt(s.console, 5, 21) = Cell{'h', 0x07};
  EXPECT_EQ(s.render(VisibleArea{40, 20}), "\x1b[10;40Hv\x1b[1;1H");
  // Once the terminal is large enough, the rest follows.
  EXPECT_EQ(s.render(), "\x1b[10;41Hh\x1b[21;5Hh\x1b[1;1H");
}

// On a terminal that takes no UTF-8, lines come from its line-drawing set
// and everything else as ASCII; no byte above 7Fh is sent, and no batch
// ends with the line-drawing set selected.
TEST(Renderer, WithoutUtf8LinesComeFromTheLineDrawingSet) {
  const struct {
    const char* what;
    std::string characters;  // written from column 1 of row 2
    std::string sent;        // the bytes for them, behind the cursor position
  } cases[] = {
      {"the frame's corners and lines", "\xd5\xcd\xb8\xb3\xc0\xc4\xd9", "\x1b(0lqkxmqj\x1b(B"},
      {"tees, cross and shades", "\xc3\xb4\xc2\xc1\xc5\xb0\xb1\xb2", "\x1b(0tuwvnaaa\x1b(B"},
      {"blanks and digits need no switch back", "\xc4 1\xc4", "\x1b(0q 1q\x1b(B"},
      {"letters do",
       "\xc4"
       "a\xc4",
       "\x1b(0q\x1b(Ba\x1b(0q\x1b(B"},
      {"blocks, letters and controls as ASCII", "\xdb\xdd\x82\x80\x9b\x01\x1b\x7f\xe1",
       "#|eCco<^B"},
      {"the line-drawing set's own signs", "\xf8\xf1\x9c\xe3", "\x1b(0fg}{\x1b(B"},
  };
  for (const auto& k : cases) {
    Console console;
    TerminalView view;
    view.glyphs = GlyphSet::kLineDrawing;
    std::string out;
    renderScreen(console, true, VisibleArea{}, view, out);
    EXPECT_EQ(out.substr(0, 11), "\x1b[0m\x1b[2J\x1b(B") << k.what;
    moveCursor(console, 1, 1);
    setTextAttribute(console, 0x0F);
    moveCursor(console, 1, 2);
    writeText(console, k.characters);
    moveCursor(console, 1, 1);
    out.clear();
    renderScreen(console, false, VisibleArea{}, view, out);
    EXPECT_EQ(out, "\x1b[2;1H\x1b[97;40m" + k.sent + "\x1b[1;1H") << k.what;
    for (char byte : out) EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << k.what;
    EXPECT_FALSE(view.lineDrawing) << k.what;
  }
}

// Every code page 437 character has an ASCII or line-drawing stand-in.
TEST(Renderer, EveryGlyphHasAPlainStandIn) {
  for (int byte = 0; byte < 256; ++byte) {
    const AsciiGlyph glyph = cp437AsciiGlyph(static_cast<std::uint8_t>(byte));
    EXPECT_GE(glyph.character, 0x20) << byte;
    EXPECT_LT(glyph.character, 0x7F) << byte;
    if (glyph.lineDrawing) {
      EXPECT_GE(glyph.character, 0x5F) << byte;
    }
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(glyph.character, byte);
    }
  }
}

}  // namespace
