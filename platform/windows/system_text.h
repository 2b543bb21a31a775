// Texts and errors as the Windows file and console services take them: paths
// turned into UTF-16, and the system's error codes as the errno values the
// rest of the program reports.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/path_text.h"

// A path's text as UTF-16: a DOS text's bytes 80h-FFh through the code page
// 437 table (never the system's ANSI code page), a host text as UTF-8.
std::wstring widePath(std::string_view path, PathText text);

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8Of(std::wstring_view wide);

// True for the errors that mean "not there": no such file, folder, drive or
// network path, or a name the system cannot take.
bool missingSystemError(DWORD error);

// The errno value for a system error (EACCES for a denied or shared-away
// file, ENOSPC for a full disk, ...; EIO for the rest).
int errnoOf(DWORD error);
