#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/cp437.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view limited(std::string_view text, std::size_t limit) {
  return text.substr(0, std::min(text.size(), limit));
}

}  // namespace

// ---------------------------------------------------------------------------
// Splitting and joining

DosPathParts splitPath(std::string_view path) {
  std::size_t start = path.find_first_not_of(' ');
  path = start == std::string_view::npos ? std::string_view() : path.substr(start);
  path = limited(path, 80);

  DosPathParts parts;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }

  std::size_t lastSeparator = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (isSeparator(path[i])) lastSeparator = i;
  std::string_view dir;
  std::string_view name = path;
  if (lastSeparator != std::string_view::npos) {
    dir = path.substr(0, lastSeparator + 1);
    name = path.substr(lastSeparator + 1);
  }
  if (name == "." || name == "..") {
    dir = path;
    name = std::string_view();
  }
  parts.dir = std::string(limited(dir, 65));

  std::size_t dot = name.rfind('.');
  std::string_view base = name;
  std::string_view ext;
  if (dot != std::string_view::npos) {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  }
  parts.base = std::string(limited(base, 8));
  parts.ext = std::string(limited(ext, 4));
  return parts;
}

std::string mergePath(std::string_view drive, std::string_view dir, std::string_view base,
                      std::string_view ext) {
  std::string path;
  if (!drive.empty()) {
    path.push_back(drive[0]);
    path.push_back(':');
  }
  path.append(dir);
  if (!dir.empty() && !isSeparator(dir.back())) path.push_back('\\');
  path.append(base);
  if (!ext.empty()) {
    if (ext[0] != '.') path.push_back('.');
    path.append(ext);
  }
  return path;
}

// ---------------------------------------------------------------------------
// The folder cache

namespace {

// A slot of a folder listing's name table.
struct NameSlot {
  std::uint32_t hash = 0;    // upperHash of the name
  std::uint32_t offset = 0;  // 1 + the name's offset in the listing's names; 0 when free
};

// One host folder as last listed: its entries, found by their upper-cased
// names, and what the folder looked like when it was read, to tell whether it
// changed since.
struct FolderListing {
  std::string hostPath;
  bool listed = false;  // entries read at least once
  bool exists = false;  // the folder could be listed
  bool racy = false;    // changed within the clock's resolution of the listing
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  // Every entry's name followed by a NUL, in the order the folder gave them.
  std::string names;
  // A hash table of the names by their upper-cased form, open addressing.
  // Names that differ only in case take a slot each. Its size is a power of
  // two, at least twice the number of names.
  std::vector<NameSlot> slots;
  std::vector<std::uint32_t> sorted;  // offsets of the names in byte order, for patterns
  bool sortedValid = false;
  std::uint64_t generation = 0;  // goes up each time the entries are read or dropped
};

// A folder part of a path as resolved: the listing of the folder it names,
// or the listing in which a component could not be found.
struct ResolvedFolder {
  FolderListing* folder = nullptr;  // set when the folder was found
  FolderListing* missingIn = nullptr;
  std::uint64_t missingInGeneration = 0;  // missingIn's generation when it lacked the component
  std::string hostPath;  // host path of the folder when found
};

struct PathCache {
  std::string driveMapFolder = ".";
  std::string currentFolder;
  std::unordered_map<std::string, std::unique_ptr<FolderListing>> listings;
  // Folders as last resolved, keyed by their text as paths spell them: 'D'
  // for a DOS text or 'H' for host bytes, then the folder part of a path
  // (see splitAtName) or of a folder that leads to one.
  std::unordered_map<std::string, ResolvedFolder> resolved;
  // The entry of resolved that the last probe used, and its key: the next
  // probe is most often in the same folder.
  std::string lastKey;
  ResolvedFolder* last = nullptr;
  std::uint64_t listingsRead = 0;
  ResolvedFolder foldedFolder;  // the last folded path's folder, resolved anew
  // Scratch space reused by every probe, so the hot path does not allocate.
  std::string key;
  std::string candidate;
  std::vector<std::uint32_t> offsets;
};

PathCache& cache() {
  static PathCache* instance = new PathCache;
  return *instance;
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A folder whose change time is not older than the coarse clock may change
// again within the same timestamp; such a listing is read anew next time.
bool tooRecent(const timespec& t) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  long long tMs = static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  return tMs + 20 >= nowMs;
}

// A hash of a name with a-z upper-cased (FNV-1a with a final mix), so that
// names differing only in case meet in the same slot.
std::uint32_t upperHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) {
    hash ^= static_cast<std::uint8_t>(upperAscii(c));
    hash *= 16777619u;
  }
  hash ^= hash >> 15;
  hash *= 0x2c1b3c6du;
  hash ^= hash >> 12;
  return hash;
}

bool sameUpper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

std::string_view nameAt(const FolderListing& folder, std::uint32_t offset) {
  return std::string_view(folder.names.data() + offset);
}

void forgetEntries(FolderListing& folder) {
  ++folder.generation;
  folder.names.clear();
  folder.slots.clear();
  folder.sorted.clear();
  folder.sortedValid = false;
}

void readListing(FolderListing& folder) {
  PathCache& c = cache();
  forgetEntries(folder);
  folder.listed = true;
  folder.exists = false;
  DIR* dir = opendir(folder.hostPath.c_str());
  if (!dir) return;
  struct stat info {};
  if (fstat(dirfd(dir), &info) != 0) {
    closedir(dir);
    return;
  }
  ++c.listingsRead;
  folder.exists = true;
  folder.device = info.st_dev;
  folder.inode = info.st_ino;
  folder.modified = info.st_mtim;
  folder.changed = info.st_ctim;
  folder.racy = tooRecent(info.st_mtim) || tooRecent(info.st_ctim);
  c.offsets.clear();
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    c.offsets.push_back(static_cast<std::uint32_t>(folder.names.size()));
    folder.names.append(name);
    folder.names.push_back('\0');
  }
  closedir(dir);
  std::size_t size = 8;
  while (size < 2 * c.offsets.size()) size *= 2;
  folder.slots.assign(size, NameSlot());
  const std::size_t mask = size - 1;
  for (std::uint32_t offset : c.offsets) {
    std::uint32_t hash = upperHash(nameAt(folder, offset));
    std::size_t slot = hash & mask;
    while (folder.slots[slot].offset != 0) slot = (slot + 1) & mask;
    folder.slots[slot] = NameSlot{hash, offset + 1};
  }
}

// Checks the folder against the disk with one stat and reads it again when it
// changed (or was never read, or was read too close to a change).
void revalidate(FolderListing& folder) {
  struct stat info {};
  if (stat(folder.hostPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (!folder.listed || folder.exists) forgetEntries(folder);
    folder.listed = true;
    folder.exists = false;
    return;
  }
  if (folder.listed && folder.exists && !folder.racy && folder.device == info.st_dev &&
      folder.inode == info.st_ino && sameTime(folder.modified, info.st_mtim) &&
      sameTime(folder.changed, info.st_ctim))
    return;
  readListing(folder);
}

FolderListing& listingFor(const std::string& hostPath) {
  PathCache& c = cache();
  auto it = c.listings.find(hostPath);
  if (it != c.listings.end()) return *it->second;
  auto folder = std::make_unique<FolderListing>();
  folder->hostPath = hostPath;
  FolderListing& ref = *folder;
  c.listings.emplace(hostPath, std::move(folder));
  return ref;
}

// The entry of folder that component names: the exact name when listed,
// otherwise the first in byte order that matches case-insensitively. Empty
// when there is none.
std::string_view findEntry(const FolderListing& folder, std::string_view component) {
  if (folder.slots.empty()) return {};
  const std::size_t mask = folder.slots.size() - 1;
  const std::uint32_t hash = upperHash(component);
  std::string_view first;
  for (std::size_t slot = hash & mask; folder.slots[slot].offset != 0; slot = (slot + 1) & mask) {
    if (folder.slots[slot].hash != hash) continue;
    std::string_view name = nameAt(folder, folder.slots[slot].offset - 1);
    if (!sameUpper(name, component)) continue;
    if (name == component) return name;
    if (first.empty() || name < first) first = name;
  }
  return first;
}

std::string joinHost(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool startsWithDrive(std::string_view path) {
  char first = path.empty() ? '\0' : path[0];
  bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  return path.size() >= 2 && letter && path[1] == ':';
}

// Appends a name's host bytes: a DOS text's bytes 80h-FFh as their UTF-8
// glyphs, everything else as it is.
void appendHostBytes(std::string& out, std::string_view name, PathText text) {
  std::size_t plain = 0;  // bytes below 80h are the same on both sides
  if (text == PathText::kHost)
    plain = name.size();
  else
    while (plain < name.size() && static_cast<std::uint8_t>(name[plain]) < 0x80) ++plain;
  out.append(name.substr(0, plain));
  for (char ch : name.substr(plain)) {
    auto byte = static_cast<std::uint8_t>(ch);
    if (byte < 0x80)
      out.push_back(ch);
    else
      appendUtf8(out, cp437Glyph(byte));
  }
}

// Splits a path's text into its folder part (up to and including the last
// separator, or the drive of "C:NAME") and its last component. True when
// that component is a plain name, not empty, "." or "..": the folder part
// then names the folder that holds it, whatever it folds to.
bool splitAtName(std::string_view path, std::string_view& folder, std::string_view& name) {
  std::size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  if (cut == 0 && startsWithDrive(path)) cut = 2;
  folder = path.substr(0, cut);
  name = path.substr(cut);
  return !name.empty() && name != "." && name != "..";
}

// A path taken apart: where it starts on the host and its components, with
// "." and ".." folded.
struct ParsedPath {
  std::string root;                     // host folder the components start from
  bool underDriveMap = false;           // it starts with a drive
  std::vector<std::string> components;  // host bytes
  bool resolvable = true;
};

const std::string& currentFolder() {
  PathCache& c = cache();
  if (c.currentFolder.empty()) {
    char buffer[4096];
    c.currentFolder = getcwd(buffer, sizeof buffer) ? buffer : ".";
  }
  return c.currentFolder;
}

void pushComponent(ParsedPath& parsed, std::string_view component, std::size_t floor,
                   PathText text) {
  if (component.empty() || component == ".") return;
  if (component == "..") {
    if (parsed.components.size() > floor) parsed.components.pop_back();
    return;
  }
  parsed.components.emplace_back();
  appendHostBytes(parsed.components.back(), component, text);
}

void splitComponents(ParsedPath& parsed, std::string_view rest, std::size_t floor, PathText text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || isSeparator(rest[i])) {
      pushComponent(parsed, rest.substr(start, i - start), floor, text);
      start = i + 1;
    }
  }
}

ParsedPath parsePath(std::string_view path, PathText text) {
  ParsedPath parsed;
  if (startsWithDrive(path)) {
    // The drive is the first component under the drive map; ".." stops below it.
    parsed.root = joinHost(cache().driveMapFolder, "dosdevices");
    parsed.underDriveMap = true;
    parsed.components.emplace_back(path.substr(0, 2));
    splitComponents(parsed, path.substr(2), 1, text);
  } else if (!path.empty() && isSeparator(path[0])) {
    parsed.root = "/";
    splitComponents(parsed, path, 0, text);
  } else {
    parsed.root = "/";
    splitComponents(parsed, currentFolder(), 0, PathText::kHost);
    splitComponents(parsed, path, 0, text);
  }
  if (path.empty()) parsed.resolvable = false;
  return parsed;
}

// One step down from the folder at host: the component by its exact name
// when that exists, else as looked up in the folder's listing.
ResolvedFolder stepInto(const std::string& host, std::string_view component) {
  ResolvedFolder result;
  std::string exact = joinHost(host, component);
  struct stat info {};
  if (stat(exact.c_str(), &info) == 0) {
    result.hostPath = std::move(exact);
  } else {
    FolderListing& parent = listingFor(host);
    revalidate(parent);
    std::string_view name = parent.exists ? findEntry(parent, component) : std::string_view();
    if (name.empty()) {
      result.missingIn = &parent;
      result.missingInGeneration = parent.generation;
      return result;
    }
    result.hostPath = joinHost(host, name);
  }
  result.folder = &listingFor(result.hostPath);
  return result;
}

// Walks the folder components [0, count) from the root.
ResolvedFolder resolveFolders(const ParsedPath& parsed, std::size_t count) {
  ResolvedFolder result;
  result.hostPath = parsed.root;
  result.folder = &listingFor(parsed.root);
  for (std::size_t i = 0; i < count && result.folder; ++i)
    result = stepInto(result.hostPath, parsed.components[i]);
  return result;
}

// Where a path's file is to be looked for: its folder part and its name.
struct Location {
  // When the path ends in a plain name (see splitAtName): its folder part as
  // the path spells it, and how its bytes are to be taken.
  std::string_view folderText;
  PathText text = PathText::kDos;
  // Otherwise the whole path folded, its last component being the name.
  bool folded = false;
  ParsedPath parsed;
  std::string name;  // host bytes
};

Location locate(std::string_view path, PathText text) {
  Location where;
  where.text = text;
  std::string_view rawName;
  if (splitAtName(path, where.folderText, rawName)) {
    appendHostBytes(where.name, rawName, text);
  } else {
    where.folded = true;
    where.parsed = parsePath(path, text);
    if (!where.parsed.components.empty()) where.name = where.parsed.components.back();
  }
  return where;
}

// False when the path names nothing: no text, or everything folded away.
bool namesSomething(const Location& where) {
  return !where.folded || (where.parsed.resolvable && !where.parsed.components.empty());
}

// The folder a folder part's text names (see splitAtName), from the cache
// unless fresh is set or it was never resolved. A text that is its parent
// folder's text and a plain name is one step down from the parent, itself
// found the same way; any other is taken apart and walked from its root.
ResolvedFolder& resolvedFolderFor(std::string_view folderText, PathText text, bool fresh) {
  PathCache& c = cache();
  c.key.assign(1, text == PathText::kDos ? 'D' : 'H');
  c.key.append(folderText);
  if (c.last && !fresh && c.key == c.lastKey) return *c.last;
  auto it = c.resolved.find(c.key);
  if (it == c.resolved.end() || fresh) {
    std::string key = c.key;  // the parent's lookup below reuses c.key
    ResolvedFolder folder;
    std::string_view parentText, component;
    if (folderText.size() > 1 && isSeparator(folderText.back()) &&
        splitAtName(folderText.substr(0, folderText.size() - 1), parentText, component)) {
      const ResolvedFolder& parent = resolvedFolderFor(parentText, text, fresh);
      if (parent.folder) {
        std::string hostName;
        appendHostBytes(hostName, component, text);
        folder = stepInto(parent.hostPath, hostName);
      } else {
        folder = parent;  // missing higher up, in the same listing
      }
    } else {
      ParsedPath parsed = parsePath(folderText, text);
      folder = resolveFolders(parsed, parsed.components.size());
    }
    it = c.resolved.try_emplace(std::move(key)).first;
    it->second = std::move(folder);
  }
  c.lastKey = it->first;
  c.last = &it->second;
  return it->second;
}

// The folder part of a located path as resolved; a folded path's is
// resolved anew every time.
ResolvedFolder& resolvedFolderFor(const Location& where, bool fresh) {
  PathCache& c = cache();
  if (where.folded) {
    c.foldedFolder = resolveFolders(where.parsed, where.parsed.components.size() - 1);
    return c.foldedFolder;
  }
  return resolvedFolderFor(where.folderText, where.text, fresh);
}

bool hasWildcard(std::string_view name) {
  for (char c : name)
    if (c == '*' || c == '?') return true;
  return false;
}

// One field (base or extension) of a DOS pattern: "?" matches any character
// or nothing at the end, "*" matches the rest of the field.
bool matchField(std::string_view pattern, std::string_view text) {
  std::size_t t = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (t < text.size()) ++t;
      continue;
    }
    if (t >= text.size() || upperAscii(p) != upperAscii(text[t])) return false;
    ++t;
  }
  return t == text.size();
}

void splitAtLastDot(std::string_view name, std::string_view& base, std::string_view& ext) {
  std::size_t dot = name.rfind('.');
  base = dot == std::string_view::npos ? name : name.substr(0, dot);
  ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool matchPattern(std::string_view pattern, std::string_view name) {
  std::string_view patternBase, patternExt, nameBase, nameExt;
  splitAtLastDot(pattern, patternBase, patternExt);
  splitAtLastDot(name, nameBase, nameExt);
  return matchField(patternBase, nameBase) && matchField(patternExt, nameExt);
}

// Stats a candidate file: found when it is a regular file not hidden.
// Sets gone when the entry does not exist at all.
ProbeResult statCandidate(const std::string& folder, std::string_view name, bool& gone) {
  PathCache& c = cache();
  c.candidate.assign(folder);
  if (c.candidate.back() != '/') c.candidate.push_back('/');
  c.candidate.append(name);
  struct stat info {};
  gone = false;
  ProbeResult result;
  if (stat(c.candidate.c_str(), &info) != 0) {
    gone = (errno == ENOENT || errno == ENOTDIR);
    return result;
  }
  if (!S_ISREG(info.st_mode) || name.empty() || name[0] == '.') return result;
  result.found = true;
  result.size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(info.st_size));
  return result;
}

ProbeResult probePattern(FolderListing& folder, std::string_view pattern) {
  revalidate(folder);
  if (!folder.exists) return {};
  if (!folder.sortedValid) {
    folder.sorted.clear();
    for (const NameSlot& slot : folder.slots)
      if (slot.offset != 0) folder.sorted.push_back(slot.offset - 1);
    std::sort(folder.sorted.begin(), folder.sorted.end(), [&folder](std::uint32_t a, std::uint32_t b) {
      return nameAt(folder, a) < nameAt(folder, b);
    });
    folder.sortedValid = true;
  }
  for (std::uint32_t offset : folder.sorted) {
    std::string_view name = nameAt(folder, offset);
    if (!matchPattern(pattern, name)) continue;
    bool gone = false;
    ProbeResult result = statCandidate(folder.hostPath, name, gone);
    if (result.found) return result;
  }
  return {};
}

// Looks the file up in a resolved folder. When the listing does not have it,
// or names an entry that is gone, the folder is checked against the disk once
// and looked at again. Returns false when the folder itself is gone.
bool probeInFolder(ResolvedFolder& resolved, std::string_view name, ProbeResult& result) {
  FolderListing& folder = *resolved.folder;
  if (!folder.listed) readListing(folder);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (folder.exists) {
      std::string_view entry = findEntry(folder, name);
      if (!entry.empty()) {
        bool gone = false;
        result = statCandidate(folder.hostPath, entry, gone);
        if (!gone) return true;
      } else if (attempt == 1) {
        result = {};
        return true;
      }
    }
    if (attempt == 0) {
      std::uint64_t generation = folder.generation;
      bool hadIt = folder.exists;
      revalidate(folder);
      if (!folder.exists) return false;
      // The same listing as before cannot have the name now.
      if (hadIt && folder.generation == generation) break;
    }
  }
  result = {};
  return true;
}

}  // namespace

void setDriveMapFolder(const std::string& folder) {
  forgetPathCache();
  cache().driveMapFolder = folder.empty() ? "." : folder;
}

void forgetPathCache() {
  PathCache& c = cache();
  c.last = nullptr;
  c.resolved.clear();
  c.listings.clear();
  c.currentFolder.clear();
}

std::uint64_t folderListingsRead() { return cache().listingsRead; }

ProbeResult probeFile(std::string_view dosPath) {
  const Location where = locate(dosPath, PathText::kDos);
  if (!namesSomething(where)) return {};
  // The drive alone names its root folder, never a file.
  if (where.folded && where.parsed.underDriveMap && where.parsed.components.size() == 1) return {};
  const std::string& name = where.name;

  for (int attempt = 0; attempt < 2; ++attempt) {
    ResolvedFolder& resolved = resolvedFolderFor(where, attempt > 0);
    if (!resolved.folder) {
      // Believe a missing folder only while the listing that lacked it is
      // the same: not read again since, by this probe or any other (as it
      // also is when it was read too close to a change to be trusted).
      FolderListing& missingIn = *resolved.missingIn;
      revalidate(missingIn);
      bool unchanged = missingIn.exists && missingIn.generation == resolved.missingInGeneration;
      if (unchanged || attempt > 0) return {};
      continue;
    }
    if (hasWildcard(name)) return probePattern(*resolved.folder, name);
    ProbeResult result;
    if (probeInFolder(resolved, name, result)) return result;
  }
  return {};
}

bool resolvePath(std::string_view path, PathText text, std::string& hostPath) {
  const Location where = locate(path, text);
  if (!namesSomething(where)) return false;
  const std::string& name = where.name;
  ResolvedFolder& resolved = resolvedFolderFor(where, true);
  if (!resolved.folder) return false;
  std::string exact = joinHost(resolved.hostPath, name);
  struct stat info {};
  if (stat(exact.c_str(), &info) == 0) {
    hostPath = std::move(exact);
    return true;
  }
  FolderListing& folder = *resolved.folder;
  revalidate(folder);
  std::string_view entry = folder.exists ? findEntry(folder, name) : std::string_view();
  if (entry.empty()) return false;
  hostPath = joinHost(resolved.hostPath, entry);
  return true;
}
