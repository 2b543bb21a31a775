// The screen honours the terminal, with the built program on a terminal of
// the test's own and in a tmux pane: a TERM that takes no escape sequences
// gets none, a locale whose character set is not UTF-8 gets no byte above
// 7Fh and its lines from the terminal's line-drawing set, a UTF-8 one gets
// the glyphs as UTF-8.
#include <stdlib.h>

#include "tests/faults_walk.h"
#include "tests/support/terminal_run.h"
#include "tests/support/tmux.h"

using namespace faults;

namespace {

// The pane's rows as glyphs, what it shows from its line-drawing set
// included (capture-pane -e marks those cells with SO and SI).
std::vector<std::u32string> paneRowsWithLineDrawing(Pane& pane) {
  const std::string text = pane.tmux("capture-pane -p -e -N");
  std::vector<std::u32string> rows(1);
  bool lineDrawing = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      rows.emplace_back();
      ++i;
    } else if (text[i] == 0x0E || text[i] == 0x0F) {
      lineDrawing = text[i++] == 0x0E;
    } else if (text[i] == 0x1B) {
      const std::size_t end = text.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      i = end + 1;
    } else {
      char32_t glyph = nextGlyph(text, i);
      if (lineDrawing) glyph = lineDrawingGlyph(glyph);
      rows.back().push_back(glyph);
    }
  }
  return rows;
}

// The screen honours the terminal: a TERM that takes no escape sequences
// gets none at all (no display); a locale whose character set is not UTF-8
// gets no byte above 7Fh, its lines from the terminal's line-drawing set;
// a UTF-8 one gets the glyphs as UTF-8. LC_ALL names the character set
// before LC_CTYPE, and that before LANG.
TEST(TerminalKinds, EscapeSequencesAndGlyphsAsTheTerminalTakesThem) {
  enum Drawn { kNothing, kLineDrawing, kUtf8 };
  const struct {
    const char* what;
    std::vector<std::string> environment;  // over TERM=xterm LANG=C.UTF-8
    Drawn drawn;
  } cases[] = {
      {"TERM=dumb", {"TERM=dumb"}, kNothing},
      {"no TERM", {"TERM"}, kNothing},
      {"an empty TERM", {"TERM="}, kNothing},
      {"the C locale", {"LANG=C"}, kLineDrawing},
      {"the POSIX locale", {"LANG=POSIX"}, kLineDrawing},
      {"no locale named", {"LANG"}, kLineDrawing},
      {"a Latin-1 locale", {"LANG=en_US.ISO-8859-1"}, kLineDrawing},
      {"LC_ALL before LANG", {"LC_ALL=C"}, kLineDrawing},
      {"LC_CTYPE before LANG", {"LC_CTYPE=POSIX"}, kLineDrawing},
      {"C.UTF-8", {}, kUtf8},
      {"utf8 spelled small", {"LANG=C.utf8"}, kUtf8},
      {"a UTF-8 locale not installed here", {"LANG=de_DE.UTF-8"}, kUtf8},
      {"LC_ALL UTF-8 before LANG", {"LANG=C", "LC_ALL=C.UTF-8"}, kUtf8},
  };
  for (const auto& k : cases) {
    Sandbox box;
    const LongWalk walk = layOutLongWalk(box, 1000, "");
    TerminalRun run(box, false, k.environment);
    ASSERT_TRUE(run.started()) << k.what;
    EXPECT_EQ(run.wait(), 0) << k.what;
    EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records) << k.what;
    const std::string output = run.output();
    bool high = false;
    for (char byte : output) high = high || static_cast<unsigned char>(byte) >= 0x80;
    if (k.drawn == kNothing) {
      EXPECT_EQ(output, "") << k.what;
      continue;
    }
    const std::vector<std::u32string> rows = screenAfter(output);
    EXPECT_EQ(rows[1], U"  Pelko v1.0" + std::u32string(68, U' ')) << k.what;
    EXPECT_EQ(rows[6].substr(16, finalCounter(walk.records).size()), finalCounter(walk.records))
        << k.what;
    if (k.drawn == kLineDrawing) {
      EXPECT_FALSE(high) << k.what << ": a byte above 7Fh was sent";
      // Double lines drawn single, the bar in ASCII.
      EXPECT_EQ(rows[4].substr(14, 12), U"\u250c\u2500[Progress]") << k.what;
      EXPECT_EQ(rows[5].substr(14, 52), U"\u2502" + std::u32string(50, U'#') + U"\u2502") << k.what;
      EXPECT_EQ(rows[7].substr(14, 2), U"\u2514\u2500") << k.what;
      EXPECT_EQ(output.substr(output.rfind("\x1b("), 3), "\x1b(B")
          << k.what << ": left in the line-drawing set";
    } else {
      EXPECT_EQ(rows[4].substr(14, 12), U"\u2552\u2550[Progress]") << k.what;
      EXPECT_EQ(rows[5].substr(14, 52), U"\u2502" + std::u32string(50, U'\u2588') + U"\u2502")
          << k.what;
      EXPECT_EQ(output.find("\x1b(0"), std::string::npos) << k.what;
    }
  }
}

// In the C locale the terminal gets no UTF-8: tmux draws the boxes from
// its line-drawing set, and the display reads as the UTF-8 one with single
// lines and an ASCII bar.
TEST_F(InTerminal, WithoutUtf8TheBoxesAreDrawnWithTheTerminalsLines) {
  Sandbox box, utf8Box;
  const LongWalk walk = layOutLongWalk(box, 1000, "");
  layOutLongWalk(utf8Box, 1000, "");
  Pane utf8;
  ASSERT_TRUE(utf8.start(utf8Box, 80, 25));
  ASSERT_EQ(utf8.waitForExit(), 0);
  setenv("LANG", "C", 1);
  Pane pane;
  ASSERT_TRUE(pane.start(box, 80, 25));
  ASSERT_EQ(pane.waitForExit(), 0);
  EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records);

  std::vector<std::u32string> want = utf8.rows();
  const std::vector<std::u32string> rows = paneRowsWithLineDrawing(pane);
  ASSERT_GE(want.size(), 20u);
  ASSERT_GE(rows.size(), 20u);
  for (std::u32string& row : want)
    for (char32_t& glyph : row) {
      const std::u32string doubles = U"\u2552\u2550\u2555", singles = U"\u250c\u2500\u2510";
      if (doubles.find(glyph) != std::u32string::npos) glyph = singles[doubles.find(glyph)];
      if (glyph == U'\u2588') glyph = U'#';
    }
  for (int row = 0; row < 20; ++row) EXPECT_EQ(rows[row], want[row]) << "row " << row + 1;
}

}  // namespace
