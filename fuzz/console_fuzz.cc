// The text console driven by arbitrary operations: cursor moves, attributes,
// formatted writes of arbitrary bytes (control bytes and graphics included),
// placed rectangles reaching off the screen, clears, and renders to a
// terminal of any size. The cursor never leaves the screen, and what the
// renderer sends holds no control byte but its own escape sequences and the
// bell (and no byte above 7Fh for a terminal without UTF-8), and brings the
// terminal's view in line with the visible cells. Traced writes list only
// cells on the screen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "text/console.h"
#include "text/renderer.h"

namespace {

// Hands out the input's bytes one by one; zeros once it is used up.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t used = 0;

  bool more() const { return used < size; }
  std::uint8_t byte() { return used < size ? data[used++] : 0; }
  std::string_view bytes(std::size_t count) {
    if (count > size - used) count = size - used;
    std::string_view text(reinterpret_cast<const char*>(data + used), count);
    used += count;
    return text;
  }
  long number() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t(byte()) << (8 * i);
    return static_cast<std::int32_t>(value);
  }
};

void checkCursor(const Console& console) {
  FUZZ_CHECK(console.cursorColumn >= 1 && console.cursorColumn <= kScreenColumns);
  FUZZ_CHECK(console.cursorRow >= 1 && console.cursorRow <= kScreenRows);
}

// The bytes sent: every control byte is the start of an escape sequence
// (ESC [) or the bell; the rest is well-formed UTF-8.
void checkTerminalBytes(const std::string& out, GlyphSet glyphs) {
  for (std::size_t i = 0; i < out.size();) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (glyphs == GlyphSet::kLineDrawing) FUZZ_CHECK(byte < 0x80);
    if (byte == 0x1B && i + 2 < out.size() && out[i + 1] == '(') {
      FUZZ_CHECK(glyphs == GlyphSet::kLineDrawing && (out[i + 2] == '0' || out[i + 2] == 'B'));
      i += 3;
      continue;
    }
    if (byte == 0x1B) {
      FUZZ_CHECK(i + 1 < out.size() && out[i + 1] == '[');
      std::size_t end = i + 2;
      while (end < out.size() &&
             ((out[end] >= '0' && out[end] <= '9') || out[end] == ';' || out[end] == '?'))
        ++end;
      FUZZ_CHECK(end < out.size());
      FUZZ_CHECK(std::string_view("HJmhl").find(out[end]) != std::string_view::npos);
      i = end + 1;
      continue;
    }
    FUZZ_CHECK(byte >= 0x20 || byte == 0x07);
    FUZZ_CHECK(byte != 0x7F);
    int length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    FUZZ_CHECK(length > 0 && i + length <= out.size());
    for (int k = 1; k < length; ++k)
      FUZZ_CHECK((static_cast<unsigned char>(out[i + k]) & 0xC0) == 0x80);
    i += static_cast<std::size_t>(length);
  }
}

void render(const Console& console, Input& in, TerminalView& view) {
  const bool fullRedraw = in.byte() & 1;
  VisibleArea area;
  area.columns = 1 + in.byte() % 120;
  area.rows = 1 + in.byte() % 40;
  std::string out;
  renderScreen(console, fullRedraw, area, view, out);
  checkTerminalBytes(out, view.glyphs);
  FUZZ_CHECK(!view.lineDrawing);
  const int columns = area.columns < kScreenColumns ? area.columns : kScreenColumns;
  const int rows = area.rows < kScreenRows ? area.rows : kScreenRows;
  for (int row = 1; row <= rows; ++row)
    for (int column = 1; column <= columns; ++column) {
      const int index = (row - 1) * kScreenColumns + (column - 1);
      FUZZ_CHECK(view.cells[index] == console.cells[index]);
    }
  FUZZ_CHECK(view.cursorColumn == console.cursorColumn && view.cursorRow == console.cursorRow);
  FUZZ_CHECK(view.cursorVisible == (console.cursorVisible ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  Console console;
  TerminalView view;
  view.glyphs = in.byte() & 1 ? GlyphSet::kLineDrawing : GlyphSet::kUtf8;
  DrawnCells drawn;
  std::vector<std::uint8_t> pairs;
  while (in.more()) {
    switch (in.byte() % 10) {
      case 0: {
        const int column = static_cast<std::int8_t>(in.byte());
        const int row = static_cast<std::int8_t>(in.byte());
        moveCursor(console, column, row);
        break;
      }
      case 1:
        setTextAttribute(console, in.byte());
        break;
      case 2: {
        // As a C string: it ends at its first NUL.
        const std::string text(in.bytes(in.byte()));
        writeFormatted(console, "%s", text.c_str());
        break;
      }
      case 3:
        traceDrawing(console, &drawn);
        writeText(console, in.bytes(in.byte()));
        traceDrawing(console, nullptr);
        for (std::uint16_t cell : drawn.cells) FUZZ_CHECK(cell < kScreenCells);
        FUZZ_CHECK(drawn.scrolls == console.scrolls);
        break;
      case 4: {
        const std::string text(in.bytes(in.byte() % 20));
        const long before = in.number();
        const long after = in.number();
        writeFormatted(console, "%-12s %7ld -> %7ld", text.c_str(), before, after);
        break;
      }
      case 5: {
        // Longer than the formatter's stack buffer.
        const std::string text(in.bytes(in.byte()));
        writeFormatted(console, "%s%s%s%s%s%-48s", text.c_str(), text.c_str(), text.c_str(),
                       text.c_str(), text.c_str(), text.c_str());
        break;
      }
      case 6: {
        const int left = static_cast<int>(in.byte() % 90) - 4;
        const int top = static_cast<int>(in.byte() % 34) - 4;
        const int right = left + static_cast<int>(in.byte() % 90) - 1;
        const int bottom = top + static_cast<int>(in.byte() % 34) - 1;
        if (right >= left && bottom >= top) {
          pairs.resize(2 * static_cast<std::size_t>(right - left + 1) *
                       static_cast<std::size_t>(bottom - top + 1));
          const std::uint8_t fill = in.byte();
          for (std::size_t i = 0; i < pairs.size(); ++i)
            pairs[i] = static_cast<std::uint8_t>(fill + i);
        }
        placeCells(console, left, top, right, bottom, pairs.data());
        break;
      }
      case 7:
        clearScreen(console);
        break;
      case 8:
        if (in.byte() & 1)
          hideCursor(console);
        else
          normalCursor(console);
        break;
      case 9:
        render(console, in, view);
        break;
    }
    checkCursor(console);
  }
  render(console, in, view);
  return 0;
}
