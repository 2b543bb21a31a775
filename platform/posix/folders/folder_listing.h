// The names of one host folder as the folder cache holds them: a table for
// lookups by name as DOS compares names (dos_name.h), the names in byte
// order on demand, and a count of additions and a signature by which a new
// reading of the folder is told from the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Memory for a listing's names and table: blocks of 64 KiB and more come
// straight from the system and go back to it when freed, so that a listing
// dropped, or read anew as it grows, leaves no copy of itself behind in the
// heap.
void* takeListingMemory(std::size_t bytes);
void giveListingMemory(void* block, std::size_t bytes);

template <typename T>
struct ListingMemory {
  using value_type = T;
  ListingMemory() = default;
  template <typename U>
  ListingMemory(const ListingMemory<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(takeListingMemory(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) { giveListingMemory(block, n * sizeof(T)); }
  friend bool operator==(const ListingMemory&, const ListingMemory&) { return true; }
};

using ListingNames = std::basic_string<char, std::char_traits<char>, ListingMemory<char>>;

// A slot of a listing's name table, 8 bytes: the hash of one of a name's
// DOS readings, upper-cased, and where the name is.
struct NameSlot {
  std::uint32_t hash = 0;
  std::uint32_t ref = 0;  // 1 + the name's offset in names; 0 when free, kGoneSlot once removed
};

using NameTable = std::vector<NameSlot, ListingMemory<NameSlot>>;

// The ref of a slot whose name is gone: it stays for the probe chain until
// the table is made anew.
constexpr std::uint32_t kGoneSlot = 0xffffffffu;

struct FolderListing {
  // Every name followed by a NUL, in the order the folder gave them, and a
  // hash table of them by their upper-cased DOS readings (open addressing, a
  // power of two in size, at most half full, sized once from the names
  // read): a slot for the name read as its bytes, and a second one for it
  // read as text where that differs. Names that differ only in case take
  // slots of their own. A removed name's bytes are zeroed (goneBytes counts
  // them with their NULs) until the listing is compacted, as soon as they
  // are half of names.
  ListingNames names;
  NameTable slots;
  std::size_t usedSlots = 0;  // slots taken, by live names and gone ones
  std::size_t goneBytes = 0;
  std::vector<std::uint32_t> sorted;  // offsets of the live names in byte order, on demand
  bool sortedValid = false;
  std::uint64_t additions = 0;  // names gained, by reading or by change reports
  std::uint64_t signature = 0;  // sum of the names' hashes, to tell a new listing from the old
  std::uint64_t changes = 0;    // names gained, lost or renamed over, files changed
};

// Reads every name of the folder open for reading on fd, from where fd stands
// (the caller seeks it to the start), "." and ".." left out, and makes them
// the listing's names. additions grows by one when hadNames is false or the
// names differ from those before. False, with error set to the errno, when
// the folder could not be read; the listing is then as it was.
bool readNames(FolderListing& listing, int fd, bool hadNames, int& error);

// Reads the names of the folder open for reading on fd, from where fd
// stands, "." and ".." left out, into entries, each followed by a NUL. Uses
// nothing shared: another thread may call it. False, with error set, when
// the folder could not be read.
bool readEntries(int fd, std::vector<char>& entries, int& error);

// Where a folder's entries end, as a reading of them found: the position
// (getdents64's d_off) past the last entry, or kEndUnknown.
constexpr std::int64_t kEndUnknown = -1;

// readNames, also telling in end where the names read ended, and ending
// early as readEntries does below.
bool readNames(FolderListing& listing, int fd, bool hadNames, int& error, std::int64_t& end,
               bool (*nothingPast)(void* context, std::int64_t position), void* context);

// readEntries, also telling in end where the entries read ended. Given
// nothingPast, the reading stops after a chunk of entries that ends at a
// position for which nothingPast(context, position) is true: one that
// another descriptor of the folder, read at the same time, found nothing
// past.
bool readEntries(int fd, std::vector<char>& entries, int& error, std::int64_t& end,
                 bool (*nothingPast)(void* context, std::int64_t position), void* context);

// Makes the names read by readEntries the listing's names, as readNames
// does.
void takeNames(FolderListing& listing, const std::vector<char>& entries, bool hadNames);

// Empties the table and gives its memory back; additions and signature stay
// as they are.
void clearNames(FolderListing& listing);

// The memory the listing's names and tables take now, in bytes (what change
// reports added and the sorted names included).
std::size_t bytesOf(const FolderListing& listing);

// Adds a name the folder gained, counting one addition; a name it has
// already (something was renamed over it) counts as a change only.
void addName(FolderListing& listing, std::string_view name);

// Takes away a name the folder lost (nothing when it is not there). Its
// bytes are given back once the names gone are half of the listing.
void removeName(FolderListing& listing, std::string_view name);

// Counts a change to a file the folder holds (written, resized, its
// attributes changed): its name stays, what it names does not.
void noteFileChanged(FolderListing& listing);

// The name component (host bytes: a DOS name's UTF-8 spelling) stands for:
// the exact name when it is there, otherwise the first in byte order that
// is the same name as DOS compares them (dos_name.h). Empty when there is
// none. Valid until the listing changes.
std::string_view listedEntry(const FolderListing& listing, std::string_view component);

// A name made ready to be looked up in many listings: its hash and its key
// as DOS compares names, worked out once.
struct NameLookup {
  std::string component;  // host bytes
  std::uint32_t hash = 0;
  bool spelled = true;  // it spells DOS text: other spellings of it may be its entry
  bool ascii = true;    // its key is made in each lookup only where needed, as listedEntry does
  std::string key;      // its key, when made (see listedEntry)
};
void prepareLookup(NameLookup& lookup, std::string_view component);

// listedEntry for a name made ready by prepareLookup.
std::string_view listedEntry(const FolderListing& listing, NameLookup& lookup);

// The offsets of the live names in byte order (see nameAt), made on demand;
// valid until the listing changes, which gives their memory back.
const std::vector<std::uint32_t>& sortedNames(FolderListing& listing);

// The name at an offset sortedNames gave.
std::string_view nameAt(const FolderListing& listing, std::uint32_t offset);

// Gives back the memory that reading keeps for the next listing.
void releaseListingScratch();
