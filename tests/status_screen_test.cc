// The status display as it lands in the console's cells: the template row by
// row, the title, the progress bar and counter line, the four boxes and the
// screen left at the end.
#include "screen/status_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filebase/file_record.h"
#include "platform/screen_console.h"

namespace {

constexpr std::uint8_t kFull = 0xDB;
constexpr std::uint8_t kHalf = 0xDD;

const Console& screen() { return screenConsole(); }

// Checks columns first to last of a row against characters and one attribute.
void expectCells(int row, int first, const std::string& characters, std::uint8_t attribute) {
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const int column = first + static_cast<int>(i);
    EXPECT_EQ(cellAt(screen(), column, row),
              (Cell{static_cast<std::uint8_t>(characters[i]), attribute}))
        << "column " << column << " row " << row;
  }
}

std::string repeated(std::uint8_t character, int count) {
  return std::string(static_cast<std::size_t>(count), static_cast<char>(character));
}

FileRecord recordWith(const std::string& name, const std::string& info) {
  FileRecord record{};
  std::memcpy(record.bytes + kFileNameOffset, name.data(), name.size());
  std::memcpy(record.bytes + kInfoTextOffset, info.data(), info.size());
  return record;
}

// The counter line for a record, as the walk shows it: its name and info
// text read from their fields.
void showRecordProgress(float percent, std::uint32_t index, std::uint32_t count,
                        const FileRecord& record) {
  showProgress(percent, index, count, recordFileName(record), recordInfoText(record));
}

class StatusScreen : public ::testing::Test {
 protected:
  void SetUp() override { drawFrame(); }
};

TEST_F(StatusScreen, RuleRowsRepeatTheirPatternFromTheirOffsets) {
  const std::uint8_t attributes[14] = {0x01, 0x09, 0x03, 0x02, 0x0A, 0x0E, 0x0F,
                                       0x0E, 0x0A, 0x02, 0x03, 0x09, 0x01, 0x01};
  const struct {
    int row;
    int firstCell;  // the pattern cell at column 1, from 0
  } rules[] = {{1, 0}, {3, 7}};
  for (const auto& rule : rules) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const int cell = (column - 1 + rule.firstCell) % 14;
      const Cell expected{static_cast<std::uint8_t>(cell == 13 ? 0x20 : 0xC4), attributes[cell]};
      EXPECT_EQ(cellAt(screen(), column, rule.row), expected)
          << "column " << column << " row " << rule.row;
    }
  }
  // The landmarks: row 1 column 80 holds the tenth cell, row 3 has its blank
  // at column 7 and a full pattern from column 8.
  EXPECT_EQ(cellAt(screen(), 80, 1), (Cell{0xC4, 0x02}));
  EXPECT_EQ(cellAt(screen(), 1, 3), (Cell{0xC4, 0x0E}));
  EXPECT_EQ(cellAt(screen(), 7, 3), (Cell{0x20, 0x01}));
  EXPECT_EQ(cellAt(screen(), 8, 3), (Cell{0xC4, 0x01}));
}

TEST_F(StatusScreen, BoxesBetweenColumns15And66) {
  const struct {
    int top;
    int innerRows;
    std::string label;
  } boxes[] = {
      {5, 2, "Progress"},
      {9, 1, "Last path/name update"},
      {12, 1, "Last size update"},
      {15, 1, "Last found offline"},
      {18, 1, "Last flagged for delete"},
  };
  for (const auto& box : boxes) {
    SCOPED_TRACE(box.label);
    const int close = 18 + static_cast<int>(box.label.size());  // column of "]"
    expectCells(box.top, 1, std::string(14, ' '), 0x0F);
    expectCells(box.top, 15, "\xD5\xCD", 0x02);
    expectCells(box.top, 17, "[", 0x0A);
    expectCells(box.top, 18, box.label, 0x0E);
    expectCells(box.top, close, "]", 0x0A);
    expectCells(box.top, close + 1, repeated(0xCD, 65 - close), 0x02);
    expectCells(box.top, 66, "\xB8", 0x02);
    expectCells(box.top, 67, std::string(14, ' '), 0x0F);

    for (int row = box.top + 1; row <= box.top + box.innerRows; ++row) {
      expectCells(row, 1, std::string(14, ' '), 0x0F);
      expectCells(row, 15, "\xB3", 0x02);
      expectCells(row, 16, std::string(50, ' '), row == 6 ? 0x42 : 0x0F);
      expectCells(row, 66, "\xB3", 0x02);
      expectCells(row, 67, std::string(14, ' '), 0x0F);
    }

    const int bottom = box.top + box.innerRows + 1;
    expectCells(bottom, 1, std::string(14, ' '), 0x0F);
    expectCells(bottom, 15, "\xC0" + repeated(0xC4, 50) + "\xD9", 0x02);
    expectCells(bottom, 67, std::string(14, ' '), 0x0F);
  }
}

TEST_F(StatusScreen, BlankRowsTitleAndRow25) {
  expectCells(2, 1, "  Pelko v1.0", 0x09);
  expectCells(2, 13, std::string(68, ' '), 0x0F);
  for (int row : {4, 21, 22, 23, 24}) expectCells(row, 1, std::string(80, ' '), 0x0F);
  // Row 25 is not the template's: it stays as the clear left it.
  expectCells(25, 1, std::string(80, ' '), 0x00);
  EXPECT_FALSE(screen().cursorVisible);
  EXPECT_EQ(screen().cursorColumn, 13);
  EXPECT_EQ(screen().cursorRow, 2);
  EXPECT_EQ(screen().attribute, 0x09);
}

TEST_F(StatusScreen, ProgressBar) {
  const struct {
    float percent;
    int full;
    bool half;
  } cases[] = {
      {0.0f, 0, false},    {1.0f, 0, false},    {1.5f, 0, true},   {2.0f, 1, false},
      {50.0f, 25, false},  {99.0f, 49, false},  {99.5f, 49, true}, {100.0f, 50, false},
      {101.5f, 50, false}, {150.0f, 50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    drawFrame();
    showProgress(c.percent, 0, 0, "", "");
    const std::string bar = repeated(kFull, c.full) + (c.half ? repeated(kHalf, 1) : "");
    expectCells(6, 16, bar, 0x4A);
    const int trackFrom = 16 + static_cast<int>(bar.size());
    expectCells(6, trackFrom, std::string(static_cast<std::size_t>(66 - trackFrom), ' '), 0x42);
    expectCells(6, 66, "\xB3", 0x02);
  }
}

TEST_F(StatusScreen, CounterLine) {
  const std::string longInfo(200, 'i');
  const struct {
    std::uint32_t index, count;
    std::string name, info;
    std::string line;
  } cases[] = {
      {0, 1000, "DEMO.ARJ", "Demo archive", "File    0/1000 -  0% - DEMO.ARJ     - Demo archive"},
      {1, 8, "A.ZIP", "", "File    1/   8 - 12% - A.ZIP        -     "},  // 12.5 to even
      {3, 8, "B", "x", "File    3/   8 - 38% - B            - x   "},     // 37.5 to even
      {12345, 100, "LONGNAME.EXT", "hi", "File 12345/ 100 - 12345% - LONGNAME.EXT - hi  "},
      {0, 0, "", "", "File    0/   0 - 100% -              -     "},  // empty filebase
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    drawFrame();
    showRecordProgress(0.0f, c.index, c.count, recordWith(c.name, c.info));
    expectCells(7, 17, c.line, 0x09);
    EXPECT_EQ(screen().cursorColumn, 17 + static_cast<int>(c.line.size()));
    EXPECT_EQ(screen().attribute, 0x09);
  }
}

TEST_F(StatusScreen, LongInfoTextWrapsOverTheTemplate) {
  // The info text fills its field, with no NUL.
  showRecordProgress(0.0f, 0, 10, recordWith("NAME.TXT", std::string(kInfoTextSize, 'i')));
  // "File    0/  10 -  0% - NAME.TXT     - " is 38 characters, then 471 i's:
  // from column 17 row 7 that runs to column 45 of row 13.
  const std::string head = "File    0/  10 -  0% - NAME.TXT     - ";
  expectCells(7, 17, head + std::string(80 - 16 - head.size(), 'i'), 0x09);
  expectCells(8, 1, std::string(80, 'i'), 0x09);
  expectCells(12, 1, std::string(80, 'i'), 0x09);
  expectCells(13, 1, std::string(45, 'i'), 0x09);
  EXPECT_EQ(cellAt(screen(), 46, 13), (Cell{' ', 0x0F}));  // the template goes on
  EXPECT_EQ(screen().cursorColumn, 46);
  EXPECT_EQ(screen().cursorRow, 13);
}

TEST_F(StatusScreen, BoxTexts) {
  showProgress(0.0f, 0, 0, "", "");  // leaves 09h in force, as in a run
  showRelocated("DEMO.ARJ", "C:\\FILES\\B\\DEMO.ARJ");
  showResized("DEMO.ARJ", 1234, -5);
  showOffline("C:\\FILES\\GONE.TXT");
  showFlagged("C:\\FILES\\OLD.TXT");
  expectCells(10, 17, "DEMO.ARJ     -> C:\\FILES\\B\\DEMO.ARJ             ", 0x09);
  expectCells(13, 17, "DEMO.ARJ        1234 ->      -5", 0x09);
  expectCells(16, 17, "C:\\FILES\\GONE.TXT" + std::string(31, ' '), 0x09);
  expectCells(19, 17, "C:\\FILES\\OLD.TXT" + std::string(32, ' '), 0x09);
  EXPECT_EQ(cellAt(screen(), 64, 19), (Cell{' ', 0x09}));  // 48 cells, one short of the border
  EXPECT_EQ(cellAt(screen(), 65, 19), (Cell{' ', 0x0F}));
}

TEST_F(StatusScreen, LongTextsAreNotCut) {
  showProgress(0.0f, 0, 0, "", "");
  // A 13-character name is printed whole; a 50-character path runs over the
  // box's right border to column 80 and on at column 1 of row 11.
  const std::string path = "C:\\A-VERY-LONG-DIRECTORY-NAME\\AND-ANOTHER\\DEMO.ARJ";
  showRelocated("THIRTEENCHARS", path);
  const std::string line = "THIRTEENCHARS -> " + path;
  expectCells(10, 17, line.substr(0, 64), 0x09);
  expectCells(11, 1, line.substr(64), 0x09);  // "ARJ"
  EXPECT_EQ(cellAt(screen(), 4, 11), (Cell{' ', 0x0F}));
  EXPECT_EQ(cellAt(screen(), 16, 11), (Cell{0xC4, 0x02}));
  EXPECT_EQ(screen().cursorColumn, 4);
  EXPECT_EQ(screen().cursorRow, 11);
}

// A line written again shows only its latest text: what its last write drew
// and the new one does not draw over goes back to what the frame shows there
// (blanks in the box's colours, the border, the screen's blanks outside),
// so the screen is as if only the latest writes had been made. What another
// line drew over the old text in between stays.
TEST_F(StatusScreen, ALineWrittenAgainShowsOnlyItsLatestText) {
  using Steps = std::function<void()>;
  auto counter = [](const std::string& info) {
    return [info] { showRecordProgress(10.0f, 1, 10, recordWith("A.ZIP", info)); };
  };
  const std::string path48 = "C:\\" + std::string(41, 'P') + "\\A.ZIP";
  const struct {
    const char* what;
    std::vector<Steps> steps;   // the writes made, in order
    std::vector<Steps> latest;  // only the latest of each line, in the same order
  } cases[] = {
      {"a shorter size line",
       {[] { showResized("BIG.ZIP", 1, 123456789); }, [] { showResized("SMALL.ZIP", 1, 5); }},
       {[] { showResized("SMALL.ZIP", 1, 5); }}},
      {"a shorter info text",
       {counter("On the CD-ROM drive 239"), counter("On the CD")},
       {counter("On the CD")}},
      {"a path that ran over the border, then a short one",
       {[&] { showRelocated("A.ZIP", path48 + "XYZ"); }, [] { showRelocated("B.ZIP", "C:\\B"); }},
       {[] { showRelocated("B.ZIP", "C:\\B"); }}},
      {"an info text over several rows, then a short one",
       {counter(std::string(400, 'i')), counter("x")},
       {counter("x")}},
      {"another line drawn over the old text stays",
       {counter(std::string(400, 'i')), [] { showOffline("C:\\GONE.ZIP"); }, counter("x")},
       {[] { showOffline("C:\\GONE.ZIP"); }, counter("x")}},
      {"the old text drawn over by another line is not cleared",
       {[] { showOffline("C:\\GONE.ZIP"); }, counter(std::string(400, 'i')),
        [] { showOffline("C:\\X"); }, counter("x")},
       {[] { showOffline("C:\\X"); }, counter("x")}},
      {"a carriage return and a line feed, then plain text",
       {counter("ab\rCD\nEF\bG"), counter("plain")},
       {counter("plain")}},
      {"a longer text covers the old one whole",
       {[] { showFlagged("C:\\A"); }, [&] { showFlagged(path48); }},
       {[&] { showFlagged(path48); }}},
  };
  for (const auto& k : cases) {
    drawFrame();
    for (const Steps& step : k.steps) step();
    const Console after = screen();
    drawFrame();
    for (const Steps& step : k.latest) step();
    for (int row = 1; row <= kScreenRows; ++row)
      for (int column = 1; column <= kScreenColumns; ++column)
        EXPECT_EQ(cellAt(after, column, row), cellAt(screen(), column, row))
            << k.what << ": column " << column << " row " << row;
    EXPECT_EQ(after.cursorColumn, screen().cursorColumn) << k.what;
    EXPECT_EQ(after.cursorRow, screen().cursorRow) << k.what;
  }
  // Control bytes keep their effects within one write: the carriage return
  // goes to column 1, the line feed one row down, the backspace one left.
  drawFrame();
  counter("ab\rCD\nEF\bG")();
  expectCells(7, 1, "CD", 0x09);
  expectCells(8, 3, "EG", 0x09);
  // The issue's own example: no "589" is left behind.
  drawFrame();
  showResized("BIG.ZIP", 1, 123456789);
  showResized("SMALL.ZIP", 1, 5);
  expectCells(13, 17, "SMALL.ZIP          1 ->       5", 0x09);
  expectCells(13, 48, std::string(18, ' '), 0x0F);
  EXPECT_EQ(cellAt(screen(), 66, 13), (Cell{0xB3, 0x02}));
}

// Texts of many line feeds scroll the screen; a line written again then
// still shows its latest text, and nothing is cleared that moved away.
TEST_F(StatusScreen, ALineWrittenAgainAfterTheScreenScrolled) {
  showRecordProgress(10.0f, 1, 10, recordWith("A.ZIP", std::string(30, '\n') + "tail"));
  const int tailRow = screen().cursorRow;
  EXPECT_EQ(tailRow, 25);
  showRecordProgress(10.0f, 1, 10, recordWith("A.ZIP", "x"));
  expectCells(7, 17, "File    1/  10 - 10% - A.ZIP        - x   ", 0x09);
  // "tail" on the last row was drawn by the first write and not by the
  // second: cleared, to the blank the scroll left there.
  for (int column = 1; column <= 80; ++column)
    EXPECT_EQ(cellAt(screen(), column, 25).character, ' ') << "column " << column;
}

TEST_F(StatusScreen, RestoreLeavesScreenAndPutsCursorOnRow21) {
  showProgress(100.0f, 0, 0, "", "");
  Console before = screen();
  restoreScreen();
  EXPECT_EQ(std::memcmp(before.cells, screen().cells, sizeof before.cells), 0);
  EXPECT_TRUE(screen().cursorVisible);
  EXPECT_EQ(screen().cursorColumn, 1);
  EXPECT_EQ(screen().cursorRow, 21);
  EXPECT_EQ(screen().attribute, 0x00);
}

}  // namespace
