// The file probe (platform/file_probe.h) as the system answers it: each
// folder of the path and the file looked up with its find-first, by Pelko's
// own rule for names.
#pragma once

#include <string_view>

#include "platform/file_probe.h"

// The probe of dosPath, made now.
ProbeResult probeWithTheSystem(std::string_view dosPath);
