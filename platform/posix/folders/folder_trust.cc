#include "platform/posix/folders/folder_trust.h"

#include <sys/statfs.h>

#include "platform/posix/folders/folder_cache_state.h"

namespace {

// The filesystems whose every change to a folder this machine's kernel makes
// itself, so that its change reports tell of all of them: local disk
// filesystems and memory ones. Any other type may change without a report
// (network and cluster filesystems, FUSE whatever serves it, an overlay
// whose layers change beneath it, types unknown here): it is treated as
// remote.
bool reportsEveryChange(unsigned long type) {
  switch (type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
    case 0x3153464A:  // JFS
    case 0x52654973:  // ReiserFS
    case 0x3434:      // NILFS
    case 0xCA451A4E:  // bcachefs
    case 0x2FC12FC1:  // ZFS
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x7366746E:  // NTFS (ntfs3)
    case 0x482B:      // HFS+
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
    case 0x73717368:  // SquashFS
    case 0xE0F5E1E2:  // EROFS
      return true;
    default:
      return false;
  }
}

}  // namespace

void chooseTrust(FolderCache& cache, Folder& folder) {
  const Folder* parent = folder.parent;
  if (parent && parent->identified && parent->device == folder.device) {
    if (parent->trust == Trust::kUntimed) {
      folder.trust = Trust::kUntimed;
      return;
    }
    folder.standingTimes = parent->standingTimes;
    const bool watchable = parent->trust == Trust::kWatched || parent->trust == Trust::kUnwatched;
    if (watchable && !folder.standingTimes && cache.watches.mayWatch()) {
      folder.trust = Trust::kUnwatched;
      return;
    }
    if (parent->trust == Trust::kWatched) {
      const int watch = cache.watches.watch(folder.fd, &folder);
      if (watch >= 0) {
        folder.watch = watch;
        folder.trust = Trust::kWatched;
        return;
      }
    }
  }
  struct statfs fs {};
  if (fstatfs(folder.fd, &fs) != 0) {
    folder.trust = Trust::kUntimed;
    return;
  }
  const auto type = static_cast<unsigned long>(fs.f_type);
  if (!reportsEveryChange(type)) {
    folder.trust = Trust::kUntimed;
    return;
  }
  const bool fat = type == 0x4D44 || type == 0x2011BAB0;  // FAT, exFAT: folder times stand still
  folder.standingTimes = fat;
  if (!fat && cache.watches.mayWatch()) {
    folder.trust = Trust::kUnwatched;
    return;
  }
  const int watch = cache.watches.watch(folder.fd, &folder);
  if (watch >= 0) {
    folder.watch = watch;
    folder.trust = Trust::kWatched;
    return;
  }
  folder.trust = fat ? Trust::kUntimed : Trust::kTimed;
}

void trustWithoutWatch(Folder& folder) {
  folder.trust = folder.standingTimes ? Trust::kUntimed : Trust::kTimed;
}
