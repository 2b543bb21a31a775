#include "platform/posix/look_ahead_turn.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "platform/look_ahead_ring.h"
#include "platform/look_ahead_system.h"
#include "platform/posix/folders/folder_cache.h"
#include "platform/posix/folders/folder_listing.h"
#include "platform/posix/folders/folder_reading.h"
#include "platform/posix/folders/search_misses.h"
#include "platform/posix/look_ahead_probe.h"

namespace look_ahead {

namespace {

// The ticket of a listing no turn is to take any more.
constexpr std::uint64_t kNoTurn = std::numeric_limits<std::uint64_t>::max();

// Takes back what no thread has taken of the listing yet; when no thread is
// at it any more, gives it back (its folder released, the listing idle):
// true then.
bool giveBack(System& system, TurnListing& listing) {
  int state = listing.state.load(std::memory_order_acquire);
  if (state == kWanted) listing.state.compare_exchange_strong(state, kRead);
  int end = listing.endState.load(std::memory_order_acquire);
  if (end == kWanted) listing.endState.compare_exchange_strong(end, kRead);
  if (listing.state.load(std::memory_order_acquire) != kRead) return false;
  end = listing.endState.load(std::memory_order_acquire);
  if (end != kIdle && end != kRead) return false;
  releaseFolder(*system.cache, *listing.folder);
  listing.folder = nullptr;
  listing.state.store(kIdle, std::memory_order_relaxed);
  listing.endState.store(kIdle, std::memory_order_relaxed);
  --system.turn.busy;
  return true;
}

// Gives up every folder the turn has not asked for yet, and every listing
// asked for (one a thread is at is given back once it is done).
void giveUpTurn(System& system) {
  TurnAsks& turn = system.turn;
  for (; turn.next < turn.folders.size(); ++turn.next)
    releaseFolder(*system.cache, *turn.folders[turn.next]);
  turn.folders.clear();
  turn.next = 0;
  for (TurnListing& listing : turn.listings)
    if (listing.state.load(std::memory_order_acquire) != kIdle) {
      listing.ticket = kNoTurn;
      giveBack(system, listing);
    }
}

// Has a thread take up a piece of work just asked for.
void callThread(Ahead& a) {
  if (a.sleepers.load(std::memory_order_seq_cst) != 0)
    wakeThread(a);
  else if (a.threadCount.load(std::memory_order_acquire) < a.maxThreads)
    addThread(a);
}

// Whether the descriptor kept is one of folder (the very folder it stands
// for now): then reading it is reading the folder.
bool keptOf(const DescriptorKept& kept, const Folder& folder) {
  return kept.fd >= 0 && folderIs(folder, kept.device, kept.inode);
}

// An idle listing for folder: one whose descriptors kept are of it, or else
// one that keeps none, or else any; nullptr when none is idle.
TurnListing* idleListingFor(TurnAsks& turn, const Folder& folder) {
  TurnListing* found = nullptr;
  int best = -1;
  for (TurnListing& listing : turn.listings) {
    if (listing.state.load(std::memory_order_acquire) != kIdle) continue;
    const int fit = keptOf(listing.ownKept, folder) || keptOf(listing.endKept, folder) ? 2
                    : listing.ownKept.fd < 0 && listing.endKept.fd < 0                 ? 1
                                                                                       : 0;
    if (fit > best) {
      found = &listing;
      best = fit;
    }
  }
  return found;
}

// Asks the threads for the turn's folders not asked for yet, as far as
// listings are free. The turn's hold on each folder goes to its listing.
void askMore(Ahead& a, System& system) {
  TurnAsks& turn = system.turn;
  FolderCache& cache = *system.cache;
  while (turn.next < turn.folders.size()) {
    Folder& folder = *turn.folders[turn.next];
    TurnListing* idle = idleListingFor(turn, folder);
    if (!idle) return;
    TurnListing& listing = *idle;
    ++turn.next;
    listing.ownKept.reuse = keptOf(listing.ownKept, folder);
    listing.endKept.reuse = keptOf(listing.endKept, folder);
    listing.folder = &folder;
    listing.fd = folderDescriptor(folder);
    listing.ticket = turn.ticket;
    listing.epoch = cacheEpoch(cache);
    listing.askedAtMs = stampMs(cache);
    listing.lastEnd = folderListingEnd(folder);
    // The record's own folder is the one its probe reads first, at once.
    listing.walkReads.store(turn.next == 1, std::memory_order_relaxed);
    listing.read = false;
    listing.nothingPast = false;
    ++turn.busy;
    turn.used.store(true, std::memory_order_relaxed);
    if (listing.lastEnd != kEndUnknown) {
      listing.endState.store(kWanted, std::memory_order_release);
      callThread(a);
    }
    listing.state.store(kWanted, std::memory_order_release);
    if (turn.next != 1) callThread(a);
  }
}

// Adds folder to what the turn reads, once, held until it is asked for.
void addToTurn(System& system, Folder* folder) {
  TurnAsks& turn = system.turn;
  if (!folder || !folderReadForEachMiss(*folder) ||
      std::find(turn.folders.begin(), turn.folders.end(), folder) != turn.folders.end())
    return;
  turn.folders.push_back(folder);  // first: memory that runs out leaves no hold behind
  if (!holdFolder(*system.cache, *folder)) turn.folders.pop_back();
}

// Whether the entries read so far, which end at position, are all the
// folder has: where the folder's entries ended when last read, and the
// look past there on another descriptor found nothing. Where no thread has
// taken that look yet, it is not made: the entries are read on.
bool nothingPast(void* context, std::int64_t position) {
  TurnListing& listing = *static_cast<TurnListing*>(context);
  if (position != listing.lastEnd) return false;
  int state = listing.endState.load(std::memory_order_acquire);
  if (state == kWanted &&
      listing.endState.compare_exchange_strong(state, kRead, std::memory_order_acq_rel))
    return false;
  for (; state == kReading; state = listing.endState.load(std::memory_order_acquire))
    sleepWhile(listing.endState, kReading);
  return state == kRead && listing.nothingPast;
}

// Gives up a descriptor kept.
void dropKept(DescriptorKept& kept) {
  if (kept.fd >= 0) close(kept.fd);
  kept.fd = -1;
}

// A descriptor of the listing's folder of its own, at the folder's start:
// the one kept, where the walk said it may be taken, else one opened anew
// from the folder's own descriptor (and kept, with which folder it is). -1
// when none can be had.
int descriptorFor(const TurnListing& listing, DescriptorKept& kept) {
  if (kept.fd >= 0 && kept.reuse) return lseek(kept.fd, 0, SEEK_SET) == 0 ? kept.fd : -1;
  dropKept(kept);
  kept.fd = openat(listing.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct statx info {};
  if (kept.fd >= 0 && statx(kept.fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &info) != 0)
    dropKept(kept);
  kept.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  kept.inode = info.stx_ino;
  return kept.fd;
}

// Reads the folder's entries (kReading) on a descriptor of its own, and
// marks them read.
void readEntriesAsked(TurnListing& listing) {
  int error = 0;
  const int fd = descriptorFor(listing, listing.ownKept);
  try {
    listing.read =
        fd >= 0 && readEntries(fd, listing.entries, error, listing.end, nothingPast, &listing);
  } catch (const std::bad_alloc&) {
    // Entries that do not fit the memory left: the walk reads the folder
    // itself, as it can.
    std::vector<char>().swap(listing.entries);
    listing.read = false;
  }
  // One that failed is not read again.
  if (!listing.read) dropKept(listing.ownKept);
  listing.device = listing.ownKept.device;
  listing.inode = listing.ownKept.inode;
  // A look past the end that no thread has taken is not needed any more.
  int end = listing.endState.load(std::memory_order_acquire);
  if (end == kWanted) listing.endState.compare_exchange_strong(end, kRead);
  listing.state.store(kRead, std::memory_order_release);
  wakeSleepers(listing.state, true);
}

// Looks past where the folder's entries ended when last read (kReading),
// on a descriptor of its own, and marks it looked at.
void lookPastEnd(TurnListing& listing) {
  const int fd = descriptorFor(listing, listing.endKept);
  alignas(dirent64) char chunk[4096];
  long got = -1;
  if (fd >= 0 && lseek(fd, listing.lastEnd, SEEK_SET) == listing.lastEnd) {
    do {
      got = getdents64(fd, chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) dropKept(listing.endKept);
  listing.nothingPast = got == 0;
  listing.endState.store(kRead, std::memory_order_release);
  wakeSleepers(listing.endState, true);
}

// The walk's probe reads folder from the disk: the listing asked for it in
// this turn, when there is one, read whole, and nothing since that makes it
// old. One no thread has taken yet the walk reads itself, on its own
// descriptor, as ever but for the end, which a thread may look past
// meanwhile.
bool takeAsked(void* context, FolderCache& cache, Folder& folder) {
  Ahead& a = *static_cast<Ahead*>(context);
  System& system = *a.system;
  TurnAsks& turn = system.turn;
  if (turn.busy == 0) return false;
  for (TurnListing& listing : turn.listings) {
    int state = listing.state.load(std::memory_order_acquire);
    if (state == kIdle || listing.folder != &folder || listing.ticket != turn.ticket) continue;
    if (state == kWanted &&
        listing.state.compare_exchange_strong(state, kReading, std::memory_order_acq_rel)) {
      int error = 0;
      const bool read = readListingFromDisk(cache, folder, error, nothingPast, &listing);
      listing.state.store(kRead, std::memory_order_release);
      listing.ticket = kNoTurn;
      giveBack(system, listing);
      askMore(a, system);
      return read;
    }
    for (state = listing.state.load(std::memory_order_acquire); state == kReading;
         state = listing.state.load(std::memory_order_acquire))
      sleepWhile(listing.state, kReading);
    const bool taken =
        listing.read && listing.epoch == cacheEpoch(cache) &&
        folderIs(folder, listing.device, listing.inode) &&
        takeListingAsked(cache, folder, listing.entries, listing.askedAtMs, listing.end);
    listing.ticket = kNoTurn;
    giveBack(system, listing);
    askMore(a, system);
    return taken;
  }
  return false;
}

}  // namespace

void startTurnAsks(Ahead& a, System& system) { setListingsAsked(*system.cache, takeAsked, &a); }

void endTurnAsks(System& system) {
  setListingsAsked(*system.cache, nullptr, nullptr);
  giveUpTurn(system);
  for (TurnListing& listing : system.turn.listings) {
    dropKept(listing.ownKept);
    dropKept(listing.endKept);
  }
}

void beginTurn(System& system, std::uint64_t ticket) {
  if (system.turn.busy != 0 || !system.turn.folders.empty()) giveUpTurn(system);
  system.turn.ticket = ticket;
}

void askForTurn(Ahead& a, System& system, std::size_t slot) {
  if (a.threadCount.load(std::memory_order_acquire) == 0) return;
  const Probe& job = system.probes[slot];
  Folder* folder = job.folder ? job.folder : job.missIn;
  if (!folder || !folderReadForEachMiss(*folder)) return;
  // Its own folder, then the search folders in their order: the order in
  // which the record's probes read them.
  TurnAsks& turn = system.turn;
  addToTurn(system, folder);
  searchFoldersMet(*system.cache, turn.met);
  for (Folder* searched : turn.met) addToTurn(system, searched);
  askMore(a, system);
}

bool turnAskWaiting(const System& system) {
  if (!system.turn.used.load(std::memory_order_relaxed)) return false;
  for (const TurnListing& listing : system.turn.listings)
    if ((listing.state.load(std::memory_order_acquire) == kWanted &&
         !listing.walkReads.load(std::memory_order_relaxed)) ||
        listing.endState.load(std::memory_order_acquire) == kWanted)
      return true;
  return false;
}

bool readTurnAsk(System& system) {
  if (!system.turn.used.load(std::memory_order_relaxed)) return false;
  for (TurnListing& listing : system.turn.listings) {
    int wanted = kWanted;
    if (listing.state.load(std::memory_order_acquire) == kWanted &&
        !listing.walkReads.load(std::memory_order_relaxed) &&
        listing.state.compare_exchange_strong(wanted, kReading, std::memory_order_acq_rel)) {
      readEntriesAsked(listing);
      return true;
    }
    wanted = kWanted;
    if (listing.endState.load(std::memory_order_acquire) == kWanted &&
        listing.endState.compare_exchange_strong(wanted, kReading, std::memory_order_acq_rel)) {
      lookPastEnd(listing);
      return true;
    }
  }
  return false;
}

}  // namespace look_ahead
