#include "platform/posix/folders/search_scope.h"

#include "platform/posix/folders/folder_cache_state.h"
#include "platform/posix/folders/folder_freshness.h"
#include "platform/posix/folders/folder_place.h"
#include "platform/posix/folders/stop_count.h"

void beginSearch(FolderCache& c) {
  SearchScope& s = c.search;
  s.on = true;
  s.failed = false;
  s.epoch = c.epoch;
  s.stops = c.stops;
  s.anchors.clear();
}

bool endSearch(FolderCache& c) {
  SearchScope& s = c.search;
  if (!s.on) return true;
  if (!s.failed) {
    // Whatever was changed before now is in the queue, and the mounts'
    // mark tells of every mount made before now.
    takeEveryReportedChange(c);
    c.mounts = c.mountTable.changesNow(nowMs());
    c.epoch = 1 + c.stops + c.mounts;
    if (c.epoch != s.epoch || stopCount() != s.stops) s.failed = true;
  }
  s.on = false;
  if (!s.failed) {
    // The places taken on trust, asked of the disk now, in a probe of their
    // own.
    ++c.probe;
    for (Folder* anchor : s.anchors) {
      int error = 0;
      if (confirmPlace(c, *anchor, error) != Lookup::kFound) {
        s.failed = true;
        break;
      }
    }
  }
  s.anchors.clear();
  // Nothing confirmed in it counts for the next record's probes.
  ++c.probe;
  return !s.failed;
}

void continueSearch(FolderCache& c) {
  SearchScope& s = c.search;
  if (!s.failed) {
    takeReportedChanges(c);
    if (stopCount() != s.stops) s.failed = true;
  }
  if (s.failed) beginProbe(c);
}
