// Splitting and joining DOS paths on arbitrary text: every part keeps to its
// limit, a path that splits without loss joins back to itself, and splitting
// what was joined gives the same parts again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "text/dos_path.h"

namespace {

bool endsInSeparator(std::string_view text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

void checkSplit(std::string_view path) {
  const DosPathParts parts = splitPath(path);
  FUZZ_CHECK(parts.drive.empty() || (parts.drive.size() == 2 && parts.drive[1] == ':'));
  FUZZ_CHECK(parts.dir.size() <= 65);
  FUZZ_CHECK(parts.base.size() <= 8);
  FUZZ_CHECK(parts.ext.size() <= 4);
  FUZZ_CHECK(parts.ext.empty() || parts.ext[0] == '.');
  FUZZ_CHECK(parts.base.find_first_of("\\/") == std::string::npos);
  FUZZ_CHECK(parts.ext.find_first_of("\\/") == std::string::npos);

  const std::string joined = mergePath(parts.drive, parts.dir, parts.base, parts.ext);
  // The dir of a path ending in "." or "..", or one cut at its limit, may not
  // end in a separator; joining adds one, so only the others go round exactly.
  if (!parts.dir.empty() && !endsInSeparator(parts.dir)) return;

  std::size_t start = path.find_first_not_of(' ');
  std::string_view looked =
      start == std::string_view::npos ? std::string_view() : path.substr(start);
  if (looked.size() > 80) looked = looked.substr(0, 80);
  if (parts.drive + parts.dir + parts.base + parts.ext == looked) FUZZ_CHECK(joined == looked);

  const DosPathParts again = splitPath(joined);
  FUZZ_CHECK(again.drive == parts.drive);
  FUZZ_CHECK(again.dir == parts.dir);
  FUZZ_CHECK(again.base == parts.base);
  FUZZ_CHECK(again.ext == parts.ext);
}

// Four parts cut from the input at its first three 0xFF bytes.
void checkMerge(std::string_view text) {
  std::string_view part[4];
  for (int i = 0; i < 3; ++i) {
    std::size_t cut = text.find('\xFF');
    if (cut == std::string_view::npos) cut = text.size();
    part[i] = text.substr(0, cut);
    text.remove_prefix(cut < text.size() ? cut + 1 : cut);
  }
  part[3] = text;
  const auto [drive, dir, base, ext] = part;
  const std::string joined = mergePath(drive, dir, base, ext);

  std::size_t expected = 0;
  if (!drive.empty()) expected += 2;
  expected += dir.size() + (!dir.empty() && !endsInSeparator(dir) ? 1 : 0);
  expected += base.size();
  expected += ext.size() + (!ext.empty() && ext[0] != '.' ? 1 : 0);
  FUZZ_CHECK(joined.size() == expected);
  std::string_view rest = joined;
  if (!drive.empty()) {
    FUZZ_CHECK(rest[0] == drive[0] && rest[1] == ':');
    rest.remove_prefix(2);
  }
  FUZZ_CHECK(rest.substr(0, dir.size()) == dir);
  FUZZ_CHECK(rest.substr(rest.size() - ext.size()) == ext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkSplit(text);
  checkMerge(text);
  return 0;
}
