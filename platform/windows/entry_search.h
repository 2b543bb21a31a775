// Finding an entry of a folder on Windows by Pelko's own rule for names
// (dos_name.h), so that both builds pick the same entry: the exact spelling
// when the folder has it, else the first name in byte order (of its UTF-8)
// that is the same name as DOS compares them. The system's find-first only
// gathers the candidates; its own ways of matching (case as the system folds
// it, 8.3 short names, its wildcards) never decide.
//
// Under Wine a name on the Linux side that is not UTF-8 is listed with
// U+FFFD in place of its odd bytes; its real bytes are asked of Wine
// (wine_get_unix_file_name), which finds it only when no other entry of the
// folder is listed alike. Where one is, the lookup is undecided (EILSEQ).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "text/path_text.h"

// Pelko's rule for names over a folder's entries, one at a time: the exact
// spelling of name when one comes, else the first name in byte order (of its
// UTF-8) that is the same name as DOS compares them.
class NameChoice {
 public:
  explicit NameChoice(std::string_view name);

  // Looks at an entry's name (its host bytes): true when it is now the one
  // chosen. Once exact() nothing after it can be chosen.
  bool consider(const std::string& host);

  bool exact() const { return exact_; }
  bool any() const { return any_; }

 private:
  std::string_view name_;
  std::string key_;
  bool spelled_ = false;  // the name has a DOS key (see dosKeyOf)
  std::string first_;     // the name chosen so far
  bool exact_ = false;
  bool any_ = false;
};

// Finds the entry name (UTF-8) stands for in folder (a system path ending in
// a backslash); found is the entry as the system lists it. Where the folder
// can be entered but not listed, only the exact spelling is looked for.
// kUndecided sets error (an errno value).
Lookup findEntryNamed(const std::wstring& folder, std::string_view name, WIN32_FIND_DATAW& found,
                      int& error);

// Finds the first entry in byte order that matches pattern (UTF-8, "*" and
// "?" as DOS patterns) and that counts. kUndecided sets error.
Lookup findEntryMatching(const std::wstring& folder, std::string_view pattern,
                         bool (*counts)(const WIN32_FIND_DATAW&), WIN32_FIND_DATAW& found,
                         int& error);
