#include "platform/posix/folders/folder_listing.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/process_state.h"
#include "text/dos_name.h"

// Buffers reused by every reading and lookup, so that reading a folder
// again does not allocate. Listings are read and looked in by the walk's
// thread only.
struct ListingScratch {
  std::vector<NameSlot> placed;   // the slots of the names read, before they go into the table
  std::vector<char> entryBuffer;  // getdents64 records
  std::string key;                // the key a lookup is made by
  std::string bytesKey;           // a name's readings, upper-cased
  std::string textKey;
};

ListingScratch* listingScratch = nullptr;

namespace {

// Made on the first use, never ended.
ListingScratch& scratch() {
  static ListingScratch* const made = listingScratch = new ListingScratch;
  return *made;
}

constexpr std::uint32_t kHashStart = 2166136261u;

// FNV-1a with a final mix.
std::uint32_t hashStep(std::uint32_t hash, char c) {
  return (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
}

std::uint32_t hashEnd(std::uint32_t hash) {
  hash ^= hash >> 15;
  hash *= 0x2c1b3c6du;
  return hash ^ (hash >> 12);
}

// The hash of a key, upper-cased already.
std::uint32_t keyHash(std::string_view key) {
  std::uint32_t hash = kHashStart;
  for (char c : key) hash = hashStep(hash, c);
  return hashEnd(hash);
}

// The hash of a name read as its bytes and upper-cased (keyHash of that key,
// without making it); high is set when the name has bytes 80h-FFh, so that
// it may read as text otherwise.
std::uint32_t upperHash(std::string_view name, bool& high) {
  std::uint32_t hash = kHashStart;
  unsigned any = 0;
  for (char c : name) {
    any |= static_cast<std::uint8_t>(c);
    hash = hashStep(hash, upperDos(c));
  }
  high = any >= 0x80;
  return hashEnd(hash);
}

// A hash of the exact bytes, for a listing's signature.
std::uint64_t exactHash(std::string_view name) {
  std::uint64_t hash = 1469598103934665603ull;
  for (char c : name) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash ^ (hash >> 29);
}

// The slots of the name at offset, one for each of its readings that gives
// another key, appended to slots. Returns the hash of its text reading in
// textHash when that has a slot of its own.
void nameSlots(std::string_view name, std::uint32_t offset, std::vector<NameSlot>& slots,
               std::uint32_t* textHash = nullptr) {
  bool high = false;
  slots.push_back(NameSlot{upperHash(name, high), offset + 1, false, false});
  if (!high) return;
  ListingScratch& s = scratch();
  if (!dosReadingsOf(name, s.bytesKey, s.textKey)) return;
  slots.push_back(NameSlot{keyHash(s.textKey), offset + 1, false, true});
  if (textHash) *textHash = slots.back().hash;
}

// True when name is the same name as component, whose key is in key, or,
// where key is empty, made there once it is needed (component is ASCII).
bool sameName(std::string_view name, std::string_view component, std::string& key) {
  if (key.empty()) {
    bool equal = name.size() == component.size();
    for (std::size_t i = 0; equal && i < name.size(); ++i)
      equal = upperDos(name[i]) == upperDos(component[i]);
    if (equal) return true;
    bool high = false;
    upperHash(name, high);
    if (!high) return false;
    dosKeyOf(component, key);
  }
  return readsAs(name, key);
}

void placeSlot(std::vector<NameSlot>& slots, NameSlot slot) {
  const std::size_t mask = slots.size() - 1;
  std::size_t at = slot.hash & mask;
  while (slots[at].offset != 0) at = (at + 1) & mask;
  slots[at] = slot;
}

// Makes room for two more slots, rebuilding the table without removed
// names when it would be more than half full.
void reserveSlots(FolderListing& listing) {
  if (!listing.slots.empty() && 2 * (listing.usedSlots + 2) <= listing.slots.size()) return;
  std::vector<NameSlot> live;
  for (const NameSlot& slot : listing.slots)
    if (slot.offset != 0 && !slot.removed) live.push_back(slot);
  std::size_t size = 8;
  while (size < 2 * (live.size() + 2)) size *= 2;
  listing.slots.assign(size, NameSlot());
  for (const NameSlot& slot : live) placeSlot(listing.slots, slot);
  listing.usedSlots = live.size();
}

// The slot of the exact name under hash (its first slot, or with second its
// text reading's), or nullptr.
NameSlot* exactSlot(FolderListing& listing, std::string_view name, std::uint32_t hash,
                    bool second) {
  if (listing.slots.empty()) return nullptr;
  const std::size_t mask = listing.slots.size() - 1;
  for (std::size_t at = hash & mask; listing.slots[at].offset != 0; at = (at + 1) & mask) {
    NameSlot& slot = listing.slots[at];
    if (!slot.removed && slot.hash == hash && slot.second == second &&
        nameAt(listing, slot.offset - 1) == name)
      return &slot;
  }
  return nullptr;
}

}  // namespace

bool readEntries(int fd, std::vector<char>& entries, int& error) {
  entries.clear();
  std::size_t filled = 0;
  for (;;) {
    entries.resize(filled + 32 * 1024);
    long got = getdents64(fd, entries.data() + filled, entries.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      entries.clear();
      return false;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  entries.resize(filled);
  return true;
}

void takeNames(FolderListing& listing, const std::vector<char>& entries, bool hadNames) {
  ListingScratch& s = scratch();
  const std::uint64_t oldSignature = listing.signature;
  s.placed.clear();
  std::string names;
  names.reserve(listing.names.size());
  std::uint64_t signature = 0;
  for (std::size_t at = 0; at < entries.size();) {
    const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + at);
    at += entry->d_reclen;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    nameSlots(name, static_cast<std::uint32_t>(names.size()), s.placed);
    names.append(name);
    names.push_back('\0');
    signature += exactHash(name);
  }
  listing.names = std::move(names);
  listing.names.shrink_to_fit();
  std::size_t size = 8;
  while (size < 2 * s.placed.size() + 2) size *= 2;
  listing.slots.assign(size, NameSlot());
  for (const NameSlot& slot : s.placed) placeSlot(listing.slots, slot);
  listing.usedSlots = s.placed.size();
  listing.sortedValid = false;
  if (!hadNames || signature != oldSignature) {
    ++listing.additions;
    ++listing.changes;
  }
  listing.signature = signature;
}

bool readNames(FolderListing& listing, int fd, bool hadNames, int& error) {
  ListingScratch& s = scratch();
  if (!readEntries(fd, s.entryBuffer, error)) return false;
  takeNames(listing, s.entryBuffer, hadNames);
  return true;
}

void clearNames(FolderListing& listing) {
  std::string().swap(listing.names);
  std::vector<NameSlot>().swap(listing.slots);
  listing.usedSlots = 0;
  std::vector<std::uint32_t>().swap(listing.sorted);
  listing.sortedValid = false;
}

std::size_t bytesOf(const FolderListing& listing) {
  return listing.names.capacity() + listing.slots.capacity() * sizeof(NameSlot) +
         listing.sorted.capacity() * sizeof(std::uint32_t);
}

void addName(FolderListing& listing, std::string_view name) {
  bool high = false;
  if (exactSlot(listing, name, upperHash(name, high), false)) {
    // Renamed over a name it had: the name is another file now.
    ++listing.changes;
    return;
  }
  reserveSlots(listing);
  const auto offset = static_cast<std::uint32_t>(listing.names.size());
  listing.names.append(name);
  listing.names.push_back('\0');
  std::vector<NameSlot>& placed = scratch().placed;
  placed.clear();
  nameSlots(name, offset, placed);
  for (const NameSlot& slot : placed) placeSlot(listing.slots, slot);
  listing.usedSlots += placed.size();
  ++listing.additions;
  ++listing.changes;
  listing.signature += exactHash(name);
  listing.sortedValid = false;
}

void removeName(FolderListing& listing, std::string_view name) {
  bool high = false;
  NameSlot* slot = exactSlot(listing, name, upperHash(name, high), false);
  if (!slot) return;
  slot->removed = true;
  std::uint32_t textHash = 0;
  std::vector<NameSlot>& placed = scratch().placed;
  placed.clear();
  nameSlots(name, 0, placed, &textHash);
  if (placed.size() > 1) {
    if (NameSlot* text = exactSlot(listing, name, textHash, true)) text->removed = true;
  }
  ++listing.changes;
  listing.signature -= exactHash(name);
  listing.sortedValid = false;
}

std::string_view listedEntry(const FolderListing& listing, std::string_view component) {
  if (listing.slots.empty()) return {};
  // An ASCII component, the usual one, is looked up by its bytes
  // upper-cased, its key made only when a name that may read as it as text
  // turns up; any other by its text reading. One that spells no DOS text is
  // only ever its exact self, under the hash of its bytes.
  bool high = false;
  std::uint32_t hash = upperHash(component, high);
  std::string& key = scratch().key;
  key.clear();
  const bool spelled = !high || dosKeyOf(component, key);
  if (high && spelled) hash = keyHash(key);
  const std::size_t mask = listing.slots.size() - 1;
  std::string_view first;
  for (std::size_t at = hash & mask; listing.slots[at].offset != 0; at = (at + 1) & mask) {
    const NameSlot& slot = listing.slots[at];
    if (slot.removed || slot.hash != hash) continue;
    std::string_view name = nameAt(listing, slot.offset - 1);
    if (name == component) return name;
    if (!spelled || !sameName(name, component, key)) continue;
    if (first.empty() || name < first) first = name;
  }
  return first;
}

const std::vector<std::uint32_t>& sortedNames(FolderListing& listing) {
  if (!listing.sortedValid) {
    listing.sorted.clear();
    for (const NameSlot& slot : listing.slots)
      if (slot.offset != 0 && !slot.removed && !slot.second)
        listing.sorted.push_back(slot.offset - 1);
    std::sort(listing.sorted.begin(), listing.sorted.end(),
              [&listing](std::uint32_t a, std::uint32_t b) {
                return nameAt(listing, a) < nameAt(listing, b);
              });
    listing.sortedValid = true;
  }
  return listing.sorted;
}

std::string_view nameAt(const FolderListing& listing, std::uint32_t offset) {
  return std::string_view(listing.names.data() + offset);
}

void noteFileChanged(FolderListing& listing) { ++listing.changes; }

void releaseListingScratch() {
  ListingScratch& s = scratch();
  std::vector<NameSlot>().swap(s.placed);
  std::vector<char>().swap(s.entryBuffer);
  std::string().swap(s.key);
  std::string().swap(s.bytesKey);
  std::string().swap(s.textKey);
}
