#include "run/settings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/dos_file.h"
#include "platform/error_line.h"
#include "text/shown_text.h"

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

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperCaseOf(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool isLetter(char c) { return lowerCase(c) >= 'a' && lowerCase(c) <= 'z'; }

// Up to this many letters in the settings file's name, every spelling of it
// is tried (4,096); a longer name is tried in the common spellings only.
constexpr int kMostLettersSpelledOut = 12;

// The other spellings of the last component of path, with a-z in either
// case, in byte order (as the listing of a folder would offer them): every
// one for a name of few letters, else the name in capitals, in small
// letters, and each of those and the name as written with its extension
// (the part behind the last dot) in the other case.
std::vector<std::string> otherSpellings(const std::string& path) {
  const std::size_t start = path.find_last_of("/\\") + 1;  // npos + 1 is 0
  std::vector<std::size_t> letters;
  for (std::size_t i = start; i < path.size(); ++i)
    if (isLetter(path[i])) letters.push_back(i);
  std::vector<std::string> spellings;
  if (letters.size() <= kMostLettersSpelledOut) {
    // Capitals sort before small letters, so counting up with the first
    // letter as the highest bit (0 a capital) goes through them in byte order.
    const std::uint32_t count = 1u << letters.size();
    for (std::uint32_t bits = 0; bits < count; ++bits) {
      std::string spelling = path;
      for (std::size_t k = 0; k < letters.size(); ++k) {
        const bool small = (bits >> (letters.size() - 1 - k)) & 1;
        char& c = spelling[letters[k]];
        c = small ? lowerCase(c) : upperCaseOf(c);
      }
      spellings.push_back(std::move(spelling));
    }
  } else {
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start) dot = path.size();
    auto cased = [&](bool smallName, bool smallExtension, bool nameAsWritten) {
      std::string spelling = path;
      for (std::size_t i = start; i < spelling.size(); ++i) {
        const bool small = i < dot ? smallName : smallExtension;
        if (i < dot && nameAsWritten) continue;
        spelling[i] = small ? lowerCase(spelling[i]) : upperCaseOf(spelling[i]);
      }
      return spelling;
    };
    for (bool smallName : {false, true})
      for (bool smallExtension : {false, true}) {
        spellings.push_back(cased(smallName, smallExtension, false));
        spellings.push_back(cased(false, smallExtension, true));
      }
    std::sort(spellings.begin(), spellings.end());
    spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
  }
  std::erase(spellings, path);
  return spellings;
}

// Opens the settings file at path. Where its folder can be entered but not
// listed, so that only an exact spelling can be found, the other spellings
// of its name are tried too, the first in byte order that opens counting.
// error is set as openShared sets it, for the spelling as written.
OpenError openSettingsFile(DosFile& file, Disk& disk, const std::string& path, int& error) {
  const OpenError opened =
      openShared(file, disk, path, PathText::kHost, OpenMode::kTextRead, error);
  if (opened != OpenError::kUnreadable) return opened;
  for (const std::string& spelling : otherSpellings(path)) {
    int ignored = 0;
    if (openShared(file, disk, spelling, PathText::kHost, OpenMode::kTextRead, ignored) ==
        OpenError::kNone)
      return OpenError::kNone;
  }
  return opened;
}

}  // namespace

std::string settingsPathFor(const std::string& ownPath) {
  std::string path = ownPath;
  std::size_t keep = path.size() >= 3 ? path.size() - 3 : 0;
  path.resize(keep);
  return path + "CFG";
}

bool loadSettings(Disk& disk, const std::string& ownPath, Settings& settings) {
  const std::string path = settingsPathFor(ownPath);
  DosFile file;
  int error = 0;
  if (openSettingsFile(file, disk, path, error) != OpenError::kNone) {
    // Why, where the system says more than that the file is not there.
    printErrorLine("unable to open config file " + shownText(path, PathText::kHost) +
                   (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    return false;
  }
  skipByteOrderMark(file);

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
