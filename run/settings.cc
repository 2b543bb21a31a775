#include "run/settings.h"

#include <cstdio>
#include <cstring>

#include "platform/dos_file.h"
#include "platform/error_line.h"

namespace {

// Read limits of the first five lines and of each directory line, counting
// the line end: 58 characters on lines 1 to 4, 13 skip letters on line 5,
// 38 characters on a directory line, each with its line end.
constexpr std::size_t kLineLimits[5] = {59, 59, 59, 59, 14};
constexpr std::size_t kDirectoryLineLimit = 39;
constexpr std::size_t kLongestLimit = 59;

// A switch line counts as on when its first character is "Y".
bool switchOn(const std::string& value) { return !value.empty() && value[0] == 'Y'; }

void upperCase(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

void dropLastCharacter(std::string& text) {
  if (!text.empty()) text.pop_back();
}

void cutTo(std::string& text, std::size_t length) {
  if (text.size() > length) text.resize(length);
}

}  // namespace

std::string settingsPathFor(const std::string& ownPath) {
  std::string path = ownPath;
  std::size_t keep = path.size() >= 3 ? path.size() - 3 : 0;
  path.resize(keep);
  return path + "CFG";
}

bool loadSettings(const std::string& ownPath, Settings& settings) {
  const std::string path = settingsPathFor(ownPath);
  DosFile file;
  if (openShared(file, path, PathText::kHost, OpenMode::kTextRead) != OpenError::kNone) {
    printErrorLine("unable to open config file " + shownText(path, PathText::kHost));
    return false;
  }

  // A line that is not there reads as empty.
  std::string lines[5];
  bool anyLine = false;
  char buffer[kLongestLimit + 1];  // a line read whole and its NUL
  for (int i = 0; i < 5; ++i) {
    if (readLine(file, buffer, kLineLimits[i])) {
      lines[i] = buffer;
      anyLine = true;
    }
  }
  if (!anyLine) {
    closeFile(file);
    printErrorLine("config file " + shownText(path, PathText::kHost) + " is empty");
    return false;
  }

  settings.searchDirs.clear();
  while (readLine(file, buffer, kDirectoryLineLimit)) {
    std::string directory = buffer;
    dropLastCharacter(directory);
    if (directory.empty() || directory.back() != '\\') {
      printErrorLine("string " + shownText(directory, PathText::kDos) + " doesn't end with \\");
      closeFile(file);
      return false;
    }
    if (settings.searchDirs.size() == kMaxSearchDirs) {
      printErrorLine("more than " + std::to_string(kMaxSearchDirs) +
                     " search directories in config file " + shownText(path, PathText::kHost));
      closeFile(file);
      return false;
    }
    settings.searchDirs.push_back(directory);
  }
  closeFile(file);

  dropLastCharacter(lines[0]);
  cutTo(lines[1], 1);
  cutTo(lines[2], 1);
  cutTo(lines[3], 3);
  dropLastCharacter(lines[4]);
  for (std::string& line : lines) upperCase(line);

  settings.filebasePath = lines[0];
  settings.searchMoved = lines[1];
  settings.flagMissing = lines[2];
  settings.altExtension = lines[3];
  settings.skipDrives = lines[4];
  return true;
}

CheckRules checkRulesFrom(const Settings& settings) {
  CheckRules rules;
  rules.skipDrives = settings.skipDrives;
  rules.searchMoved = switchOn(settings.searchMoved);
  rules.flagMissing = switchOn(settings.flagMissing);
  rules.search.altExtension = settings.altExtension;
  rules.search.searchDirs = settings.searchDirs;
  return rules;
}
