#include "platform/posix/folders/search_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include "platform/posix/folders/folder_cache_state.h"

namespace {

void keepAnchor(SearchScope& s, Folder& folder) {
  if (std::find(s.anchors.begin(), s.anchors.end(), &folder) == s.anchors.end())
    s.anchors.push_back(&folder);
}

// Whether the folder's ".." is its parent: then the folder is in its
// parent's listing by its own name and not reached through a link, so that
// moving it or replacing its entry is reported by one of their watches.
bool underItsParent(Folder& folder) {
  if (folder.underParent < 0) {
    const Folder& parent = *folder.parent;
    struct statx info {};
    folder.underParent = statx(folder.fd, "..", AT_STATX_DONT_SYNC, STATX_INO, &info) == 0 &&
                                 makedev(info.stx_dev_major, info.stx_dev_minor) == parent.device &&
                                 info.stx_ino == parent.inode
                             ? 1
                             : 0;
  }
  return folder.underParent == 1;
}

}  // namespace

void noteCacheChange(FolderCache& c) {
  if (c.search.on) c.search.failed = true;
}

void abandonSearch(FolderCache& c) {
  if (!c.search.on) return;
  c.search.failed = true;
  c.search.anchors.clear();
}

bool searchUnderWay(const FolderCache& c) { return c.search.on && !c.search.failed; }

void placeUsedAgain(FolderCache& c, Folder& folder) {
  if (searchUnderWay(c)) keepAnchor(c.search, folder);
}

bool placeFromParent(FolderCache& c, Folder& folder) {
  if (!searchUnderWay(c) || !folder.parent || folder.fd < 0) return false;
  Folder& parent = *folder.parent;
  // Watched, both, since before anything a report would tell could happen,
  // and no mount or stop since its place was last known.
  if (folder.trust != Trust::kWatched || folder.watch < 0 || folder.placeEpoch != c.epoch ||
      !parent.alive || !parent.identified || parent.trust != Trust::kWatched || parent.watch < 0)
    return false;
  if (!underItsParent(folder)) return false;
  keepAnchor(c.search, parent);
  return true;
}
