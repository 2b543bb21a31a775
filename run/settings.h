// The settings file: Pelko's whole configuration, read once at start-up.
//
// The file lies beside the program under the program's name with the
// extension CFG. Lines 1 to 5 hold the filebase path, the two switches, the
// alternative extension and the drives to skip; every further line names a
// directory to search for moved files.
#pragma once

#include <string>
#include <vector>

#include "filebase/record_check.h"

constexpr std::size_t kMaxSearchDirs = 200;

struct Settings {
  std::string filebasePath;             // line 1, upper-cased, at most 58 characters
  std::string searchMoved;              // line 2, first character, upper-cased
  std::string flagMissing;              // line 3, first character, upper-cased
  std::string altExtension;             // line 4, first three characters, upper-cased
  std::string skipDrives;               // line 5, upper-cased, at most 13 characters
  std::vector<std::string> searchDirs;  // lines 6 on, each ending with a backslash, as written
};

// The settings file's path for a program at ownPath: its last three
// characters replaced by "CFG" (the path is not parsed).
std::string settingsPathFor(const std::string& ownPath);

// Reads the settings file of the program at ownPath on disk into settings.
// On failure the "Pelko error - ..." line has been printed on standard
// output and false is returned.
bool loadSettings(Disk& disk, const std::string& ownPath, Settings& settings);

// The rules the record check works by, as settings gives them: the two
// switches on when their line's first character is "Y", the skip letters,
// the alternative extension and the search folders as loaded.
CheckRules checkRulesFrom(const Settings& settings);
