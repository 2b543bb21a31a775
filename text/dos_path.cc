/*
 * Cuts a DOS path into four parts by position alone, and joins such parts again. splitPath works
 * from the left for blanks and drive, then from the last separator and the last dot, and shortens
 * each part only after the cuts are made.
 */
#include "text/dos_path.h"

#include <algorithm>

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string_view limited(std::string_view text, std::size_t limit) {
  return text.substr(0, std::min(text.size(), limit));
}

}  // namespace

DosPathParts splitPath(std::string_view path) {
  // A path of nothing but spaces becomes empty and yields four empty parts.
  std::size_t start = path.find_first_not_of(' ');
  path = start == std::string_view::npos ? std::string_view() : path.substr(start);
  path = limited(path, 80);

  DosPathParts parts;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }

  std::size_t lastSeparator = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (isSeparator(path[i])) lastSeparator = i;
  std::string_view dir;
  std::string_view name = path;
  if (lastSeparator != std::string_view::npos) {
    dir = path.substr(0, lastSeparator + 1);
    name = path.substr(lastSeparator + 1);
  }
  // Without this the dot search below would split ".." into base "." and extension ".".
  if (name == "." || name == "..") {
    dir = path;
    name = std::string_view();
  }
  parts.dir = std::string(limited(dir, 65));

  // The last dot decides: "A.B.C" gives "A.B" and ".C", and ".TXT" has an empty base.
  std::size_t dot = name.rfind('.');
  std::string_view base = name;
  std::string_view ext;
  if (dot != std::string_view::npos) {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  }
  parts.base = std::string(limited(base, 8));
  parts.ext = std::string(limited(ext, 4));
  return parts;
}

std::string mergePath(std::string_view drive, std::string_view dir, std::string_view base,
                      std::string_view ext) {
  std::string path;
  if (!drive.empty()) {
    path.push_back(drive[0]);
    path.push_back(':');
  }
  path.append(dir);
  // An empty dir gets no backslash, so "C:" and "A" join as "C:A", not as a path from the root.
  if (!dir.empty() && !isSeparator(dir.back())) path.push_back('\\');
  path.append(base);
  if (!ext.empty()) {
    if (ext[0] != '.') path.push_back('.');
    path.append(ext);
  }
  return path;
}
