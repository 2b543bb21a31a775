/*
 * Has the line built whole, then writes it by length, not to a terminator.
 */
#include "platform/error_line.h"

#include <cstdio>
#include <string>

#include "platform/text_charset.h"
#include "text/shown_text.h"

void printErrorLine(std::string_view what) {
  const std::string line = errorLine(what, textIsUtf8());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}
