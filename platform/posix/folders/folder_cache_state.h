// What the folder cache keeps: the record of each host folder it reached,
// the tables that find them, the kernel's watches and the table of mounts,
// what the path resolver remembers of paths, and how the probe times itself.
// The cache's own files (folder_*.cc, path_resolver.cc, file_probe.cc in
// this folder) use these records; everything else asks through
// folder_cache.h. Each piece of bookkeeping a record takes part in (its
// descriptor, its listing's memory, its watch, its entry in the tables) is
// kept by one function here.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/posix/folders/folder_listing.h"
#include "platform/posix/folders/folder_watch.h"
#include "platform/posix/folders/mount_changes.h"

// How a folder's listing is kept current.
enum class Trust {
  kWatched,    // the kernel reports every change (folder_watch.h)
  kUnwatched,  // watched once come back to (folder_trust.h); until then its times tell
  kTimed,      // the folder's change times tell
  kUntimed,    // nothing tells: a miss reads the folder again
};

// One host folder reached: its open descriptor, its identity on the disk,
// its listing (folder_listing.h) and how far that listing may be trusted to
// prove a name absent (folder_freshness.h).
struct Folder {
  Folder* parent = nullptr;  // nullptr for the root
  std::string name;          // its entry in parent, host bytes
  std::vector<Folder*> children;
  bool alive = true;
  int fd = -1;             // open descriptor, -1 while evicted or not yet opened
  bool fdAtStart = false;  // fd was opened here and has not been read from
  bool listable = true;    // opened for reading; else O_PATH, lookups by exact name only
  int listError = 0;       // why it could not be listed
  dev_t device = 0;
  ino_t inode = 0;
  bool identified = false;  // device and inode known
  Trust trust = Trust::kUntimed;
  bool watchedToRoot = false;       // it and every folder above it but the root are watched
  bool standingTimes = false;       // on a filesystem whose folder times stand still (FAT)
  bool entryFollowed = false;       // its entry in parent is a link (or may be one), followed
  std::uint32_t unwatchedUses = 0;  // records looked up in it while kept unwatched
  int watch = -1;                   // its watch's descriptor, -1 when not watched
  std::uint64_t nameReports = 0;    // changes of its names, or of itself, its watch reported
  std::uint64_t lastUse = 0;
  bool busy = false;  // its descriptor is in use for opening a child: not to be evicted
  int holds = 0;      // probes on other threads using its descriptor (see holdFolder)
  // When the disk last confirmed that the folder's path leads to it (see
  // folder_place.h): the probe it was confirmed in, and the cache's epoch
  // (mounts and stops seen) then; 0 for never.
  std::uint64_t placeProbe = 0;
  std::uint64_t placeEpoch = 0;
  bool placesFromHere = false;   // the lookups of the places below start here (the drive map)
  std::int8_t underParent = -1;  // whether its ".." is its parent: 1 yes, 0 no, -1 not asked yet
  // Whether its watch reports changes to its files yet (look_ahead_probe.h's
  // FileReports): the one field the look-ahead's threads touch, widening
  // the watch before their first stat in the folder.
  std::atomic<int> fileReports{0};

  bool listed = false;  // listing holds the folder's names
  bool stale = true;    // the listing must be read again before it proves a miss
  timespec modified{};  // the folder's times when it was listed
  timespec changed{};
  bool racy = false;              // listed within the timestamp granularity of its last change
  std::int64_t listedAtMs = 0;    // when the listing was last read or found current (monotonic)
  std::uint64_t listedProbe = 0;  // the probe that last read the listing from the disk
  FolderListing listing;
  std::int64_t listingEnd = kEndUnknown;  // where its entries ended when last read
  std::size_t listingBytes = 0;  // what listing took when last counted (see the cache's budget)
  // Its listing, when last read, took more than the whole budget: while it
  // has none, a name is looked up by its exact spelling first, and the
  // folder read only when that is not there.
  bool tooBig = false;
};

// A folder part of a path as last resolved (path_resolver.cc): the folder it
// names, or the folder whose listing lacked one of its components.
struct ResolvedFolder {
  Folder* folder = nullptr;
  Folder* missingIn = nullptr;
  std::uint64_t missingInAdditions = 0;  // missingIn's additions when it lacked the component
  std::uint64_t epoch = 0;               // the folder cache's epoch when resolved
};

// What the path resolver remembers of the paths it resolved.
struct ResolvedPaths {
  std::string driveMapFolder = ".";
  Folder* driveMap = nullptr;  // dosdevices/ beside the program, once found
  std::string currentFolder;   // read once, until the folders are forgotten
  // Keyed by 'D' or 'H' (how the text is taken) and the folder part's text.
  std::unordered_map<std::string, ResolvedFolder> resolved;
  std::string key;  // scratch, reused so the hot path does not allocate
  std::string lastKey;
  ResolvedFolder* last = nullptr;  // the entry the last lookup used
  // Grows whenever a folder part once resolved may name another folder than
  // it did (an entry dropped or made anew, everything forgotten): what was
  // taken from the table before is to be taken from it again.
  std::uint64_t generation = 0;
};

// How the probe times itself (file_probe.cc).
struct ProbeTiming {
  bool on = false;
  // One bit for each of the latest timed probes, newest lowest: set when it
  // was slow.
  std::uint32_t slowProbes = 0;
  unsigned untimed = 0;  // probes made untimed, one in eight of them timed
};

// A search folder as the searches met it (search_misses.h): its DOS text and
// the folder the resolver gave for it, while the resolver's generation and
// the cache's epoch are those it was given in.
struct SearchFolder {
  std::string text;
  Folder* folder = nullptr;
  std::uint64_t generation = 0;
  std::uint64_t epoch = 0;
};

// What a search for a moved file under way keeps (search_scope.h).
struct SearchScope {
  bool on = false;
  bool failed = false;           // something changed during it: it is to be made again
  std::uint64_t epoch = 0;       // the cache's epoch at its start
  std::uint32_t stops = 0;       // the stops counted at its start
  std::vector<Folder*> anchors;  // folders whose places it took on trust, to confirm at its end
  std::vector<SearchFolder>
      folders;      // the search folders, in their order, kept from search to search
  NameLookup name;  // the name passed over with (search_misses.h)
};

struct FolderCache;

// The folders other threads read for the record's turn under way, and how
// the cache takes them in (see setListingsAsked).
struct ListingsAsked {
  bool (*take)(void* context, FolderCache& cache, Folder& folder) = nullptr;
  void* context = nullptr;
};

struct FolderCache {
  explicit FolderCache(const std::string& driveMapFolder);
  ~FolderCache();
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // Every folder record; one is freed only when the records are trimmed
  // (folder_trim.h), dead ones included.
  std::vector<std::unique_ptr<Folder>> folders;
  Folder* root = nullptr;
  // Live folders by parent and entry name (see entryKey).
  std::unordered_map<std::string, Folder*> byEntry;
  std::size_t openFolders = 0;     // descriptors open
  std::size_t heldFolders = 0;     // folders with holds (see holdFolder)
  std::size_t maxOpenFolders = 0;  // 0 until worked out from the descriptor limit
  std::uint64_t useClock = 0;      // ticks on every use, for lastUse
  std::uint64_t listingsRead = 0;
  std::size_t listingBytes = 0;  // memory of all listings kept
  // The listings but the largest are kept within this much memory (see
  // folder_reading.h); tests set a smaller one.
  std::size_t listingBudget = 8u << 20;
  // The largest listing kept, or less (0 when not known): what the budget
  // leaves out of its count.
  std::size_t largestListing = 0;
  // The probe under way (see beginProbe): its number, and the cache's epoch
  // then, which grows with every stop of the program and every change of
  // the mounts seen (stops counts the stops).
  std::uint64_t probe = 1;
  std::uint64_t epoch = 1;
  std::uint32_t stops = 0;
  std::uint64_t mounts = 0;                       // changes of the mounts seen (mount_changes.h)
  std::uint32_t probesSinceMountLook = 1u << 30;  // the first probe looks
  // A time no later than now (see stampMs), and the probe it was read in.
  std::int64_t stampMs = 0;
  std::uint64_t stampProbe = 0;
  std::string key;  // scratch
  FolderWatches watches;
  MountTable mountTable;
  ResolvedPaths paths;
  ProbeTiming timing;
  SearchScope search;   // the search under way, if any
  ListingsAsked asked;  // folders other threads read for the turn under way (folder_reading.h)
};

// The key of a folder's entry in byEntry: the parent's address and the name.
void entryKey(std::string& key, const Folder* parent, std::string_view name);

// Closes the folder's descriptor, when it has one, and counts it closed.
void closeDescriptor(FolderCache& cache, Folder& folder);

// Gives back the memory of the folder's listing and takes it off the
// listings' budget: the listing is to be read again before it is used.
void dropListing(FolderCache& cache, Folder& folder);

// Ends the folder's part in its watch, when it has one.
void endWatch(FolderCache& cache, Folder& folder);

// Takes the folder out of the table of live folders by entry, when it is
// the folder there.
void forgetEntry(FolderCache& cache, Folder& folder);
