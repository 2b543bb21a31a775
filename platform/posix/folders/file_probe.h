// The file probe (platform/file_probe.h) through one folder cache, and how
// it times itself for the look-ahead.
#pragma once

#include <string_view>

#include "platform/file_probe.h"

struct FolderCache;

// The file probe of dosPath, made now through cache.
ProbeResult probeFile(FolderCache& cache, std::string_view dosPath);

// Whether the cache's probes are timed (off at first): only a walk that must
// decide whether the disk keeps it waiting (see look_ahead.h) pays for the
// clock.
void timeProbes(FolderCache& cache, bool on);

// True when most of the cache's latest timed probes waited on the disk
// (took longer than the caches answer), rather than being answered from
// memory.
bool probesWaitOnTheDisk(const FolderCache& cache);
