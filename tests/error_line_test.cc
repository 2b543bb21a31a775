// How text from outside is shown in the "Pelko error - " lines: control bytes
// as ^X, DOS texts' high bytes as their code page 437 glyphs, host texts'
// UTF-8 kept and their stray bytes as cat -v shows them. The same on every
// build.
#include "platform/error_line.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/text_charset.h"
#include "text/shown_text.h"

namespace {

// True when text holds a byte below 20h, DEL, a C1 control or broken UTF-8.
bool holdsControl(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return true;
    char32_t glyph = byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[at + k]);
      if ((next & 0xC0) != 0x80) return true;
      glyph = (glyph << 6) | (next & 0x3F);
    }
    if (glyph <= 0x9F) return true;
    at += length;
  }
  return false;
}

TEST(ShownText, ControlBytesAndHighBytesByKind) {
  const struct {
    const char* what;
    std::string text;
    PathText kind;
    std::string shown;
  } cases[] = {
      {"plain DOS text", "C:\\FILES\\DEMO.ZIP", PathText::kDos, "C:\\FILES\\DEMO.ZIP"},
      {"retitle, clear and colour", "\x1b]2;title\a\x1b[2J\x1b[31m", PathText::kDos,
       "^[]2;title^G^[[2J^[[31m"},
      {"every other control", std::string("\x01\x08\x09\x0a\x0d\x0e\x0f\x18\x1f\x7f"),
       PathText::kDos, "^A^H^I^J^M^N^O^X^_^?"},
      {"code page 437 letters and lines", "CAF\x90 \x82\x80\x9b\xc4\xdb\xff", PathText::kDos,
       "CAF\u00c9 \u00e9\u00c7\u00a2\u2500\u2588\u00a0"},
      {"8-bit CSI in a DOS text is a cent sign",
       "\x9b"
       "2J",
       PathText::kDos, "\u00a22J"},
      {"host UTF-8 kept", "/srv/caf\u00e9/\u2500/\U0001F600/pelko.CFG", PathText::kHost,
       "/srv/caf\u00e9/\u2500/\U0001F600/pelko.CFG"},
      {"host controls", "/srv/\x1b]2;x\a/pelko.CFG", PathText::kHost, "/srv/^[]2;x^G/pelko.CFG"},
      {"host stray bytes", "/srv/\x9b\xe9\xff/", PathText::kHost, "/srv/M-^[M-iM-^?/"},
      {"host C1 control in UTF-8",
       "/\xc2\x9b"
       "2J",
       PathText::kHost, "/M-BM-^[2J"},
      {"host broken sequences", "\xe2\x94/\xc0\xaf/\xed\xa0\x80/\xf4\x90\x80\x80", PathText::kHost,
       "M-bM-^T/M-@M-//M-mM- M-^@/M-tM-^PM-^@M-^@"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(shownText(k.text, k.kind), k.shown) << k.what;
    EXPECT_FALSE(holdsControl(shownText(k.text, k.kind))) << k.what;
    // Shown again as a host text (as printErrorLine does), nothing changes.
    EXPECT_EQ(shownText(shownText(k.text, k.kind), PathText::kHost), k.shown) << k.what;
  }
}

TEST(ShownText, EveryByteOfEitherKindShowsWithoutAControl) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  for (PathText kind : {PathText::kDos, PathText::kHost}) {
    EXPECT_FALSE(holdsControl(shownText(all, kind)));
    for (int byte = 1; byte < 256; ++byte)
      EXPECT_FALSE(holdsControl(shownText(std::string(1, static_cast<char>(byte)), kind))) << byte;
  }
}

// Where text is not taken as UTF-8, every byte above 7Fh of the line shows
// as cat -v shows it: the line is plain ASCII.
TEST(ErrorLine, IsPlainAsciiWhereTextIsNotUtf8) {
  const struct {
    const char* what;
    std::string text;
    std::string utf8, ascii;  // the lines, behind "Pelko error - "
  } cases[] = {
      {"a DOS text", shownText("C:\\CAF\x82\x9b\xbe\x1b[2J", PathText::kDos),
       "C:\\CAF\u00e9\u00a2\u255b^[[2J", "C:\\CAFM-CM-)M-BM-\"M-bM-^UM-^[^[[2J"},
      {"a host name", "/srv/caf\u00e9/\x9b/", "/srv/caf\u00e9/M-^[/", "/srv/cafM-CM-)/M-^[/"},
      {"plain", "unable to open filebase C:\\A.DAT", "unable to open filebase C:\\A.DAT",
       "unable to open filebase C:\\A.DAT"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(errorLine(k.text, true), "Pelko error - " + k.utf8 + "\n") << k.what;
    EXPECT_EQ(errorLine(k.text, false), "Pelko error - " + k.ascii + "\n") << k.what;
    for (char byte : errorLine(k.text, false))
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << k.what;
  }
}

// printErrorLine prints the line for the place it runs in.
TEST(ErrorLine, PrintsOneLineWithWhatItIsGivenMadeVisible) {
  const std::string first =
      "unable to open filebase " + shownText("C:\\\x1b[2J\x82.DAT", PathText::kDos);
  const std::string second = "caller forgot: \x1b]2;x\a \x9b";
  EXPECT_EQ(errorLine(first, true), "Pelko error - unable to open filebase C:\\^[[2J\u00e9.DAT\n");
  EXPECT_EQ(errorLine(second, true), "Pelko error - caller forgot: ^[]2;x^G M-^[\n");
  testing::internal::CaptureStdout();
  printErrorLine(first);
  printErrorLine(second);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            errorLine(first, textIsUtf8()) + errorLine(second, textIsUtf8()));
}

}  // namespace
