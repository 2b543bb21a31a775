// The look-ahead's inside on POSIX systems, shared by its two files: the ring
// of probes made ahead of the walk and the threads that make them
// (look_ahead_pool.cc), and the walk's side that offers and takes them
// (look_ahead.cc). Not for use outside the look-ahead.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/look_ahead.h"
#include "platform/posix/folders/folder_cache.h"

namespace look_ahead {

enum JobState : int {
  kEmpty,    // free for an offer
  kQueued,   // waiting for a thread
  kRunning,  // a thread (or the walk) is making the probe
  kDone,     // answered, or nothing to probe early
};

// How far a watched folder's watch reports changes to its files
// (Folder::fileReports). Widening a watch costs the kernel a look at every
// name of the folder it holds, so a thread does it, once per folder, before
// a stat there when no other probe waits; meanwhile an answer there holds
// only while it is young, as where no watch reports.
enum FileReports : int {
  kFilesUnreported,  // names only
  kFilesWidening,    // a thread is widening the watch
  kFilesReported,    // the watch reports changes to the files too
  kFilesUnwatched,   // the watch could not be widened
};

// One record's probe ahead of the walk. The walk's thread fills it and reads
// the answer; a thread only reads fd, entry, fileReports, queue and watch and
// writes found, size and filesReported, between taking it (kQueued to
// kRunning) and giving it back (kDone).
struct Job {
  std::atomic<int> state{kEmpty};
  std::uint64_t ticket = 0;
  Folder* folder = nullptr;   // held for the probe; nullptr when none was made early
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
  bool found = false;
  std::uint64_t size = 0;
  bool filesReported = false;  // the folder's watch reported changes to its files before the stat
  bool inTurn = false;         // the walk made the stat itself, in the record's turn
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
// another in a filebase, so a few are read at once.
struct ListingAhead {
  std::atomic<int> state{kIdle};
  Folder* folder = nullptr;  // held while it is read: the folder, or the parent of entry
  int fd = -1;               // folder's descriptor
  std::string entry;         // when set, the folder read is this entry of folder
  std::uint64_t ticket = 0;  // the first record that waits for it
  std::uint64_t epoch = 0;   // the folder cache's epoch when asked for
  std::int64_t askedAtMs = 0;
  std::vector<char> entries;
  bool read = false;  // the entries came whole
  dev_t device = 0;   // the folder read, when opened by entry
  ino_t inode = 0;
  int opened = -1;  // the thread's descriptor of it, kept for the walk
};

constexpr std::size_t kListingsAhead = 8;

}  // namespace look_ahead

// One look-ahead's state, from its start to its end: its ring of offers, the
// folders read ahead, its threads and how busy they are.
struct LookAhead::State {
  explicit State(Disk& walked) : disk(walked) {}

  Disk& disk;  // the disk the walk probes
  std::array<look_ahead::ListingAhead, look_ahead::kListingsAhead> listings;
  std::string lastPrepared;  // the folder part of the path last prepared (LookAhead::prepare)
  std::unique_ptr<look_ahead::Job[]> jobs;  // a ring of depth jobs, by offer number
  std::size_t depth = 0;
  std::vector<pthread_t> threads;  // started by the walk as the disk asks for them
  unsigned maxThreads = 0;         // lowered to the threads there are when the system gives no more
  std::atomic<unsigned> threadCount{0};
  // Stats made, and how many of them waited on the disk, lately (halved now
  // and then by the walk).
  std::atomic<std::uint64_t> stats{0};
  std::atomic<std::uint64_t> slowStats{0};
  std::atomic<std::uint64_t> queued{0};   // offers [0, queued) may be taken by a thread
  std::atomic<std::uint64_t> claimed{0};  // offers [0, claimed) were looked at by a thread
  std::atomic<bool> stopping{false};      // set once, as the look-ahead ends: the threads quit
  std::atomic<int> sleepers{0};           // threads waiting for offers
  // Bumped to wake sleeping threads: they sleep on it (a futex), so the walk
  // never waits for a lock to wake one.
  std::atomic<std::uint32_t> wakeups{0};
  // The walk's side.
  unsigned processors = 1;    // the processors this program may run on
  std::uint64_t offered = 0;  // offers made
  std::uint64_t settled = 0;  // offers taken back
};

namespace look_ahead {

using Ahead = LookAhead::State;

// Makes the job's stat and marks it answered; a thread first has the
// folder's watch widened where that is still to come. inTurn: the walk makes
// it itself, in the record's turn.
void answer(Ahead& a, Job& job, bool inTurn = false);

// Reads the entries of a listing taken to read (kReading) and marks it read.
void readListingAhead(ListingAhead& listing);

// Wakes a sleeping thread when the stats waiting outgrow the threads awake.
void wakeIfBehind(Ahead& a);

// Wakes one sleeping thread, or all of them.
void wakeThread(Ahead& a);
void wakeAllThreads(Ahead& a);

// Starts one more thread (every signal blocked in it). False when the
// system gives none (a limit on processes, threads or memory): none is asked
// for again, and the walk goes on with the threads there are.
bool addThread(Ahead& a);

// Starts another thread while the threads there are all busy and behind,
// past a few only while the stats wait on the disk.
void addThreadIfBehind(Ahead& a);

}  // namespace look_ahead
