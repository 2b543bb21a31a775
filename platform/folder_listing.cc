/*
 * Keeps one folder's names in a single run of NUL-terminated strings, with an open-addressed hash
 * table of offsets into it that finds a name whatever its ASCII case. A whole reading replaces
 * both at once, while single additions and removals edit them in place. Slots store offset + 1, so
 * that 0 can mark an empty slot; a removed name keeps its slot, flagged. The counters and the
 * signature record that the set of names changed, and the sorted order is built only when asked
 * for.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Buffers reused by every reading, so that reading a folder again does not
// allocate.
struct ListingScratch {
  std::vector<std::uint32_t> offsets;  // where each name read starts in the new names
  std::vector<char> entryBuffer;       // getdents64 records
};

// Made on first use and never destroyed, so the buffers are there until the program ends.
ListingScratch& scratch() {
  static ListingScratch* instance = new ListingScratch;
  return *instance;
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A hash of a name with a-z upper-cased (FNV-1a with a final mix), so that
// names differing only in case meet in the same slot.
std::uint32_t upperHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) {
    hash ^= static_cast<std::uint8_t>(upperAscii(c));
    hash *= 16777619u;
  }
  // The table picks a slot by the low bits alone, so the high bits are folded down into them.
  hash ^= hash >> 15;
  hash *= 0x2c1b3c6du;
  hash ^= hash >> 12;
  return hash;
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

bool sameUpper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

// Expects a power-of-two table with an empty slot left, or the loop would not end, and does not
// look for duplicates. With 8 slots the mask is 7: a hash of 15 starts at slot 7 and, if that is
// taken, goes on to slot 0.
void placeSlot(std::vector<NameSlot>& slots, NameSlot slot) {
  const std::size_t mask = slots.size() - 1;
  std::size_t at = slot.hash & mask;
  while (slots[at].offset != 0) at = (at + 1) & mask;
  slots[at] = slot;
}

// Makes room for one more name, rebuilding the table without removed names
// when it would be more than half full.
void reserveSlot(FolderListing& listing) {
  // usedSlots counts removed names too, as they lengthen searches just the same. With 8 slots a
  // fourth name still fits (2 * 4 = 8); a fifth rebuilds, to 16 slots if all four are live, or to
  // 8 again if two of them were removed.
  if (!listing.slots.empty() && 2 * (listing.usedSlots + 1) <= listing.slots.size()) return;
  std::vector<NameSlot> live;
  for (const NameSlot& slot : listing.slots)
    if (slot.offset != 0 && !slot.removed) live.push_back(slot);
  std::size_t size = 8;
  while (size < 2 * (live.size() + 1)) size *= 2;
  listing.slots.assign(size, NameSlot());
  for (const NameSlot& slot : live) placeSlot(listing.slots, slot);
  listing.usedSlots = live.size();
}

// The slot of the exact name, or nullptr.
NameSlot* exactSlot(FolderListing& listing, std::string_view name, std::uint32_t hash) {
  if (listing.slots.empty()) return nullptr;
  const std::size_t mask = listing.slots.size() - 1;
  // Removed slots are stepped over, not stopped at: a name placed after one would otherwise be
  // lost. Only an empty slot ends the search.
  for (std::size_t at = hash & mask; listing.slots[at].offset != 0; at = (at + 1) & mask) {
    NameSlot& slot = listing.slots[at];
    if (!slot.removed && slot.hash == hash && nameAt(listing, slot.offset - 1) == name)
      return &slot;
  }
  return nullptr;
}

}  // namespace

// Reads from the descriptor's current position, so the caller rewinds it first. Each call is
// offered 32 KiB of fresh room, until one returns 0 for the end of the folder.
bool readEntries(int fd, std::vector<char>& entries, int& error) {
  entries.clear();
  std::size_t filled = 0;
  for (;;) {
    entries.resize(filled + 32 * 1024);
    long got = getdents64(fd, entries.data() + filled, entries.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      // A partly read folder must not pass for a whole one, so what was gathered is dropped.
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
  s.offsets.clear();
  std::string names;
  names.reserve(listing.names.size());
  std::uint64_t signature = 0;
  for (std::size_t at = 0; at < entries.size();) {
    const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + at);
    at += entry->d_reclen;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    s.offsets.push_back(static_cast<std::uint32_t>(names.size()));
    names.append(name);
    names.push_back('\0');
    // A sum does not depend on order, so the same names read in another order give the same
    // signature, and one name can later be added or taken off by itself.
    signature += exactHash(name);
  }
  listing.names = std::move(names);
  // bytesOf counts capacity, so spare room would be charged to the listing.
  listing.names.shrink_to_fit();
  std::size_t size = 8;
  while (size < 2 * s.offsets.size() + 2) size *= 2;
  listing.slots.assign(size, NameSlot());
  for (std::uint32_t offset : s.offsets)
    placeSlot(listing.slots, NameSlot{upperHash(nameAt(listing, offset)), offset + 1, false});
  listing.usedSlots = s.offsets.size();
  listing.sortedValid = false;
  // The signature does not say which way the names changed, so a reading that only lost names
  // raises additions as well. Without earlier names there is nothing to compare with, and the
  // reading always counts as a change.
  if (!hadNames || signature != oldSignature) {
    ++listing.additions;
    ++listing.changes;
  }
  listing.signature = signature;
}

bool readNames(FolderListing& listing, int fd, bool hadNames, int& error) {
  ListingScratch& s = scratch();
  // The listing is touched only after the whole folder has been read; a failure leaves it as it
  // was.
  if (!readEntries(fd, s.entryBuffer, error)) return false;
  takeNames(listing, s.entryBuffer, hadNames);
  return true;
}

// Swapping with empty containers gives the memory back, which clear() need not do. The signature
// and both counters stay, so additions never runs backwards for someone who noted it earlier.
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
  const std::uint32_t hash = upperHash(name);
  // A name already listed, for instance because a reading caught it before its change was applied,
  // must not enter the signature twice.
  if (exactSlot(listing, name, hash)) return;
  reserveSlot(listing);
  const auto offset = static_cast<std::uint32_t>(listing.names.size());
  listing.names.append(name);
  listing.names.push_back('\0');
  placeSlot(listing.slots, NameSlot{hash, offset + 1, false});
  ++listing.usedSlots;
  ++listing.additions;
  ++listing.changes;
  listing.signature += exactHash(name);
  listing.sortedValid = false;
}

void removeName(FolderListing& listing, std::string_view name) {
  NameSlot* slot = exactSlot(listing, name, upperHash(name));
  if (!slot) return;
  // The slot stays in use and the name's bytes stay in names until a later reading replaces them.
  slot->removed = true;
  ++listing.changes;
  listing.signature -= exactHash(name);
  listing.sortedValid = false;
}

// Returns a view into listing.names, good only until the names next change, or an empty view when
// nothing matches. The search runs on past a case-insensitive match, since the exact name may come
// later. For "readme" among "Readme" and "README" the answer is "README", the lower in byte order.
std::string_view listedEntry(const FolderListing& listing, std::string_view component) {
  if (listing.slots.empty()) return {};
  const std::size_t mask = listing.slots.size() - 1;
  const std::uint32_t hash = upperHash(component);
  std::string_view first;
  for (std::size_t at = hash & mask; listing.slots[at].offset != 0; at = (at + 1) & mask) {
    const NameSlot& slot = listing.slots[at];
    if (slot.removed || slot.hash != hash) continue;
    std::string_view name = nameAt(listing, slot.offset - 1);
    if (!sameUpper(name, component)) continue;
    if (name == component) return name;
    if (first.empty() || name < first) first = name;
  }
  return first;
}

// The order is kept until a change to the names clears sortedValid; the offsets returned are read
// through nameAt.
const std::vector<std::uint32_t>& sortedNames(FolderListing& listing) {
  if (!listing.sortedValid) {
    listing.sorted.clear();
    for (const NameSlot& slot : listing.slots)
      if (slot.offset != 0 && !slot.removed) listing.sorted.push_back(slot.offset - 1);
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

void releaseListingScratch() {
  ListingScratch& s = scratch();
  std::vector<std::uint32_t>().swap(s.offsets);
  std::vector<char>().swap(s.entryBuffer);
}
