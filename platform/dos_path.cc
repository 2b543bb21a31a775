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

void appendUpper(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(upperAscii(c));
}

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

// One host folder as last listed: its entries by upper-cased name, and what
// the folder looked like when it was read, to tell whether it changed since.
struct FolderListing {
  std::string hostPath;
  bool listed = false;  // entries read at least once
  bool exists = false;  // the folder could be listed
  bool racy = false;    // changed within the clock's resolution of the listing
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  // Upper-cased name -> the entries with that name, in byte order.
  std::unordered_map<std::string, std::vector<std::string>> entries;
  std::vector<std::string> sortedNames;  // built on demand, for patterns
  bool sortedValid = false;
};

// A folder part of a DOS path as resolved: the listing of the folder it names,
// or the listing in which a component could not be found.
struct ResolvedFolder {
  FolderListing* folder = nullptr;  // set when the folder was found
  FolderListing* missingIn = nullptr;
  std::string hostPath;  // host path of the folder when found
};

struct PathCache {
  std::string driveMapFolder = ".";
  std::string currentFolder;
  std::unordered_map<std::string, std::unique_ptr<FolderListing>> listings;
  std::unordered_map<std::string, ResolvedFolder> resolved;
  std::uint64_t listingsRead = 0;
  // Scratch space reused by every probe, so the hot path does not allocate.
  std::string key;
  std::string candidate;
  std::string upper;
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

void readListing(FolderListing& folder) {
  PathCache& c = cache();
  folder.entries.clear();
  folder.sortedNames.clear();
  folder.sortedValid = false;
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
  std::string key;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    key.clear();
    appendUpper(key, name);
    folder.entries[key].emplace_back(name);
  }
  closedir(dir);
  for (auto& [k, names] : folder.entries)
    if (names.size() > 1) std::sort(names.begin(), names.end());
}

// Checks the folder against the disk with one stat and reads it again when it
// changed (or was never read, or was read too close to a change).
void revalidate(FolderListing& folder) {
  struct stat info {};
  if (stat(folder.hostPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (!folder.listed || folder.exists) {
      folder.entries.clear();
      folder.sortedNames.clear();
      folder.sortedValid = false;
    }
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
// otherwise the first in byte order that matches case-insensitively.
const std::string* findEntry(FolderListing& folder, std::string_view component) {
  PathCache& c = cache();
  c.upper.clear();
  appendUpper(c.upper, component);
  auto it = folder.entries.find(c.upper);
  if (it == folder.entries.end()) return nullptr;
  for (const std::string& name : it->second)
    if (name == component) return &name;
  return &it->second.front();
}

std::string joinHost(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// A DOS path taken apart: where it starts on the host and its components,
// with "." and ".." folded.
struct ParsedPath {
  std::string root;                     // host folder the components start from
  std::string rootKey;                  // that start, for the cache key
  std::vector<std::string> components;  // host bytes
  bool resolvable = true;
};

std::string currentFolder() {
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
  if (text == PathText::kDos)
    parsed.components.push_back(cp437TextToUtf8(component.data(), component.size()));
  else
    parsed.components.emplace_back(component);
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
  char first = path.empty() ? '\0' : path[0];
  bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (path.size() >= 2 && letter && path[1] == ':') {
    // The drive is the first component under the drive map; ".." stops below it.
    parsed.root = joinHost(cache().driveMapFolder, "dosdevices");
    parsed.rootKey = "D";
    parsed.components.emplace_back(path.substr(0, 2));
    splitComponents(parsed, path.substr(2), 1, text);
  } else if (!path.empty() && isSeparator(path[0])) {
    parsed.root = "/";
    parsed.rootKey = "/";
    splitComponents(parsed, path, 0, text);
  } else {
    parsed.root = "/";
    parsed.rootKey = "/";
    splitComponents(parsed, currentFolder(), 0, PathText::kHost);
    splitComponents(parsed, path, 0, text);
  }
  if (path.empty()) parsed.resolvable = false;
  return parsed;
}

// Walks the folder components [0, count) from the root. A component is taken
// by its exact name when that exists, else looked up in the parent's listing.
ResolvedFolder resolveFolders(const ParsedPath& parsed, std::size_t count) {
  ResolvedFolder result;
  std::string host = parsed.root;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& component = parsed.components[i];
    std::string exact = joinHost(host, component);
    struct stat info {};
    if (stat(exact.c_str(), &info) == 0) {
      host = std::move(exact);
      continue;
    }
    FolderListing& parent = listingFor(host);
    revalidate(parent);
    const std::string* name = parent.exists ? findEntry(parent, component) : nullptr;
    if (!name) {
      result.missingIn = &parent;
      return result;
    }
    host = joinHost(host, *name);
  }
  result.hostPath = host;
  result.folder = &listingFor(host);
  return result;
}

void buildFolderKey(std::string& key, const ParsedPath& parsed, std::size_t count) {
  key.assign(parsed.rootKey);
  for (std::size_t i = 0; i < count; ++i) {
    key.push_back('\\');
    key.append(parsed.components[i]);
  }
}

ResolvedFolder& resolvedFolderFor(const ParsedPath& parsed, std::size_t count, bool fresh) {
  PathCache& c = cache();
  buildFolderKey(c.key, parsed, count);
  auto it = c.resolved.find(c.key);
  if (it != c.resolved.end() && !fresh) return it->second;
  ResolvedFolder folder = resolveFolders(parsed, count);
  if (it != c.resolved.end()) {
    it->second = std::move(folder);
    return it->second;
  }
  return c.resolved.emplace(c.key, std::move(folder)).first->second;
}

bool hasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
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
ProbeResult statCandidate(const std::string& folder, const std::string& name, bool& gone) {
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

ProbeResult probePattern(FolderListing& folder, const std::string& pattern) {
  revalidate(folder);
  if (!folder.exists) return {};
  if (!folder.sortedValid) {
    folder.sortedNames.clear();
    for (auto& [key, names] : folder.entries)
      folder.sortedNames.insert(folder.sortedNames.end(), names.begin(), names.end());
    std::sort(folder.sortedNames.begin(), folder.sortedNames.end());
    folder.sortedValid = true;
  }
  for (const std::string& name : folder.sortedNames) {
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
bool probeInFolder(ResolvedFolder& resolved, const std::string& name, ProbeResult& result) {
  FolderListing& folder = *resolved.folder;
  if (!folder.listed) readListing(folder);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (folder.exists) {
      if (const std::string* entry = findEntry(folder, name)) {
        bool gone = false;
        result = statCandidate(folder.hostPath, *entry, gone);
        if (!gone) return true;
      } else if (attempt == 1) {
        result = {};
        return true;
      }
    }
    if (attempt == 0) {
      revalidate(folder);
      if (!folder.exists) return false;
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
  c.resolved.clear();
  c.listings.clear();
  c.currentFolder.clear();
}

std::uint64_t folderListingsRead() { return cache().listingsRead; }

ProbeResult probeFile(std::string_view dosPath) {
  ParsedPath parsed = parsePath(dosPath, PathText::kDos);
  if (!parsed.resolvable || parsed.components.empty()) return {};
  // The drive alone names its root folder, never a file.
  if (parsed.rootKey == "D" && parsed.components.size() == 1) return {};
  std::size_t folderCount = parsed.components.size() - 1;
  const std::string& name = parsed.components.back();

  for (int attempt = 0; attempt < 2; ++attempt) {
    ResolvedFolder& resolved = resolvedFolderFor(parsed, folderCount, attempt > 0);
    if (!resolved.folder) {
      // Believe a missing folder only while the listing that lacked it is unchanged.
      FolderListing& missingIn = *resolved.missingIn;
      bool wasListed = missingIn.listed && missingIn.exists;
      timespec modified = missingIn.modified;
      ino_t inode = missingIn.inode;
      revalidate(missingIn);
      bool unchanged = wasListed && missingIn.exists && missingIn.inode == inode &&
                       sameTime(missingIn.modified, modified) && !missingIn.racy;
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
  ParsedPath parsed = parsePath(path, text);
  if (!parsed.resolvable || parsed.components.empty()) return false;
  std::size_t folderCount = parsed.components.size() - 1;
  ResolvedFolder& resolved = resolvedFolderFor(parsed, folderCount, true);
  if (!resolved.folder) return false;
  const std::string& name = parsed.components.back();
  std::string exact = joinHost(resolved.hostPath, name);
  struct stat info {};
  if (stat(exact.c_str(), &info) == 0) {
    hostPath = std::move(exact);
    return true;
  }
  FolderListing& folder = *resolved.folder;
  revalidate(folder);
  const std::string* entry = folder.exists ? findEntry(folder, name) : nullptr;
  if (!entry) return false;
  hostPath = joinHost(resolved.hostPath, *entry);
  return true;
}
