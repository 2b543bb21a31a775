#include "platform/posix/folders/path_resolver.h"

#include <string.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/posix/folders/folder_cache_state.h"
#include "platform/posix/folders/folder_freshness.h"
#include "platform/posix/folders/folder_lookup.h"
#include "platform/posix/folders/folder_place.h"
#include "platform/posix/folders/folder_trim.h"
#include "platform/posix/folders/search_trust.h"
#include "platform/posix/host_path.h"
#include "text/cp437.h"

namespace {

bool isSeparator(char c, PathText text) {
  return c == '/' || (text == PathText::kDos && c == '\\');
}

bool startsWithDrive(std::string_view path, PathText text) {
  if (text != PathText::kDos || path.size() < 2 || path[1] != ':') return false;
  const char first = path[0];
  return (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
}

// Appends a name's host bytes: a DOS text's bytes 80h-FFh as their UTF-8
// glyphs, everything else as it is.
void appendHostBytes(std::string& out, std::string_view name, PathText text) {
  if (text == PathText::kHost) {
    out.append(name);
    return;
  }
  appendDosAsUtf8(out, name);
}

// Splits a path's text into its folder part (up to and including the last
// separator, or the drive of "C:NAME") and its last component.
void splitAtName(std::string_view path, PathText text, std::string_view& folder,
                 std::string_view& name) {
  // Past the last separator, whichever it is (a scan from the end for each).
  std::size_t cut = 0;
  if (path.empty()) {
    folder = name = path;
    return;
  }
  if (const void* slash = memrchr(path.data(), '/', path.size()))
    cut = static_cast<const char*>(slash) - path.data() + 1;
  if (text == PathText::kDos) {
    const std::size_t past = path.size() - cut;
    if (const void* backslash = memrchr(path.data() + cut, '\\', past))
      cut = static_cast<const char*>(backslash) - path.data() + 1;
  }
  if (cut == 0 && startsWithDrive(path, text)) cut = 2;
  folder = path.substr(0, cut);
  name = path.substr(cut);
}

// A folder part taken apart: the folder it starts from and its components,
// host bytes, with "." and ".." folded.
struct ParsedFolder {
  bool underDrive = false;  // starts at dosdevices/; components[0] is the drive
  bool fromRoot = true;     // else from the drive map folder itself
  std::vector<std::string> components;
};

void pushComponents(ParsedFolder& parsed, std::string_view text, PathText how, std::size_t floor) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isSeparator(text[i], how)) continue;
    std::string_view component = text.substr(start, i - start);
    start = i + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (parsed.components.size() > floor) parsed.components.pop_back();
      continue;
    }
    parsed.components.emplace_back();
    appendHostBytes(parsed.components.back(), component, how);
  }
}

const std::string& currentFolderText(ResolvedPaths& r) {
  if (r.currentFolder.empty()) r.currentFolder = currentFolder(FolderSpelling::kPhysical);
  return r.currentFolder;
}

ParsedFolder parseFolder(ResolvedPaths& r, std::string_view text, PathText how) {
  ParsedFolder parsed;
  if (startsWithDrive(text, how)) {
    parsed.underDrive = true;
    parsed.components.emplace_back(text.substr(0, 2));
    pushComponents(parsed, text.substr(2), how, 1);
  } else if (!text.empty() && isSeparator(text[0], how)) {
    pushComponents(parsed, text, how, 0);
  } else {
    pushComponents(parsed, currentFolderText(r), PathText::kHost, 0);
    pushComponents(parsed, text, how, 0);
  }
  return parsed;
}

Lookup walk(FolderCache& c, Folder& start, const std::vector<std::string>& components,
            ResolvedFolder& result, int& error, FolderWait* wait) {
  Folder* at = &start;
  for (const std::string& component : components) {
    Folder* next = nullptr;
    Lookup step = enterFolder(c, *at, component, next, error, wait);
    if (step == Lookup::kMissing) {
      result.missingIn = at;
      result.missingInAdditions = folderAdditions(*at);
      return step;
    }
    if (step == Lookup::kUndecided) return step;
    at = next;
  }
  result.folder = at;
  return Lookup::kFound;
}

// The dosdevices/ folder beside the program.
Lookup driveMap(FolderCache& c, Folder*& folder, int& error, FolderWait* wait) {
  ResolvedPaths& r = c.paths;
  if (r.driveMap && folderAlive(*r.driveMap)) {
    folder = r.driveMap;
    return Lookup::kFound;
  }
  ParsedFolder parsed = parseFolder(r, r.driveMapFolder, PathText::kHost);
  parsed.components.emplace_back("dosdevices");
  ResolvedFolder found;
  Lookup state = walk(c, rootFolder(c), parsed.components, found, error, wait);
  if (state == Lookup::kFound) {
    r.driveMap = found.folder;
    lookUpPlacesFrom(*found.folder);
  }
  folder = state == Lookup::kMissing ? found.missingIn : found.folder;
  return state;
}

ResolvedFolder resolveAnew(FolderCache& c, std::string_view folderText, PathText text,
                           Lookup& state, int& error, FolderWait* wait) {
  ResolvedFolder result;
  result.epoch = cacheEpoch(c);
  ParsedFolder parsed = parseFolder(c.paths, folderText, text);
  Folder* start = &rootFolder(c);
  if (parsed.underDrive) {
    state = driveMap(c, start, error, wait);
    if (state != Lookup::kFound) {
      // No drive map: no drive resolves. start is where it was missed.
      if (state == Lookup::kMissing && start) {
        result.missingIn = start;
        result.missingInAdditions = folderAdditions(*start);
      }
      return result;
    }
  }
  state = walk(c, *start, parsed.components, result, error, wait);
  return result;
}

// Whether a remembered folder part still says what it said. After a stop or
// a change of the mounts it is resolved anew.
bool stillTrue(FolderCache& c, ResolvedFolder& remembered) {
  if (remembered.epoch != cacheEpoch(c)) return false;
  if (remembered.folder) return folderAlive(*remembered.folder);
  Folder& missingIn = *remembered.missingIn;
  return refreshFolder(c, missingIn) && folderAdditions(missingIn) == remembered.missingInAdditions;
}

// Forgets the folders paths were resolved to; the folders themselves stay.
void forgetResolvedPaths(ResolvedPaths& r) {
  ++r.generation;
  r.last = nullptr;
  r.driveMap = nullptr;
  r.resolved.clear();
}

}  // namespace

void forgetPathCache(FolderCache& c) {
  forgetResolvedPaths(c.paths);
  c.paths.currentFolder.clear();
  forgetFolders(c);
}

Lookup resolveFolderOf(FolderCache& c, std::string_view path, PathText text, Folder*& folder,
                       std::string& name, int& error, FolderWait* wait) {
  folder = nullptr;
  name.clear();
  std::string_view folderText, rawName;
  splitAtName(path, text, folderText, rawName);
  if (rawName.empty() || rawName == "." || rawName == "..") return Lookup::kMissing;
  appendHostBytes(name, rawName, text);

  ResolvedPaths& r = c.paths;
  // Between probes no folder is used but those held: the place to keep the
  // records, and what is remembered of paths, bounded.
  if (tooManyFolders(c) || r.resolved.size() > kMaxFolderRecords) {
    forgetResolvedPaths(r);
    abandonSearch(c);
    trimFolders(c);
  }
  // The folder of the last probe, nearly always that of this one, is told
  // by its text alone, without a key made for it.
  const char how = text == PathText::kDos ? 'D' : 'H';
  const bool asLast = r.last && r.lastKey.size() == folderText.size() + 1 && r.lastKey[0] == how &&
                      std::string_view(r.lastKey).substr(1) == folderText;
  if (!asLast) {
    r.key.assign(1, how);
    r.key.append(folderText);
  }
  ResolvedFolder* remembered = nullptr;
  if (asLast) {
    remembered = r.last;
  } else {
    auto it = r.resolved.find(r.key);
    if (it != r.resolved.end()) remembered = &it->second;
  }
  if (remembered && stillTrue(c, *remembered)) {
    r.last = remembered;
    if (!asLast) r.lastKey = r.key;
    folder = remembered->folder ? remembered->folder : remembered->missingIn;
    return remembered->folder ? Lookup::kFound : Lookup::kMissing;
  }

  const std::string key = asLast ? r.lastKey : r.key;
  if (remembered) ++r.generation;  // its entry goes or is made anew
  Lookup state = Lookup::kMissing;
  ResolvedFolder fresh = resolveAnew(c, folderText, text, state, error, wait);
  if (state == Lookup::kUndecided) {
    if (remembered) r.resolved.erase(key);
    r.last = nullptr;
    return state;
  }
  if (state == Lookup::kMissing && !fresh.missingIn) return state;  // nowhere to look at all
  ResolvedFolder& entry = r.resolved[key];
  entry = fresh;
  r.last = &entry;
  r.lastKey = key;
  folder = entry.folder ? entry.folder : entry.missingIn;
  return state;
}

Folder* rememberedFolder(FolderCache& c, std::string_view dosFolderText) {
  ResolvedPaths& r = c.paths;
  r.key.assign(1, 'D');
  r.key.append(dosFolderText);
  auto it = r.resolved.find(r.key);
  if (it == r.resolved.end()) return nullptr;
  const ResolvedFolder& remembered = it->second;
  if (!remembered.folder || remembered.epoch != cacheEpoch(c) || !folderAlive(*remembered.folder))
    return nullptr;
  return remembered.folder;
}

Miss confirmMiss(FolderCache& c, Folder* folder, int& error) {
  if (!folder) return Miss::kStands;
  switch (confirmPlace(c, *folder, error)) {
    case Lookup::kFound:
      return Miss::kStands;
    case Lookup::kMissing:
      return Miss::kMoved;
    default:
      return Miss::kUndecided;
  }
}

Lookup resolveForOpen(FolderCache& c, std::string_view path, PathText text, int& folderFd,
                      std::string& entry, int& error) {
  std::string name;
  beginProbe(c);
  for (int round = 0; round < kResolveRounds; ++round) {
    Folder* folder = nullptr;
    Lookup state = resolveFolderOf(c, path, text, folder, name, error);
    if (state == Lookup::kFound) state = findEntry(c, *folder, name, entry, folderFd, error);
    if (state != Lookup::kMissing) return state;
    const Miss miss = confirmMiss(c, folder, error);
    if (miss == Miss::kStands) return Lookup::kMissing;
    if (miss == Miss::kUndecided) return Lookup::kUndecided;
  }
  error = EAGAIN;
  return Lookup::kUndecided;
}
