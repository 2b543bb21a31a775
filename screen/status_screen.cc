#include "screen/status_screen.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process_state.h"
#include "platform/screen_console.h"
#include "screen/screen_layout.h"
#include "screen/screen_template.h"

namespace {

constexpr std::uint8_t kBlackOnBlack = 0x00;
constexpr std::uint8_t kLightBlue = 0x09;
constexpr std::uint8_t kBarColour = 0x4A;  // light green on red

constexpr std::uint8_t kFullBlock = 0xDB;
constexpr std::uint8_t kLeftHalfBlock = 0xDD;

// The longest text a record holds: its info text, which runs to the record's
// end (567 - 96 bytes).
constexpr std::size_t kLongestRecordText = 471;

// A NUL-terminated copy of a text for printf's %s. Texts up to the longest a
// record holds stay on the stack; longer ones go to the heap.
class PrintableText {
 public:
  explicit PrintableText(std::string_view text) {
    if (text.size() < sizeof shortText_) {
      std::memcpy(shortText_, text.data(), text.size());
      shortText_[text.size()] = '\0';
      text_ = shortText_;
    } else {
      longText_.assign(text);
      text_ = longText_.c_str();
    }
  }
  PrintableText(const PrintableText&) = delete;
  PrintableText& operator=(const PrintableText&) = delete;

  const char* get() const { return text_; }

 private:
  char shortText_[kLongestRecordText + 1];
  std::string longText_;
  const char* text_;
};

// The display's five text lines: the counter line and the four boxes' lines.
enum Line { kCounterLine, kRelocatedLine, kResizedLine, kOfflineLine, kFlaggedLine, kLines };

constexpr std::uint8_t kNoLine = 0xFF;

}  // namespace

// What the last write of a line drew: where, and what each of those cells
// showed once it was done.
struct LineWrite {
  DrawnCells drawn;
  std::vector<Cell> shown;
};

// What the status display's lines drew, so that a line's next write clears
// what its last one drew and the next does not draw over. One for the
// program, used by the status display's calls only.
struct StatusLines {
  Cell backdrop[kScreenCells];       // the screen as the frame left it, scrolled as it scrolls
  LineWrite last[kLines];            // each line's last write
  LineWrite fresh;                   // scratch for the write being made
  std::uint8_t owner[kScreenCells];  // the line that drew a cell last, or kNoLine
  std::uint32_t scrolls = 0;         // the console's scroll count that backdrop and owner match
  bool drawnNow[kScreenCells];       // scratch: the cells of the write being made
};

StatusLines* statusLinesDrawn = nullptr;

namespace {

// Moves backdrop and owner up with the screen, for each scroll since they
// were last brought in line with it.
void followScrolls(StatusLines& lines, const Console& console) {
  const std::uint32_t rowsUp = console.scrolls - lines.scrolls;
  lines.scrolls = console.scrolls;
  if (rowsUp == 0) return;
  const std::size_t shift = rowsUp < kScreenRows ? rowsUp * kScreenColumns : kScreenCells;
  std::copy(std::begin(lines.backdrop) + shift, std::end(lines.backdrop),
            std::begin(lines.backdrop));
  std::fill(std::end(lines.backdrop) - shift, std::end(lines.backdrop), Cell{0x20, kBlackOnBlack});
  std::copy(std::begin(lines.owner) + shift, std::end(lines.owner), std::begin(lines.owner));
  std::fill(std::end(lines.owner) - shift, std::end(lines.owner), kNoLine);
}

// Made on the first use, never ended.
StatusLines& statusLines() {
  static StatusLines* const made = statusLinesDrawn = new StatusLines{};
  return *made;
}

// Forgets what the lines drew: the frame has just been put up.
void takeBackdrop() {
  StatusLines& lines = statusLines();
  const Console& console = screenConsole();
  std::copy(std::begin(console.cells), std::end(console.cells), std::begin(lines.backdrop));
  for (LineWrite& write : lines.last) {
    write.drawn.cells.clear();
    write.shown.clear();
  }
  std::fill(std::begin(lines.owner), std::end(lines.owner), kNoLine);
  lines.scrolls = console.scrolls;
}

// Writes one of the lines at the cursor, then clears each cell that the
// line's last write drew and this one did not, back to what the frame shows
// there (the box's own blanks and borders inside a box, the screen's blanks
// outside), unless something else has been drawn there since.
void writeLine(Line line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void writeLine(Line line, const char* format, ...) {
  StatusLines& lines = statusLines();
  Console& console = screenConsole();
  LineWrite& fresh = lines.fresh;
  traceDrawing(console, &fresh.drawn);
  va_list arguments;
  va_start(arguments, format);
  writeFormattedList(console, format, arguments);
  va_end(arguments);
  traceDrawing(console, nullptr);

  followScrolls(lines, console);
  fresh.shown.clear();
  for (std::uint16_t cell : fresh.drawn.cells) {
    fresh.shown.push_back(console.cells[cell]);
    lines.drawnNow[cell] = true;
  }
  LineWrite& last = lines.last[line];
  // The screen scrolled since: the cells the last write drew moved up.
  const std::uint32_t rowsUp = console.scrolls - last.drawn.scrolls;
  const std::size_t shift = rowsUp < kScreenRows ? rowsUp * kScreenColumns : kScreenCells;
  for (std::size_t k = 0; k < last.drawn.cells.size(); ++k) {
    if (last.drawn.cells[k] < shift) continue;
    const std::size_t cell = last.drawn.cells[k] - shift;
    if (lines.drawnNow[cell] || lines.owner[cell] != line ||
        !(console.cells[cell] == last.shown[k]))
      continue;
    console.cells[cell] = lines.backdrop[cell];
    lines.owner[cell] = kNoLine;
  }
  for (std::uint16_t cell : fresh.drawn.cells) {
    lines.drawnNow[cell] = false;
    lines.owner[cell] = static_cast<std::uint8_t>(line);
  }
  std::swap(last, fresh);
}

}  // namespace

void drawFrame() {
  setTextAttribute(kBlackOnBlack);
  hideCursor();
  clearScreen();
  placeCells(1, 1, kTemplateColumns, kTemplateRows, kScreenTemplate.data());
  moveCursor(1, 2);
  setTextAttribute(kLightBlue);
  writeFormatted("  Pelko v1.0");
  takeBackdrop();
}

void showProgress(float percent, std::uint32_t index, std::uint32_t count, std::string_view name,
                  std::string_view info) {
  // Two percent to a full block, a left half block for what is above one
  // percent of the rest.
  char bar[kBarCells + 1];
  int cells = 0;
  while (percent >= 2.0 && cells < kBarCells) {
    bar[cells++] = static_cast<char>(kFullBlock);
    percent = static_cast<float>(percent - 2.0);  // the subtraction in double, as C does it
  }
  if (percent > 1.0 && cells < kBarCells) bar[cells++] = static_cast<char>(kLeftHalfBlock);
  bar[cells] = '\0';

  moveCursor(kBarColumn, kBarRow);
  setTextAttribute(kBarColour);
  writeFormatted("%s", bar);

  // An empty filebase counts as done rather than 0 / 0.
  double shown = 100.0;
  if (count != 0) {
    shown = static_cast<double>(static_cast<long double>(index) / static_cast<long double>(count) *
                                100);
  }
  const PrintableText nameText(name);
  const PrintableText infoText(info);
  moveCursor(kTextColumn, kCounterRow);
  setTextAttribute(kLightBlue);
  writeLine(kCounterLine, "File %4ld/%4ld - %2.0f%% - %-12s - %-4s", static_cast<long>(index),
            static_cast<long>(count), shown, nameText.get(), infoText.get());
}

void showRelocated(std::string_view oldName, std::string_view newPath) {
  const PrintableText name(oldName);
  const PrintableText path(newPath);
  moveCursor(kTextColumn, kRelocatedRow);
  writeLine(kRelocatedLine, "%-12s -> %-32s", name.get(), path.get());
}

void showResized(std::string_view name, std::int32_t oldSize, std::int32_t newSize) {
  const PrintableText text(name);
  moveCursor(kTextColumn, kResizedRow);
  writeLine(kResizedLine, "%-12s %7ld -> %7ld", text.get(), static_cast<long>(oldSize),
            static_cast<long>(newSize));
}

void showOffline(std::string_view path) {
  const PrintableText text(path);
  moveCursor(kTextColumn, kOfflineRow);
  writeLine(kOfflineLine, "%-48s", text.get());
}

void showFlagged(std::string_view path) {
  const PrintableText text(path);
  moveCursor(kTextColumn, kFlaggedRow);
  writeLine(kFlaggedLine, "%-48s", text.get());
}

void restoreScreen() {
  setTextAttribute(kBlackOnBlack);
  normalCursor();
  moveCursor(1, kRestoreRow);
}
