#include "screen/status_screen.h"

#include <cstring>
#include <string>

#include "platform/console.h"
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

}  // namespace

void drawFrame() {
  setTextAttribute(kBlackOnBlack);
  hideCursor();
  clearScreen();
  placeCells(1, 1, kTemplateColumns, kTemplateRows, kScreenTemplate.data());
  moveCursor(1, 2);
  setTextAttribute(kLightBlue);
  writeFormatted("  Pelko v1.0");
}

void showProgress(float percent, std::uint32_t index, std::uint32_t count, std::string_view name,
                  std::string_view info) {
  // Two percent to a full block, a left half block for what is above one
  // percent of the rest.
  char bar[kBarCells + 1];
  int cells = 0;
  while (percent >= 2.0 && cells < kBarCells) {
    bar[cells++] = static_cast<char>(kFullBlock);
    percent -= 2.0;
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
  writeFormatted("File %4ld/%4ld - %2.0f%% - %-12s - %-4s", static_cast<long>(index),
                 static_cast<long>(count), shown, nameText.get(), infoText.get());
}

void showRelocated(std::string_view oldName, std::string_view newPath) {
  const PrintableText name(oldName);
  const PrintableText path(newPath);
  moveCursor(kTextColumn, kRelocatedRow);
  writeFormatted("%-12s -> %-32s", name.get(), path.get());
}

void showResized(std::string_view name, std::int32_t oldSize, std::int32_t newSize) {
  const PrintableText text(name);
  moveCursor(kTextColumn, kResizedRow);
  writeFormatted("%-12s %7ld -> %7ld", text.get(), static_cast<long>(oldSize),
                 static_cast<long>(newSize));
}

void showOffline(std::string_view path) {
  const PrintableText text(path);
  moveCursor(kTextColumn, kOfflineRow);
  writeFormatted("%-48s", text.get());
}

void showFlagged(std::string_view path) {
  const PrintableText text(path);
  moveCursor(kTextColumn, kFlaggedRow);
  writeFormatted("%-48s", text.get());
}

void restoreScreen() {
  setTextAttribute(kBlackOnBlack);
  normalCursor();
  moveCursor(1, kRestoreRow);
}
