#include "platform/posix/folders/folder_listing.h"

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/posix/folders/name_hash.h"
#include "platform/process_state.h"
#include "text/dos_name.h"

// Buffers reused by every reading and lookup, so that reading a folder
// again does not allocate. Listings are read and looked in by the walk's
// thread only.
struct ListingScratch {
  std::vector<char> entryBuffer;  // getdents64 records, a chunk at a time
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

// The folder is read this much at a time, straight into the names.
constexpr std::size_t kChunkBytes = 32 * 1024;

// Blocks from this size on are mapped from the system of their own.
constexpr std::size_t kMappedBytes = 64 * 1024;

// Names past this many bytes could not be told by a slot's ref.
constexpr std::size_t kMostNameBytes = 0xfffffff0u;

bool hasHighBytes(std::string_view name) {
  for (char c : name)
    if (static_cast<std::uint8_t>(c) >= 0x80) return true;
  return false;
}

// A hash of the exact bytes, for a listing's signature.
std::uint64_t exactHash(std::string_view name) { return bytesHash(name); }

// The hashes of the name's readings that give a key of their own: the bytes
// reading's, and the text reading's where that differs. Returns how many.
int nameHashes(std::string_view name, std::uint32_t (&hashes)[2]) {
  bool high = false;
  hashes[0] = upperHash(name, high);
  if (!high) return 1;
  ListingScratch& s = scratch();
  if (!dosReadingsOf(name, s.bytesKey, s.textKey)) return 1;
  hashes[1] = keyHash(s.textKey);
  return 2;
}

// Calls visit(offset, name) for every live name of names, in their order.
template <typename Visit>
void forEachName(std::string_view names, Visit visit) {
  for (std::size_t at = 0; at < names.size();) {
    if (names[at] == '\0') {
      ++at;  // the bytes of a name gone
      continue;
    }
    std::string_view name(names.data() + at);
    visit(at, name);
    at += name.size() + 1;
  }
}

void appendName(ListingNames& names, std::string_view name) {
  if (names.size() + name.size() + 1 > kMostNameBytes) throw std::bad_alloc();
  names.append(name);
  names.push_back('\0');
}

// Reads the folder open on fd, chunk by chunk into buffer, calling take for
// every name but "." and "..", until a chunk comes empty or one ends at a
// position for which endsAt is true; end is set to the position past the
// last entry read. False, with error set, when it could not.
template <typename Take, typename EndsAt>
bool readFolder(int fd, std::vector<char>& buffer, int& error, std::int64_t& end, Take take,
                EndsAt endsAt) {
  buffer.resize(kChunkBytes);
  end = kEndUnknown;
  for (;;) {
    long got = getdents64(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      return false;
    }
    if (got == 0) return true;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      end = entry->d_off;
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") take(name);
    }
    if (endsAt(end)) return true;
  }
}

// The end test of a reading told where nothing is past a position (see
// readEntries).
auto endsAtOf(bool (*nothingPast)(void* context, std::int64_t position), void* context) {
  return
      [=](std::int64_t at) { return nothingPast && at != kEndUnknown && nothingPast(context, at); };
}

// True when name is the same name as component, whose key is in key, or,
// where key is empty, made there once it is needed (component is ASCII).
bool sameName(std::string_view name, std::string_view component, std::string& key) {
  if (key.empty()) {
    bool equal = name.size() == component.size();
    for (std::size_t i = 0; equal && i < name.size(); ++i)
      equal = upperDos(name[i]) == upperDos(component[i]);
    if (equal) return true;
    if (!hasHighBytes(name)) return false;
    dosKeyOf(component, key);
  }
  return readsAs(name, key);
}

void placeSlot(NameTable& slots, NameSlot slot) {
  const std::size_t mask = slots.size() - 1;
  std::size_t at = slot.hash & mask;
  while (slots[at].ref != 0) at = (at + 1) & mask;
  slots[at] = slot;
}

// The table's size for count slots: at most half full, with room for a few
// more.
std::size_t tableSize(std::size_t count) {
  std::size_t size = 8;
  while (size < 2 * count + 4) size *= 2;
  return size;
}

// How many names a run of names without gaps holds.
std::size_t countNames(std::string_view names) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) ++count;
  return count;
}

// Places the slots of the listing's names, one for each: its hash upper-cased
// for its slot and, into signature, its exact hash. False, the table then
// to be made anew, when a name has bytes 80h-FFh: such a name may take a
// second slot, for its reading as text.
bool placeAsciiNames(FolderListing& listing, std::uint64_t& signature) {
  const char* const start = listing.names.data();
  const char* const end = start + listing.names.size();
  std::uint64_t sum = 0;
  std::size_t used = 0;
  for (const char* at = start; at < end; ++at) {
    if (*at == '\0') continue;  // no name is empty
    const std::string_view name(at);
    bool high = false;
    const std::uint32_t hash = upperHash(name, high);
    if (high) return false;
    sum += exactHash(name);
    placeSlot(listing.slots, NameSlot{hash, static_cast<std::uint32_t>(at - start + 1)});
    ++used;
    at += name.size();
  }
  listing.usedSlots = used;
  signature = sum;
  return true;
}

// Makes the table anew for the listing's names, gone names dropped from it
// (and from names too when compact), sized for them with room for a few
// more: the old table is given back first. Sets signature, when asked for,
// to the sum of the names' exact hashes.
void rebuild(FolderListing& listing, bool compact, std::uint64_t* signature = nullptr) {
  if (compact && listing.goneBytes != 0) {
    ListingNames live;
    live.reserve(listing.names.size() - listing.goneBytes);
    forEachName(listing.names, [&](std::size_t, std::string_view name) { appendName(live, name); });
    listing.names.swap(live);
    listing.goneBytes = 0;
  }
  NameTable().swap(listing.slots);
  std::vector<std::uint32_t>().swap(listing.sorted);
  listing.sortedValid = false;
  // Names of ASCII alone, nearly every folder's, take one slot each and are
  // read once.
  std::uint64_t unused = 0;
  if (listing.goneBytes == 0) {
    listing.slots.assign(tableSize(countNames(listing.names)), NameSlot());
    if (placeAsciiNames(listing, signature ? *signature : unused)) return;
    NameTable().swap(listing.slots);
  }
  std::size_t count = 0;
  forEachName(listing.names,
              [&](std::size_t, std::string_view name) { count += hasHighBytes(name) ? 2 : 1; });
  listing.slots.assign(tableSize(count), NameSlot());
  listing.usedSlots = 0;
  std::uint64_t sum = 0;
  forEachName(listing.names, [&](std::size_t offset, std::string_view name) {
    std::uint32_t hashes[2];
    const int n = nameHashes(name, hashes);
    for (int i = 0; i < n; ++i)
      placeSlot(listing.slots, NameSlot{hashes[i], static_cast<std::uint32_t>(offset + 1)});
    listing.usedSlots += static_cast<std::size_t>(n);
    if (signature) sum += exactHash(name);
  });
  if (signature) *signature = sum;
}

// Makes names, just read, the listing's names, in place of the old ones.
void takeNewNames(FolderListing& listing, ListingNames& names, bool hadNames) {
  if (names.capacity() > names.size() + names.size() / 8) names.shrink_to_fit();
  listing.names.swap(names);
  ListingNames().swap(names);
  listing.goneBytes = 0;
  std::uint64_t signature = 0;
  rebuild(listing, false, &signature);
  if (!hadNames || signature != listing.signature) {
    ++listing.additions;
    ++listing.changes;
  }
  listing.signature = signature;
}

// The slot of the exact name under hash, or nullptr.
NameSlot* exactSlot(FolderListing& listing, std::string_view name, std::uint32_t hash) {
  if (listing.slots.empty()) return nullptr;
  const std::size_t mask = listing.slots.size() - 1;
  for (std::size_t at = hash & mask; listing.slots[at].ref != 0; at = (at + 1) & mask) {
    NameSlot& slot = listing.slots[at];
    if (slot.hash == hash && slot.ref != kGoneSlot && nameAt(listing, slot.ref - 1) == name)
      return &slot;
  }
  return nullptr;
}

// Marks the slots under hash that lead to ref gone.
void removeSlots(FolderListing& listing, std::uint32_t hash, std::uint32_t ref) {
  const std::size_t mask = listing.slots.size() - 1;
  for (std::size_t at = hash & mask; listing.slots[at].ref != 0; at = (at + 1) & mask)
    if (listing.slots[at].ref == ref) listing.slots[at].ref = kGoneSlot;
}

}  // namespace

void* takeListingMemory(std::size_t bytes) {
  if (bytes < kMappedBytes) return ::operator new(bytes);
  // As operator new does: when the system has no memory, the new-handler
  // may give some back (platform/memory_reserve.h) before it is tried again.
  for (;;) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void giveListingMemory(void* block, std::size_t bytes) {
  if (bytes < kMappedBytes)
    ::operator delete(block);
  else
    munmap(block, bytes);
}

bool readEntries(int fd, std::vector<char>& entries, int& error) {
  std::int64_t end = kEndUnknown;
  return readEntries(fd, entries, error, end, nullptr, nullptr);
}

bool readEntries(int fd, std::vector<char>& entries, int& error, std::int64_t& end,
                 bool (*nothingPast)(void* context, std::int64_t position), void* context) {
  entries.clear();
  std::vector<char> buffer;
  const auto take = [&entries](std::string_view name) {
    if (entries.size() + name.size() + 1 > kMostNameBytes) throw std::bad_alloc();
    entries.insert(entries.end(), name.begin(), name.end());
    entries.push_back('\0');
  };
  const bool read = readFolder(fd, buffer, error, end, take, endsAtOf(nothingPast, context));
  if (!read) {
    std::vector<char>().swap(entries);
    return false;
  }
  entries.shrink_to_fit();
  return true;
}

void takeNames(FolderListing& listing, const std::vector<char>& entries, bool hadNames) {
  ListingNames names(entries.data(), entries.size());
  takeNewNames(listing, names, hadNames);
}

bool readNames(FolderListing& listing, int fd, bool hadNames, int& error) {
  std::int64_t end = kEndUnknown;
  return readNames(listing, fd, hadNames, error, end, nullptr, nullptr);
}

bool readNames(FolderListing& listing, int fd, bool hadNames, int& error, std::int64_t& end,
               bool (*nothingPast)(void* context, std::int64_t position), void* context) {
  // Read again, a folder has about the names it had: room for them and a
  // few more, so that they need not grow by doubling.
  ListingNames names;
  const std::size_t had = listing.names.size() - listing.goneBytes;
  names.reserve(had + had / 16);
  if (!readFolder(
          fd, scratch().entryBuffer, error, end,
          [&names](std::string_view name) { appendName(names, name); },
          endsAtOf(nothingPast, context)))
    return false;
  takeNewNames(listing, names, hadNames);
  return true;
}

void clearNames(FolderListing& listing) {
  ListingNames().swap(listing.names);
  NameTable().swap(listing.slots);
  listing.usedSlots = 0;
  listing.goneBytes = 0;
  std::vector<std::uint32_t>().swap(listing.sorted);
  listing.sortedValid = false;
}

std::size_t bytesOf(const FolderListing& listing) {
  return listing.names.capacity() + listing.slots.capacity() * sizeof(NameSlot) +
         listing.sorted.capacity() * sizeof(std::uint32_t);
}

void addName(FolderListing& listing, std::string_view name) {
  bool high = false;
  if (exactSlot(listing, name, upperHash(name, high))) {
    // Renamed over a name it had: the name is another file now.
    ++listing.changes;
    return;
  }
  if (listing.slots.empty() || 2 * (listing.usedSlots + 2) > listing.slots.size())
    rebuild(listing, true);
  const auto ref = static_cast<std::uint32_t>(listing.names.size() + 1);
  appendName(listing.names, name);
  std::uint32_t hashes[2];
  const int n = nameHashes(name, hashes);
  for (int i = 0; i < n; ++i) placeSlot(listing.slots, NameSlot{hashes[i], ref});
  listing.usedSlots += static_cast<std::size_t>(n);
  ++listing.additions;
  ++listing.changes;
  listing.signature += exactHash(name);
  std::vector<std::uint32_t>().swap(listing.sorted);
  listing.sortedValid = false;
}

void removeName(FolderListing& listing, std::string_view name) {
  bool high = false;
  NameSlot* slot = exactSlot(listing, name, upperHash(name, high));
  if (!slot) return;
  const std::uint32_t ref = slot->ref;
  std::uint32_t hashes[2];
  const int n = nameHashes(name, hashes);
  for (int i = 0; i < n; ++i) removeSlots(listing, hashes[i], ref);
  ++listing.changes;
  listing.signature -= exactHash(name);
  std::fill_n(listing.names.begin() + (ref - 1), name.size(), '\0');
  listing.goneBytes += name.size() + 1;
  std::vector<std::uint32_t>().swap(listing.sorted);
  listing.sortedValid = false;
  if (2 * listing.goneBytes > listing.names.size()) {
    rebuild(listing, true);
    listing.names.shrink_to_fit();
  }
}

namespace {

// The probe of the table for a component whose hash and key (see
// prepareLookup) are made.
std::string_view findListed(const FolderListing& listing, std::string_view component,
                            std::uint32_t hash, bool spelled, std::string& key) {
  const std::size_t mask = listing.slots.size() - 1;
  std::string_view first;
  for (std::size_t at = hash & mask; listing.slots[at].ref != 0; at = (at + 1) & mask) {
    const NameSlot& slot = listing.slots[at];
    if (slot.hash != hash || slot.ref == kGoneSlot) continue;
    std::string_view name = nameAt(listing, slot.ref - 1);
    if (name == component) return name;
    if (!spelled || !sameName(name, component, key)) continue;
    if (first.empty() || name < first) first = name;
  }
  return first;
}

// The hash a component is looked up under, its key made into key where it
// is not ASCII. An ASCII component, the usual one, is looked up by its bytes
// upper-cased, its key made only when a name that may read as it as text
// turns up; any other by its text reading. One that spells no DOS text
// (spelled false) is only ever its exact self, under the hash of its bytes.
std::uint32_t lookupHash(std::string_view component, std::string& key, bool& ascii, bool& spelled) {
  bool high = false;
  std::uint32_t hash = upperHash(component, high);
  key.clear();
  ascii = !high;
  spelled = !high || dosKeyOf(component, key);
  if (high && spelled) hash = keyHash(key);
  return hash;
}

}  // namespace

void prepareLookup(NameLookup& lookup, std::string_view component) {
  lookup.component.assign(component);
  lookup.hash = lookupHash(component, lookup.key, lookup.ascii, lookup.spelled);
}

std::string_view listedEntry(const FolderListing& listing, NameLookup& lookup) {
  if (listing.slots.empty()) return {};
  if (lookup.ascii) lookup.key.clear();
  return findListed(listing, lookup.component, lookup.hash, lookup.spelled, lookup.key);
}

std::string_view listedEntry(const FolderListing& listing, std::string_view component) {
  if (listing.slots.empty()) return {};
  std::string& key = scratch().key;
  bool ascii = true;
  bool spelled = true;
  const std::uint32_t hash = lookupHash(component, key, ascii, spelled);
  return findListed(listing, component, hash, spelled, key);
}

const std::vector<std::uint32_t>& sortedNames(FolderListing& listing) {
  if (!listing.sortedValid) {
    std::size_t count = 0;
    forEachName(listing.names, [&count](std::size_t, std::string_view) { ++count; });
    std::vector<std::uint32_t> sorted;
    sorted.reserve(count);
    forEachName(listing.names, [&sorted](std::size_t offset, std::string_view) {
      sorted.push_back(static_cast<std::uint32_t>(offset));
    });
    std::sort(sorted.begin(), sorted.end(), [&listing](std::uint32_t a, std::uint32_t b) {
      return nameAt(listing, a) < nameAt(listing, b);
    });
    listing.sorted.swap(sorted);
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
  std::vector<char>().swap(s.entryBuffer);
  std::string().swap(s.key);
  std::string().swap(s.bytesKey);
  std::string().swap(s.textKey);
}
