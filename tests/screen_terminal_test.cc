// The status display in a real terminal: Pelko runs inside an 80 x 25 tmux
// pane, and the pane's cells, colours and cursor are compared with the
// screen the run should leave behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "filebase/file_record.h"
#include "platform/screen_console.h"
#include "screen/status_screen.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "text/cp437.h"

namespace {

// One cell of the pane: its glyph and its SGR colours (39 and 49 for the
// terminal's defaults).
struct PaneCell {
  char32_t glyph = U' ';
  int foreground = 39;
  int background = 49;
  bool operator==(const PaneCell&) const = default;
};

using PaneCells = std::vector<std::vector<PaneCell>>;

// Reads `capture-pane -p -e -N`: UTF-8 text, one line per row, colours as SGR
// sequences whose state runs on from row to row.
PaneCells parseCapture(const std::string& text) {
  PaneCells pane(1);
  int foreground = 39;
  int background = 49;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      pane.emplace_back();
      ++i;
    } else if (byte == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') {
        std::vector<int> codes;
        std::string field;
        for (std::size_t k = i + 2; k <= end; ++k) {
          if (text[k] == ';' || k == end) {
            codes.push_back(field.empty() ? 0 : std::atoi(field.c_str()));
            field.clear();
          } else {
            field.push_back(text[k]);
          }
        }
        for (int code : codes) {
          if (code == 0) foreground = 39, background = 49;
          if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97) || code == 39)
            foreground = code;
          if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107) || code == 49)
            background = code;
        }
      }
      i = end + 1;
    } else {
      pane.back().push_back(PaneCell{nextGlyph(text, i), foreground, background});
    }
  }
  return pane;
}

// How a console cell should look in the pane.
PaneCell expectedCell(Cell cell) {
  constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int foreground = cell.attribute & 0x0F;
  const int background = (cell.attribute >> 4) & 0x07;
  return PaneCell{cp437Glyph(cell.character),
                  foreground < 8 ? 30 + kAnsi[foreground] : 90 + kAnsi[foreground - 8],
                  40 + kAnsi[background]};
}

// Every cell of a pane of columns x rows against the console's top left.
void expectPaneShows(const PaneCells& pane, const Console& console, int columns = kScreenColumns,
                     int rows = kScreenRows) {
  ASSERT_GE(pane.size(), static_cast<std::size_t>(rows));
  int mismatches = 0;
  for (int row = 1; row <= rows; ++row) {
    ASSERT_EQ(pane[row - 1].size(), static_cast<std::size_t>(columns)) << "row " << row;
    for (int column = 1; column <= columns && mismatches < 10; ++column) {
      const PaneCell want = expectedCell(cellAt(console, column, row));
      const PaneCell got = pane[row - 1][column - 1];
      if (got == want) continue;
      ++mismatches;
      ADD_FAILURE() << "column " << column << " row " << row << ": glyph U+" << std::hex
                    << static_cast<unsigned>(got.glyph) << std::dec << " colours " << got.foreground
                    << ";" << got.background << ", want U+" << std::hex
                    << static_cast<unsigned>(want.glyph) << std::dec << " " << want.foreground
                    << ";" << want.background;
    }
  }
}

std::vector<std::string> paneLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A run in a pane: Pelko started from its folder by a script that records its
// exit code when it ends, then keeps the pane open for the capture.
class ScreenInTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Pane::available()) GTEST_SKIP() << "tmux is not installed";
    useUtf8Locale();
  }

  // Starts `./pelko <redirections>` in a pane of its own (see Pane::start).
  bool startInPane(const std::string& redirections, int columns = 80, int rows = 25,
                   bool hangUpIgnored = false) {
    return pane.start(box, columns, rows, redirections, hangUpIgnored);
  }

  bool ended() const { return pane.ended(); }
  int waitForExit() { return pane.waitForExit(); }
  bool waitForTitle() { return pane.waitForTitle(); }

  int runInPane(const std::string& redirections, int columns = 80, int rows = 25) {
    if (!startInPane(redirections, columns, rows)) return -1;
    return waitForExit();
  }

  // A run of three records: one moved to its alternative extension, one of
  // a new size, one gone for good (flagged). Their info texts are of one
  // length, so the last counter line covers the earlier ones.
  void layOutRun() {
    const std::string c = box.mapDrive('C');
    box.writeFile(c + "/FILES/MOVED.ZIP", "12345");
    box.writeFile(c + "/FILES/DEMO.ARJ", "123456");
    box.writeFile(c + "/FILES.DAT", makeRecord("MOVED.ARJ", "C:\\FILES\\MOVED.ARJ", 5, "move") +
                                        makeRecord("DEMO.ARJ", "C:\\FILES\\DEMO.ARJ", 3, "demo") +
                                        makeRecord("GONE.TXT", "C:\\FILES\\GONE.TXT", 7, "gone"));
    box.writeSettings("C:\\FILES.DAT\nY\nY\nZIP\n\nC:\\NEW\\\n");
  }

  // A walk long enough to do something to the terminal during it: records
  // of a file that is gone, each looked for in 100 directories. Returns the
  // record.
  std::string layOutLongRun() {
    const std::string c = box.mapDrive('C');
    const std::string gone = makeRecord("GONE.TXT", "C:\\FILES\\GONE.TXT", 7, "gone");
    std::string filebase;
    for (int i = 0; i < 3000; ++i) filebase += gone;
    box.writeFile(c + "/FILES.DAT", filebase);
    std::string settings = "C:\\FILES.DAT\nY\nN\nZIP\n\n";
    for (int i = 0; i < 100; ++i) settings += "C:\\DIR" + std::to_string(i) + "\\\n";
    box.writeSettings(settings);
    return gone;
  }

  // The screen the run of layOutRun leaves, drawn here in memory by the
  // same calls.
  static const Console& finalScreen() {
    drawFrame();
    FileRecord last{};
    const std::string bytes = makeRecord("GONE.TXT", "C:\\FILES\\GONE.TXT", 7, "gone");
    std::copy(bytes.begin(), bytes.end(), last.bytes);
    showProgress(0.0f, 3, 3, recordFileName(last), recordInfoText(last));
    showRelocated("MOVED.ARJ", "C:\\FILES\\MOVED.ZIP");
    showResized("DEMO.ARJ", 3, 6);
    showFlagged("C:\\FILES\\GONE.TXT");
    showOffline("C:\\FILES\\GONE.TXT");
    showProgress(100.0f, 3, 3, recordFileName(last), recordInfoText(last));
    restoreScreen();
    return screenConsole();
  }

  Sandbox box;
  Pane pane;
};

TEST_F(ScreenInTerminal, FinalScreenOfARun) {
  layOutRun();
  ASSERT_EQ(runInPane("< /dev/null"), 0);

  expectPaneShows(parseCapture(pane.tmux("capture-pane -p -e -N")), finalScreen());
  const std::vector<std::string> lines = paneLines(pane.tmux("capture-pane -p"));
  ASSERT_GE(lines.size(), 19u);
  EXPECT_EQ(lines[1], "  Pelko v1.0");
  EXPECT_EQ(
      lines[5], "              \u2502" + [] {
        std::string bar;
        for (int i = 0; i < 50; ++i) bar += "\u2588";
        return bar;
      }() + "\u2502");
  EXPECT_EQ(lines[6],
            "              \u2502 File    3/   3 - 100% - GONE.TXT     - gone"
            "      \u2502");
  EXPECT_EQ(lines[9],
            "              \u2502 MOVED.ARJ    -> C:\\FILES\\MOVED.ZIP"
            "               \u2502");
  EXPECT_EQ(lines[12],
            "              \u2502 DEMO.ARJ           3 ->       6"
            "                  \u2502");
  EXPECT_EQ(lines[15],
            "              \u2502 C:\\FILES\\GONE.TXT"
            "                                \u2502");
  EXPECT_EQ(lines[18],
            "              \u2502 C:\\FILES\\GONE.TXT"
            "                                \u2502");
  EXPECT_EQ(pane.tmux("display -p '#{cursor_y} #{cursor_x} #{cursor_flag}'"), "20 0 1\n");
}

// Each line written again during the run shows only its latest text: a
// size line after a longer one, a short path after one that ran over the
// box's border, a short info text after one that ran over several rows.
TEST_F(ScreenInTerminal, LinesWrittenAgainShowOnlyTheirLatestText) {
  const std::string c = box.mapDrive('C');
  box.writeFile(c + "/FILES/SMALL.ZIP", "12345");
  box.writeFile(c + "/FILES/BIG.ZIP", "");
  ASSERT_EQ(truncate((c + "/FILES/BIG.ZIP").c_str(), 123456789), 0);
  const std::string longFolder = "C:\\" + std::string(34, 'L') + "\\";
  box.writeFile(c + "/" + std::string(34, 'L') + "/MOVEDLONG.ARJ", "1");
  box.writeFile(c + "/N/MOVED.ARJ", "1");
  const std::string longGone = "C:\\" + std::string(36, 'G') + "\\GONE.TXT";
  box.writeFile(c + "/FILES.DAT",
                makeRecord("BIG.ZIP", "C:\\FILES\\BIG.ZIP", 1, std::string(300, 'i')) +
                    makeRecord("MOVEDLONG.ARJ", "C:\\OLD\\MOVEDLONG.ARJ", 1, "On the CD-ROM 239") +
                    makeRecord("GONE.TXT", longGone, 1, "On the CD-ROM 239") +
                    makeRecord("SMALL.ZIP", "C:\\FILES\\SMALL.ZIP", 1, "On the CD-ROM 239") +
                    makeRecord("MOVED.ARJ", "C:\\OLD\\MOVED.ARJ", 1, "On the CD-ROM 239") +
                    makeRecord("GONE.TXT", "C:\\G.TXT", 1, "On the CD"));
  box.writeSettings("C:\\FILES.DAT\nY\nY\nNON\n\n" + longFolder + "\nC:\\N\\\n");
  ASSERT_EQ(runInPane("< /dev/null"), 0);

  drawFrame();
  const std::string last = makeRecord("GONE.TXT", "C:\\G.TXT", 1, "On the CD");
  FileRecord record{};
  std::copy(last.begin(), last.end(), record.bytes);
  showRelocated("MOVED.ARJ", "C:\\N\\MOVED.ARJ");
  showResized("SMALL.ZIP", 1, 5);
  showFlagged("C:\\G.TXT");
  showOffline("C:\\G.TXT");
  showProgress(100.0f, 6, 6, recordFileName(record), recordInfoText(record));
  restoreScreen();
  expectPaneShows(parseCapture(pane.tmux("capture-pane -p -e -N")), screenConsole());
}

TEST_F(ScreenInTerminal, KeyWaitingAtStartLeavesTheStartUpDisplay) {
  layOutRun();
  box.writeFile(box.root() + "/keys", "q");
  ASSERT_EQ(runInPane("< keys"), 0);

  drawFrame();
  restoreScreen();
  expectPaneShows(parseCapture(pane.tmux("capture-pane -p -e -N")), screenConsole());
  EXPECT_EQ(pane.tmux("display -p '#{cursor_y} #{cursor_x} #{cursor_flag}'"), "20 0 1\n");
}

TEST_F(ScreenInTerminal, SmallerTerminalShowsTheTopLeftOfTheScreen) {
  layOutRun();
  ASSERT_EQ(runInPane("< /dev/null", 60, 20), 0);

  expectPaneShows(parseCapture(pane.tmux("capture-pane -p -e -N")), finalScreen(), 60, 20);
  // Row 21 is below the pane: the cursor stops on its last row.
  EXPECT_EQ(pane.tmux("display -p '#{cursor_y} #{cursor_x}'"), "19 0\n");
}

TEST_F(ScreenInTerminal, ResizedTerminalIsRedrawnWhole) {
  const std::string gone = layOutLongRun();
  ASSERT_TRUE(startInPane("< /dev/null", 60, 20));
  ASSERT_TRUE(waitForTitle());
  pane.tmux("resize-window -x 80 -y 25");
  if (ended()) GTEST_SKIP() << "the walk ended before the pane was resized";
  ASSERT_EQ(waitForExit(), 0);

  // The parts beyond 60 x 20 never change after the frame: only a redraw of
  // the whole screen brings them.
  drawFrame();
  FileRecord last{};
  std::copy(gone.begin(), gone.end(), last.bytes);
  showProgress(100.0f, 3000, 3000, recordFileName(last), recordInfoText(last));
  showOffline("C:\\FILES\\GONE.TXT");
  restoreScreen();
  expectPaneShows(parseCapture(pane.tmux("capture-pane -p -e -N")), screenConsole());
}

TEST_F(ScreenInTerminal, TerminalGoneDuringTheWalkEndsTheRunNormally) {
  layOutLongRun();
  // Hang-ups ignored, so the run meets the closed terminal in its writes.
  ASSERT_TRUE(startInPane("< /dev/null", 80, 25, true));
  ASSERT_TRUE(waitForTitle());
  pane.tmux("kill-server");
  EXPECT_EQ(waitForExit(), 0);
}

TEST_F(ScreenInTerminal, RedirectedOutputStaysEmptyWhileTheScreenGoesToTheTerminal) {
  layOutRun();
  ASSERT_EQ(runInPane("< /dev/null > output.txt"), 0);

  EXPECT_EQ(readFile(box.root() + "/output.txt"), "");
  const std::vector<std::string> lines = paneLines(pane.tmux("capture-pane -p"));
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[1], "  Pelko v1.0");
  EXPECT_NE(lines[6].find("File    3/   3 - 100% - GONE.TXT"), std::string::npos) << lines[6];
}

}  // namespace
