// The file probe (platform/file_probe.h) as the system answers it: each
// folder of the path and the file looked up with its find-first, by Pelko's
// own rule for names.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/file_probe.h"
#include "text/path_text.h"

// The probe of dosPath, made now.
ProbeResult probeWithTheSystem(std::string_view dosPath);

// Where the probe of dosPath looks for its file: folder, a system path ending
// in a backslash whose folders were each picked by the rule for names, and
// name, the file's name (UTF-8, perhaps a pattern). kMissing when the path
// names no file or a folder on the way is not there; kUndecided sets error.
Lookup findProbeFolder(std::string_view dosPath, std::wstring& folder, std::string& name,
                       int& error);

// True when a folder's entry of these attributes and name (UTF-8) counts as
// a file: no folder, hidden or system entry, and no device name.
bool countsAsFile(DWORD attributes, std::string_view name);
