// Whether the path a file was opened by still names that file. Another
// program may save a file of its own by writing a copy and renaming it over
// the old one (cp FILES.DAT FILES.NEW; mv FILES.NEW FILES.DAT): whoever holds
// the old one open then reads and writes a file that its path no longer
// names, and what it writes is lost to everyone who opens the path.
//
// The path is asked again (resolved anew, the file it names now compared
// with the open one by identity) whenever the system reports a change of a
// name in the file's folder, at most every kAskEveryMilliseconds otherwise
// (a change further up the path, or one made by another machine on a
// network filesystem, is not reported), and whenever the caller insists.
// Between two asks the answer costs one look at the folder's change reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "platform/dos_file.h"
#include "text/path_text.h"

constexpr long long kAskEveryMilliseconds = 100;

struct FilePlace {
  Disk* disk = nullptr;  // what the path is asked through
  std::string path;      // the path the file was opened by
  PathText text = PathText::kDos;
  // The open file's identity: device and inode (on Windows the volume's
  // serial number and the file's index); known false when it could not be
  // taken, and nothing is ever found replaced.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known = false;
  std::intptr_t changes = -1;  // the system's report of the folder's changes, -1 for none
  long long askedAt = 0;       // when the path was last asked, in milliseconds
  bool replaced = false;       // found replaced once: stays so
};

// Notes the identity of file, just opened on disk by path (taken as text
// says), and starts the reports of its folder's changes. The path is asked
// through disk from then on.
void notePlace(FilePlace& place, Disk& disk, DosFile& file, std::string_view path, PathText text);

// True while the path still names the file. False once it names another
// file or none: the file was replaced, renamed or removed. A path that
// cannot be looked up now (a folder on the way that cannot be read, too few
// descriptors) counts as naming it. askNow asks the path whatever the
// reports say and however recently it was asked.
bool stillAtPath(FilePlace& place, bool askNow);

// Opens for reading the file the path names now, which may be another than
// the one noted. False when there is none, or it cannot be opened.
bool openNowAtPath(const FilePlace& place, DosFile& file);

// Ends the reports of the folder's changes.
void forgetPlace(FilePlace& place);

// What each system supplies to stillAtPath, which is the same on every
// system (file_place.cc): a clock in milliseconds that only goes forward,
// whether the folder's changes were reported since the last look (taking
// them in), and whether the path names another file than the one noted, or
// none (a path that cannot be looked up now names it).
long long placeClockMs();
bool placeChangesReported(const FilePlace& place);
bool placeNamesAnother(const FilePlace& place);
