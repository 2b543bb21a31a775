// Texts and errors as the Windows file and console services take them: paths
// turned into UTF-16, the names the system takes for its devices, and the
// system's error codes as the errno values the rest of the program reports.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "text/path_text.h"

// A path's text as UTF-16, in the form the file services open: a DOS text's
// bytes 80h-FFh through the code page 437 table (never the system's ANSI
// code page), a host text as UTF-8; a path past the old 260-character limit
// (MAX_PATH) in its long form (longPathForm).
std::wstring widePath(std::string_view path, PathText text);

// A text as UTF-16 as it stands, as widePath turns it but never into the
// long form: for a name, or a part of a path.
std::wstring wideText(std::string_view text, PathText how);

// A path as it stands when it and its full form are shorter than MAX_PATH;
// otherwise its full form (GetFullPathNameW: made absolute, "/" as "\",
// "." and ".." folded) behind "\\?\" ("\\?\UNC\server\share\..." for a
// network path), which the file services take up to 32,767 characters long
// whatever the system's long path setting. A path already in the "\\?\" or
// "\\.\" form is left as it is.
std::wstring longPathForm(std::wstring path);

// True when name (UTF-8) is one the system keeps for a device in every
// folder: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (and with the
// superscript digits), CONIN$, CONOUT$, in any case, also followed by
// blanks or by an extension ("NUL.TXT", "nul .zip"). Such a name never
// names a file.
bool isDeviceName(std::string_view name);

// True when path names a device rather than a file: its last component is
// a device name, or it is in the system's device namespace, which reaches
// disks and devices by their own names ("\\.\" and "\??\" paths, and in
// a DOS text "\\?\" paths too).
bool namesDevice(std::string_view path, PathText text);

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8Of(std::wstring_view wide);

// True for the errors that mean "not there": no such file, folder, drive,
// or share on a server that answered, or a name the system cannot take.
// Everything else could not tell: a loop of links
// (ERROR_CANT_RESOLVE_FILENAME), a name too long for the file system
// (ERROR_FILENAME_EXCED_RANGE), and a server that cannot be reached
// (ERROR_BAD_NETPATH, which is also what a server that is down gives).
bool missingSystemError(DWORD error);

// The errno value for a system error (EACCES for a denied or shared-away
// file, ENOSPC for a full disk, ELOOP for a loop of links, ...; EIO for the
// rest).
int errnoOf(DWORD error);
