// What the look-ahead's threads do on POSIX systems: widen a folder's watch,
// stat a file from its folder's descriptor, read a folder ahead; and how
// they are started.
#include "platform/posix/look_ahead_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <new>

#include "platform/look_ahead_system.h"
#include "platform/posix/folders/folder_listing.h"
#include "platform/posix/folders/folder_watch.h"
#include "platform/posix/quiet_thread.h"

namespace look_ahead {

namespace {

// A thread only stats files and reads folders into memory of the heap: a
// small stack is plenty, and under a limit on address space more threads
// fit.
constexpr std::size_t kThreadStack = 256 * 1024;

void* run(void* state) {
  serve(*static_cast<Ahead*>(state));
  return nullptr;
}

}  // namespace

// Has the folder's watch widened to its files' changes, unless another
// thread does so already or other probes are waiting (a later one in the
// folder may), and notes whether it was before the stat (see FileReports).
// Nothing waits for it: until then an answer there holds only while it is
// young.
void beforeProbe(System& system, std::size_t slot, bool othersWaiting) {
  Probe& job = system.probes[slot];
  if (!job.fileReports) return;
  std::atomic<int>& state = *job.fileReports;
  int seen = state.load(std::memory_order_acquire);
  if (seen == kFilesUnreported && !othersWaiting &&
      state.compare_exchange_strong(seen, kFilesWidening, std::memory_order_acq_rel)) {
    seen = watchFolderFiles(job.queue, job.fd, job.watch) ? kFilesReported : kFilesUnwatched;
    state.store(seen, std::memory_order_release);
  }
  job.filesReported = seen == kFilesReported;
}

void probe(System& system, std::size_t slot, Job& job) {
  Probe& made = system.probes[slot];
  struct stat info {};
  job.found = fstatat(made.fd, made.entry.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode) &&
              !made.entry.empty() && made.entry[0] != '.';
  job.size = job.found ? static_cast<std::uint64_t>(info.st_size) : 0;
  // In the record's turn the walk asks the place itself.
  made.placed = job.found && !job.inTurn && made.place.from && placeLookupLeadsThere(made.place);
}

bool otherWorkWaiting(const System& system) {
  if (turnAskWaiting(system)) return true;
  return system.listingsWanted.load(std::memory_order_seq_cst) != 0;
}

// Takes a wanted listing to read, if there is one: first those the walk's
// turn waits for.
bool otherWork(System& system) {
  if (readTurnAsk(system)) return true;
  if (system.listingsWanted.load(std::memory_order_seq_cst) == 0) return false;
  for (ListingAhead& listing : system.listings) {
    int wanted = kWanted;
    if (listing.state.load(std::memory_order_acquire) == kWanted &&
        listing.state.compare_exchange_strong(wanted, kReading, std::memory_order_acq_rel)) {
      system.listingsWanted.fetch_sub(1, std::memory_order_relaxed);
      readListingAhead(listing);
      return true;
    }
  }
  return false;
}

namespace {

// How much of a folder read ahead of a cold disk is read (512 KiB of
// entries, some 16,000 names: a folder too big for the listings' budget is
// looked in name by name, never listed), and how many of its names are
// stat'ed too.
constexpr int kReadsWarmed = 64;
constexpr int kNamesWarmed = 512;

// Reads the start of a folder's entries, keeping none, and stats the first
// kNamesWarmed of them: the system's caches keep the entries and the files'
// attributes for the walk's own reading and the probes to come.
bool readTheStart(int fd) {
  // On the thread's stack: a thread only stats and reads (see kThreadStack).
  alignas(8) char buffer[8192];
  int warmed = 0;
  for (int reads = 0; reads < kReadsWarmed; ++reads) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) return got == 0;
    for (ssize_t at = 0; at < got && warmed < kNamesWarmed;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_name[0] == '.') continue;
      struct stat info {};
      fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW);
      ++warmed;
    }
  }
  return true;
}

// Reads the start of a folder's entries and stats its first names, as
// readTheStart does, and then goes back to its first entry: its entries
// are then read again, kept, from the system's caches.
bool readWarmed(int fd) { return readTheStart(fd) && lseek(fd, 0, SEEK_SET) == 0; }

// Opens the folder to read: the one the walk holds, or its entry, not
// followed as a link where it need not be (noted in opened.followed).
int openToRead(ListingAhead& listing) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  listing.opened.followed = listing.entry.empty();
  if (listing.entry.empty()) return openat(listing.fd, ".", kFlags);
  int fd = openat(listing.fd, listing.entry.c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && !listing.local) {
    listing.opened.followed = true;
    fd = openat(listing.fd, listing.entry.c_str(), kFlags);
  }
  return fd;
}

long long wallClockMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// On a descriptor of its own: the walk's stays where it is.
void readListingAhead(ListingAhead& listing) {
  int error = 0;
  // The clock before the times, and the times before the entries: a change
  // after them is stamped no earlier than the clock.
  const Stretch stretch;
  listing.times.clockMs = listing.local ? wallClockMs() : 0;
  const int fd = openToRead(listing);
  const unsigned mask = listing.local ? STATX_INO | STATX_MTIME | STATX_CTIME : STATX_INO;
  struct statx info {};
  try {
    listing.read =
        fd >= 0 && statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, mask, &info) == 0 &&
        (info.stx_mask & mask) == mask &&
        (listing.kept ? (!listing.warmed || readWarmed(fd)) &&
                            readEntries(fd, listing.entries, error, listing.end, nullptr, nullptr)
                      : readTheStart(fd));
  } catch (const std::bad_alloc&) {
    // Entries that do not fit the memory left are not read ahead: the walk
    // reads the folder itself, as it can.
    std::vector<char>().swap(listing.entries);
    listing.read = false;
  }
  listing.opened.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  listing.opened.inode = info.stx_ino;
  listing.waitedNs = listing.local ? stretch.waitedNs() : 0;
  listing.times.known = listing.local && listing.kept && listing.read;
  listing.times.modified = {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
  listing.times.changed = {info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec};
  // Such a folder is watched from its first use on: its watch is begun here,
  // after the entries were read (the walk proves by the folder's times that
  // nothing changed before it began).
  listing.watch = -1;
  if (listing.times.known && !listing.entry.empty() && listing.watches.queue >= 0 &&
      std::count(listing.entries.begin(), listing.entries.end(), '\0') >
          static_cast<std::ptrdiff_t>(kUnwatchedNames))
    listing.watch = watchFolder(listing.watches.queue, fd);
  // A folder opened by its entry is the walk's to keep; the walk opens it
  // again otherwise.
  listing.opened.fd = -1;
  if (fd >= 0 && listing.read && !listing.entry.empty())
    listing.opened.fd = fd;
  else if (fd >= 0)
    close(fd);
  listing.state.store(kRead, std::memory_order_release);
  wakeSleepers(listing.state, true);
}

// The threads take no signals: every handler runs on the walk's thread.
bool startThread(Ahead& a, System& system) {
  if (system.threads.size() == system.threads.capacity()) return false;
  pthread_t thread{};
  if (!startQuietThread(thread, run, &a, kThreadStack)) return false;
  system.threads.push_back(thread);
  return true;
}

void endThreads(System& system) {
  for (pthread_t thread : system.threads) pthread_join(thread, nullptr);
  system.threads.clear();
}

}  // namespace look_ahead
