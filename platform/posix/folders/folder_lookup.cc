#include "platform/posix/folders/folder_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/folders/folder_cache_state.h"
#include "platform/posix/folders/folder_freshness.h"
#include "platform/posix/folders/folder_place.h"
#include "text/dos_pattern.h"

namespace {

// True, with entry set, when the folder is too big for the listings' budget
// and has no current listing, and component is there as spelled: the exact
// spelling is the answer whatever else the folder holds, so the folder need
// not be read for it. Anything else the stat says leaves it to the listing.
bool exactInTooBig(Folder& folder, std::string_view component, std::string& entry) {
  if (!folder.tooBig || !folder.listable || (folder.listed && !folder.stale)) return false;
  struct stat info {};
  entry.assign(component);
  return fstatat(folder.fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Looks up the entry for component: the listing's answer when it has one,
// else the exact spelling by a stat where the folder cannot be listed (as
// found now, too: its listing does not fit the memory left) or is too big
// to be read for it, and a miss only once the listing is current.
Lookup lookupEntry(FolderCache& c, Folder& folder, std::string_view component, std::string& entry,
                   int& error) {
  if (!ensureOpen(c, folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  if (exactInTooBig(folder, component, entry)) return Lookup::kFound;
  int listError = 0;
  if (folder.listable && !haveListing(c, folder, listError) && (folder.listable || !folder.alive)) {
    error = listError;
    return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  }
  if (!folder.listable) {
    struct stat info {};
    entry.assign(component);
    if (fstatat(folder.fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return Lookup::kFound;
    error = missingError(errno) ? folder.listError : errno;
    return Lookup::kUndecided;
  }
  std::string_view name = listedEntry(folder.listing, component);
  // Another spelling holds only while no spelling nearer to the component
  // can have come meanwhile.
  if (name.empty() || (name != component && !spellingsCurrent(c, folder))) {
    const std::uint64_t listings = c.listingsRead, additions = folder.listing.additions;
    Lookup state = bringUpToDate(c, folder, error);
    if (state != Lookup::kFound) return state;
    // No name came into the listing: it still has none for the component.
    if (name.empty() && c.listingsRead == listings && folder.listing.additions == additions)
      return Lookup::kMissing;
    name = listedEntry(folder.listing, component);
    if (name.empty()) return Lookup::kMissing;
  }
  entry.assign(name);
  return Lookup::kFound;
}

// A stat of an entry relative to the folder: found when it is a regular file
// whose name does not start with a dot.
Lookup statFile(Folder& folder, const char* entry, std::uint64_t& size, int& error) {
  struct stat info {};
  if (fstatat(folder.fd, entry, &info, 0) != 0) {
    error = errno;
    return missingError(errno) ? Lookup::kMissing : Lookup::kUndecided;
  }
  if (!S_ISREG(info.st_mode) || entry[0] == '.' || entry[0] == '\0') return Lookup::kMissing;
  size = static_cast<std::uint64_t>(info.st_size);
  return Lookup::kFound;
}

// The first file in byte order whose name matches pattern.
Lookup findByPattern(FolderCache& c, Folder& folder, std::string_view pattern, std::uint64_t& size,
                     int& error) {
  if (!ensureOpen(c, folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  if (!haveListing(c, folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  // The first match depends on every name the folder has.
  if (!listingRecent(folder)) {
    Lookup state = bringUpToDate(c, folder, error);
    if (state != Lookup::kFound) return state;
  }
  Lookup placed = checkPlace(c, folder, error);
  if (placed != Lookup::kFound) return placed;
  if (!ensureOpen(c, folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
  std::string entry;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool undecided = false;
    int firstError = 0;
    for (std::uint32_t offset : sortedNames(folder.listing)) {
      std::string_view candidate = nameAt(folder.listing, offset);
      if (!matchDosPattern(pattern, candidate)) continue;
      entry.assign(candidate);
      int statError = 0;
      Lookup file = statFile(folder, entry.c_str(), size, statError);
      if (file == Lookup::kFound) return file;
      if (file == Lookup::kUndecided && !undecided) {
        undecided = true;
        firstError = statError;
      }
    }
    if (undecided) {
      error = firstError;
      return Lookup::kUndecided;
    }
    if (attempt == 1) break;
    const std::uint64_t before = folder.listing.additions;
    Lookup state = bringUpToDate(c, folder, error);
    if (state != Lookup::kFound) return state;
    if (folder.listing.additions == before) break;
  }
  return Lookup::kMissing;
}

// True, with the wait noted, when entering component from parent would wait
// for the parent's listing or the first opening of the child; or, on a local
// disk, would open for the first time a child that a watched parent's
// listing names (a thread opens and reads it while the walk goes on).
bool deferred(FolderCache& c, Folder& parent, std::string_view component, FolderWait* wait,
              int& error) {
  if (!wait || !parent.listable) return false;
  const bool local = parent.trust == Trust::kWatched;
  const bool current = parent.listed && !parent.stale;
  if (parent.trust != Trust::kUntimed && !((local || wait->anyStorage) && current)) return false;
  std::string_view listed;
  if (parent.listed && !parent.stale) {
    listed = listedEntry(parent.listing, component);
    // Not there, or a folder known already: nothing to wait for ahead.
    if (listed.empty() || knownChild(c, parent, listed)) return false;
  }
  wait->folder = &parent;
  wait->entry.assign(listed);
  wait->local = local;
  wait->untimed = parent.trust == Trust::kUntimed;
  error = EAGAIN;
  return true;
}

}  // namespace

Lookup enterFolder(FolderCache& c, Folder& parent, std::string_view component, Folder*& child,
                   int& error, FolderWait* wait) {
  child = nullptr;
  if (!ensureOpen(c, parent, error)) return parent.alive ? Lookup::kUndecided : Lookup::kMissing;
  watchFromNow(c, parent);  // a folder on the way to others is come back to
  // A folder entered before by this exact entry name.
  if (Folder* known = knownChild(c, parent, component)) {
    child = known;
    return Lookup::kFound;
  }
  if (deferred(c, parent, component, wait, error)) return Lookup::kUndecided;
  // A listing the folder has already answers as it does for files: the
  // exact name when it lists it, else the first other spelling; opening the
  // folder then tells whether it is there. Otherwise the exact name first,
  // with one stat, and only when it is not there is the listing asked for
  // another spelling.
  std::string entry(component);
  std::string_view listed;
  if (parent.listable && parent.listed && !parent.stale) {
    listed = listedEntry(parent.listing, component);
    if (!listingRecent(parent) && listed != component) listed = {};
  }
  struct stat info {};
  if (!listed.empty()) {
    entry.assign(listed);
  } else if (fstatat(parent.fd, entry.c_str(), &info, 0) != 0) {
    if (!missingError(errno)) {
      error = errno;
      return Lookup::kUndecided;
    }
    Lookup found = lookupEntry(c, parent, component, entry, error);
    if (found != Lookup::kFound) return found;
  }
  child = &childFolder(c, parent, entry);
  if (!ensureOpen(c, *child, error)) {
    const bool gone = !child->alive;
    child = nullptr;
    return gone ? Lookup::kMissing : Lookup::kUndecided;
  }
  return Lookup::kFound;
}

Lookup findFile(FolderCache& c, Folder& folder, std::string_view name, std::uint64_t& size,
                int& error) {
  if (hasWildcard(name)) return findByPattern(c, folder, name, size, error);
  keptUnwatched(c, folder);
  std::string entry;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Lookup found = lookupEntry(c, folder, name, entry, error);
    if (found != Lookup::kFound) return found;
    Lookup placed = checkPlace(c, folder, error);
    if (placed != Lookup::kFound) return placed;
    // Confirming the place may have opened folders above it, and closed
    // this one's descriptor to make room.
    if (!ensureOpen(c, folder, error)) return folder.alive ? Lookup::kUndecided : Lookup::kMissing;
    Lookup file = statFile(folder, entry.c_str(), size, error);
    // A listed name that is gone: the listing is behind the disk.
    if (file != Lookup::kMissing || error != ENOENT || !folder.listable) return file;
    folder.stale = true;
  }
  return Lookup::kMissing;
}

bool entryInListing(FolderCache& c, Folder& folder, std::string_view name, std::string& entry,
                    bool checkedInTurn) {
  int error = 0;
  // A folder too big for the budget is not read ahead of need: the walk's
  // own probe tries the exact spelling first.
  if (hasWildcard(name) || !ensureOpen(c, folder, error) || !folder.listable ||
      (folder.tooBig && !(folder.listed && !folder.stale)) || !haveListing(c, folder, error))
    return false;
  std::string_view found = listedEntry(folder.listing, name);
  if (found.empty() || (found != name && !checkedInTurn && !listingRecent(folder))) return false;
  entry.assign(found);
  return true;
}

Lookup findEntry(FolderCache& c, Folder& folder, std::string_view name, std::string& entry,
                 int& folderFd, int& error) {
  Lookup found = lookupEntry(c, folder, name, entry, error);
  if (found == Lookup::kFound) folderFd = folder.fd;
  return found;
}
