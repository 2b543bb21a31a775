// The look-ahead's part on POSIX systems (see platform/look_ahead_system.h),
// shared by its two files: what an offer holds and the folders read ahead,
// offered, taken in and judged on the walk's thread (look_ahead.cc), and the
// stat and the folder reading the threads make (look_ahead_probe.cc). Not
// for use outside the look-ahead.
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/look_ahead_ring.h"
#include "platform/posix/folders/folder_cache.h"
#include "platform/posix/folders/folder_freshness.h"
#include "platform/posix/folders/folder_place.h"
#include "platform/posix/folders/folder_reading.h"

namespace look_ahead {

// How far a watched folder's watch reports changes to its files
// (folderFileReports). Widening a watch costs the kernel a look at every
// name of the folder it holds, so a thread does it, once per folder, before
// a stat there when no other probe waits; meanwhile an answer there holds
// only while it is young, as where no watch reports.
enum FileReports : int {
  kFilesUnreported,  // names only
  kFilesWidening,    // a thread is widening the watch
  kFilesReported,    // the watch reports changes to the files too
  kFilesUnwatched,   // the watch could not be widened
};

// What one offer holds on this system. The walk's thread fills it; a thread
// only reads fd, entry, fileReports, queue, watch and place and writes
// filesReported and placed, between taking the offer and giving it back
// (see Job).
struct Probe {
  Folder* folder = nullptr;   // held for the probe; nullptr when none was made early
  bool unwatched = false;     // the folder was kept unwatched: the answer is looked at again
  std::uint64_t changes = 0;  // the folder's changes when offered
  std::uint64_t epoch = 0;    // the folder cache's epoch when offered (see beginProbe)
  std::int64_t sinceMs = 0;   // the answer knows nothing older: the entry's listing or the offer
  int fd = -1;
  std::string entry;
  // The folder's widening of its watch, while it is still to come (see
  // FileReports); with queue and watch, the watch's queue and descriptor.
  std::atomic<int>* fileReports = nullptr;
  int queue = -1;
  int watch = -1;
  bool filesReported = false;  // the folder's watch reported changes to its files before the stat
  // Where the folder's place is to be asked of the disk, the thread asks it
  // once the file is found (place.from set: the folder it starts from is
  // held), so that the walk need not in the record's turn: the answer, file
  // and place, is then as old as the thread's lookups.
  PlaceLookup place;
  bool placed = false;  // the thread found the folder at its place after the file in it
  // Held where the folder's listing had no entry for the record's name and a
  // miss there reads the folder again: the record's turn asks for it at once
  // (look_ahead_turn.h).
  Folder* missIn = nullptr;
};

enum ReadAheadState : int {
  kIdle,     // no folder being read
  kWanted,   // a folder to read, waiting for a thread
  kReading,  // a thread reads it
  kRead,     // read, waiting to be taken in by the walk
};

// The entries of a folder read by a thread before the walk needs them, for
// folders on slow storage whose listing the walk would otherwise wait for
// (see takeListingReadAhead): a folder open already, or one not opened yet,
// named by its entry in its parent (the thread then opens it, so the system
// has looked its name up too when the walk opens it). Folders come one after
// another in a filebase, so a few are read at once. On a local disk a new
// small folder below a watched one is read so too (local): opened without
// following a link, its times taken before its entries are read, so that
// the walk keeps it unwatched as if it had read it itself (folder_trust.h).
// On a cold disk a thread opens and reads a folder without keeping its
// entries (kept false) where no place that keeps them is free, or where
// the walk lists the folder itself: the walk's own reading then finds them
// in the system's caches. Those keep nothing but a descriptor, so many more
// are read at once.
struct ListingAhead {
  std::atomic<int> state{kIdle};
  Folder* folder = nullptr;  // held while it is read: the folder, or the parent of entry
  int fd = -1;               // folder's descriptor
  std::string entry;         // when set, the folder read is this entry of folder
  std::uint64_t ticket = 0;  // the first record that waits for it
  std::uint64_t epoch = 0;   // the folder cache's epoch when asked for
  std::int64_t askedAtMs = 0;
  bool local = false;             // a folder below a watched one, by entry (see above)
  std::uint64_t nameReports = 0;  // folder's name changes reported when asked for (local)
  std::vector<char> entries;
  bool kept = true;      // the entries are kept for the walk
  bool warmed = false;   // a cold disk: the first names are stat'ed too (see readTheStart)
  std::int64_t end = 0;  // where they ended (folder_listing.h)
  bool read = false;     // the entries came whole (or, not kept, were read as far as wanted)
  // The folder read, when opened by entry: the thread's descriptor of it,
  // kept for the walk, and which folder it is.
  OpenedAhead opened;
  TimesAhead times;           // local and kept: its times before the entries were read
  std::int64_t waitedNs = 0;  // local: how long the reading waited rather than computed
  // Local and kept, with more names than a folder kept unwatched: the watch
  // the thread began once it had read them, in the queue of watches (the
  // cache's when asked for), for the walk to take (takeWatchAhead); or -1.
  WatchesAhead watches;
  int watch = -1;
};

// At most this many folders are read ahead at once, and of those at most
// kKeptAhead keep their entries (each as large as its folder is).
constexpr std::size_t kListingsAhead = 32;
constexpr std::size_t kKeptAhead = 8;

// At most this many threads are started for folders read on a local disk.
constexpr unsigned kLocalReaders = 3;
// At most this many folders are read at once for a record's turn
// (look_ahead_turn.h).
constexpr std::size_t kListingsAsked = 16;

// A descriptor of a folder a thread opened and keeps: which folder it is,
// and whether the listing's next reading may take it (else it is closed
// first).
struct DescriptorKept {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool reuse = false;
};

// One folder the record's turn asked the threads to read (look_ahead_turn.h):
// its entries from the start on a descriptor of their own, and, where the
// folder's entries ended when last read, a look past that end on another,
// at the same time. Each of the two goes through ReadAheadState; the walk
// fills the rest before either is wanted, a thread writes what it read
// before marking it read.
struct TurnListing {
  std::atomic<int> state{kIdle};     // the entries' reading
  std::atomic<int> endState{kIdle};  // the look past the end (kIdle: none)
  Folder* folder = nullptr;          // held while asked for
  int fd = -1;                       // folder's descriptor
  std::uint64_t ticket = 0;          // the record whose turn asked for it
  std::uint64_t epoch = 0;           // the folder cache's epoch when asked for
  std::int64_t askedAtMs = 0;
  std::int64_t lastEnd = 0;  // where the entries ended when last read
  // The entries are the walk's to read (it needs them first); looked at by
  // the threads before they take a listing.
  std::atomic<bool> walkReads{false};
  std::vector<char> entries;
  std::int64_t end = 0;      // where they end now
  bool read = false;         // the entries came whole
  bool nothingPast = false;  // the look found no entry past lastEnd
  dev_t device = 0;          // the folder read
  ino_t inode = 0;
  // The descriptors the entries and the look past the end were read on, kept
  // open for the next turn that asks for the same folder (a round trip less
  // on a network file system), and which folder each is of; reused where
  // the walk says so as it asks (the folder is still that one).
  DescriptorKept ownKept;
  DescriptorKept endKept;
};

// What the record's turn under way asked the threads to read
// (look_ahead_turn.h): the folders its probes will read again, in the order
// they will, held until asked for, the next of them to ask for, and the
// listings asked for (those of earlier turns given up as the next turn
// begins).
struct TurnAsks {
  std::uint64_t ticket = 0;  // the record whose turn it is
  std::vector<Folder*> folders;
  std::size_t next = 0;
  std::vector<Folder*> met;  // the search folders met, as last looked at
  std::array<TurnListing, kListingsAsked> listings;
  std::size_t busy = 0;  // listings not idle
  // Set with the first listing asked for: until then (on storage that
  // reports its changes, always) the threads need not look at them.
  std::atomic<bool> used{false};
};

inline std::int64_t clockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What the calling thread has had so far: processor time (ns) and the times
// it gave up its processor to wait (the disk, say).
struct ThreadUsage {
  std::int64_t cpuNs = 0;
  long waits = 0;
};
inline ThreadUsage threadUsage() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto ns = [](const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000;
  };
  return {ns(usage.ru_utime) + ns(usage.ru_stime), usage.ru_nvcsw};
}

// A stretch of one thread's work, from its start: how long of it the thread
// waited rather than computed. A thread that never gave up its processor
// did not wait, however long the stretch took: one taken off its processor
// for a while (a busy machine) only looks as if it waited.
struct Stretch {
  std::int64_t wall = clockNs(CLOCK_MONOTONIC);
  ThreadUsage used = threadUsage();
  std::int64_t waitedNs() const {
    const std::int64_t elapsed = clockNs(CLOCK_MONOTONIC) - wall;
    const ThreadUsage now = threadUsage();
    return now.waits == used.waits ? 0 : elapsed - (now.cpuNs - used.cpuNs);
  }
};

// The look-ahead's part on this system, from its start to its end.
struct System {
  FolderCache* cache = nullptr;  // the walk's disk's folders (see makeSystem)
  std::array<ListingAhead, kListingsAhead> listings;
  // Bit i set: listings[i] is not idle. The walk's own: only the walk marks
  // one wanted or takes one in, so the walk looks at those out alone.
  std::uint32_t listingsOut = 0;
  static_assert(kListingsAhead <= 32);
  // No fewer than the listings wanted and not taken by a thread yet: raised
  // before one is marked wanted, lowered once one is taken.
  std::atomic<unsigned> listingsWanted{0};
  TurnAsks turn;
  std::string lastPrepared;  // the folder part of the path last prepared (prepareFolder)
  // The disk keeps the first openings of folders on a local disk waiting
  // (see noteNewFolder): from then on they are read ahead by the threads.
  std::uint32_t slowFolders = 0;  // one bit for each of the latest timed: it waited
  std::uint32_t newFolders = 0;   // new folders read, noted or not
  bool coldFolders = false;
  std::unique_ptr<Probe[]> probes;  // what each offer of the ring holds, by its place in the ring
  std::vector<pthread_t> threads;   // room for the most there may be is kept from the start
};

// Reads the entries of a listing taken to read (kReading) and marks it read.
void readListingAhead(ListingAhead& listing);

// For the threads: whether what a record's turn asked for waits for one,
// and doing a piece of it (false when none waits; look_ahead_turn.cc).
bool turnAskWaiting(const System& system);
bool readTurnAsk(System& system);

}  // namespace look_ahead
