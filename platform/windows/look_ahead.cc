// The look-ahead's part on Windows (see platform/look_ahead_system.h): the
// threads make the very probe the walk makes (file_probe.h) of the coming
// records, or, for the records of a folder that holds another of the records
// offered next to them, read the folder whole once (folder_listing.h) and
// pick each name from it by the same rule. No change of a file is reported
// here, so an answer found ahead holds only while it is under a second old,
// as where no watch reports a folder's changes on POSIX systems; a miss is
// never taken ahead (the walk probes it itself in its turn). The age is
// counted on the system's tick, which runs on while the process is
// suspended, so an answer from before a suspension of a second or more never
// holds; a shorter one cannot be told from a slow moment.
//
// What the threads share: the folders' listings (under System::mutex), and
// nothing else: the probe keeps its buffers on its own stack, and Wine's
// path function (entry_search.cc) is looked up once, thread-safely.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/look_ahead_ring.h"
#include "platform/look_ahead_system.h"
#include "platform/windows/disk_timing.h"
#include "platform/windows/file_probe.h"
#include "platform/windows/folder_listing.h"
#include "platform/windows/system_text.h"
#include "text/cp437.h"
#include "text/dos_pattern.h"

namespace look_ahead {

namespace {

// An answer found ahead holds this long: under a second, as where no watch
// reports a folder's changes on POSIX systems.
constexpr std::int64_t kAnswerHoldsMs = 900;

// A listing answers probes while it is this young, so that its answers have
// time left to be taken; an older one is read anew.
constexpr std::int64_t kListingAnswersMs = 400;

// Listings kept at once, and the most entries of one: a bigger folder's
// records are probed one by one. Together at most about 8 MiB.
constexpr std::size_t kListingsKept = 8;
constexpr std::size_t kListingMostEntries = 16384;

std::int64_t nowMs() { return static_cast<std::int64_t>(GetTickCount64()); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the folder part of dosPath, its last separator included.
std::size_t folderPartLength(std::string_view dosPath) {
  std::size_t cut = dosPath.size();
  while (cut > 0 && !isSeparator(dosPath[cut - 1])) --cut;
  return cut;
}

}  // namespace

// What one offer holds. The walk's thread fills it; a thread writes sinceMs
// between taking the offer and giving it back (see Job).
struct Probe {
  std::string path;
  std::size_t folderLength = 0;  // of path's folder part (folderPartLength)
  // The offer before it or the one after it has the same folder part: set by
  // the walk, also once a thread may have taken the offer, hence atomic.
  std::atomic<bool> fromListing{false};
  std::int64_t sinceMs = 0;  // the answer knows nothing older
};

// One folder read whole, by the text of its folder part in the records.
struct Listing {
  std::string dosFolder;
  std::int64_t readAtMs = 0;  // when its reading started
  bool reading = true;        // a thread reads it: the others wait
  bool missing = false;       // a folder on the way is not there
  bool whole = false;         // entries hold the folder whole
  std::wstring folder;
  std::vector<ListedEntry> entries;
};

struct System {
  Ahead* ahead = nullptr;
  ProbeTiming* timing = nullptr;    // the walk's disk's own probes (see probesWaitOnTheDisk)
  std::unique_ptr<Probe[]> probes;  // by place in the ring
  std::vector<HANDLE> threads;      // room for the most there may be is kept from the start
  std::string lastFolder;           // the folder part of the path offered last
  std::size_t lastSlot = 0;         // and its place in the ring
  std::mutex mutex;                 // guards listings and each listing's fields
  std::condition_variable listed;   // a listing's reading ended
  std::vector<std::shared_ptr<Listing>> listings;
};

namespace {

DWORD WINAPI threadMain(void* ahead) {
  serve(*static_cast<Ahead*>(ahead));
  return 0;
}

// The listing of the folder part of dosPath, young enough to answer from,
// read now by this thread when there is none (or waited for while another
// thread reads it).
std::shared_ptr<const Listing> listingOf(System& system, std::string_view dosPath,
                                         std::size_t folderLength) {
  const std::string_view dosFolder = dosPath.substr(0, folderLength);
  std::unique_lock<std::mutex> lock(system.mutex);
  for (;;) {
    auto kept = std::find_if(system.listings.begin(), system.listings.end(),
                             [&](const auto& listing) { return listing->dosFolder == dosFolder; });
    if (kept != system.listings.end()) {
      if ((*kept)->reading) {
        system.listed.wait(lock);
        continue;
      }
      if (nowMs() - (*kept)->readAtMs <= kListingAnswersMs) return *kept;
      system.listings.erase(kept);
    }
    break;
  }
  auto listing = std::make_shared<Listing>();
  listing->dosFolder.assign(dosFolder);
  listing->readAtMs = nowMs();
  if (system.listings.size() >= kListingsKept) {
    // The oldest listing no thread is reading makes room.
    auto oldest = system.listings.end();
    for (auto kept = system.listings.begin(); kept != system.listings.end(); ++kept)
      if (!(*kept)->reading &&
          (oldest == system.listings.end() || (*kept)->readAtMs < (*oldest)->readAtMs))
        oldest = kept;
    if (oldest != system.listings.end()) system.listings.erase(oldest);
  }
  system.listings.push_back(listing);
  lock.unlock();
  std::wstring folder;
  std::string name;
  int error = 0;
  std::vector<ListedEntry> entries;
  bool missing = false;
  bool whole = false;
  try {
    const Lookup place = findProbeFolder(dosPath, folder, name, error);
    missing = place == Lookup::kMissing;
    whole = place == Lookup::kFound && readFolderListing(folder, kListingMostEntries, entries);
  } catch (const std::bad_alloc&) {
    whole = false;
  }
  lock.lock();
  listing->missing = missing;
  listing->whole = whole;
  listing->folder = std::move(folder);
  listing->entries = std::move(entries);
  listing->reading = false;
  system.listed.notify_all();
  return listing;
}

// The name of the file dosPath names, as the probe takes it (UTF-8), when
// it can be picked from its folder's listing: no pattern, no device, nothing
// the probe takes for a folder.
bool plainName(std::string_view dosPath, std::size_t folderLength, std::string& name) {
  const std::string_view last = dosPath.substr(folderLength);
  if (last.empty() || last == "." || last == ".." || last.find(':') != std::string_view::npos ||
      namesDevice(dosPath, PathText::kDos))
    return false;
  name.clear();
  appendDosAsUtf8(name, last);
  return !hasWildcard(name);
}

// The probe of an offer from its folder's listing; false when the listing
// cannot tell (the probe is then made alone).
bool probeFromListing(System& system, Probe& offer, Job& job) {
  std::string name;
  if (!plainName(offer.path, offer.folderLength, name)) return false;
  const std::shared_ptr<const Listing> listing = listingOf(system, offer.path, offer.folderLength);
  if (!listing->missing && !listing->whole) return false;
  offer.sinceMs = std::min(offer.sinceMs, listing->readAtMs);
  const ListedEntry* entry = listing->missing ? nullptr : entryNamed(listing->entries, name);
  job.found = entry && countsAsFile(entry->attributes, entry->name);
  job.size = job.found ? recordableSize(entry->size) : 0;
  return true;
}

}  // namespace

System* makeSystem(Ahead& a, Disk& disk) {
  auto system = std::unique_ptr<System>(new (std::nothrow) System);
  if (!system) return nullptr;
  try {
    system->probes = std::make_unique<Probe[]>(a.depth);
    for (std::size_t i = 0; i < a.depth; ++i) system->probes[i].path.reserve(128);
    system->threads.reserve(a.maxThreads);
    system->listings.reserve(kListingsKept + 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  system->ahead = &a;
  system->timing = &probeTimingOf(disk);
  // On one processor the walk's own probes tell whether threads pay off (see
  // LookAhead::room).
  system->timing->timed = a.processors == 1;
  return system.release();
}

void endThreads(System& system) {
  for (HANDLE thread : system.threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  system.threads.clear();
}

void endSystem(System* system) {
  if (system) system->timing->timed = false;
  delete system;
}

unsigned processorsAllowed() {
  DWORD_PTR process = 0;
  DWORD_PTR machine = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &machine) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

bool probesWaitOnTheDisk(System& system) {
  const ProbeTiming& timing = *system.timing;
  return timing.probes != 0 && 2 * timing.slowProbes >= timing.probes;
}

void prepareForThreads(System&) {}

bool startThread(Ahead& a, System& system) {
  if (system.threads.size() >= system.threads.capacity()) return false;
  // The probe needs little stack: a small reservation keeps many threads
  // cheap in address space.
  HANDLE thread =
      CreateThread(nullptr, 256 * 1024, threadMain, &a, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  system.threads.push_back(thread);
  return true;
}

Offered prepareOffer(Ahead&, System& system, std::size_t slot, std::uint64_t,
                     std::string_view dosPath) {
  Probe& offer = system.probes[slot];
  try {
    offer.path.assign(dosPath);
    offer.folderLength = folderPartLength(dosPath);
    const std::string_view folder = dosPath.substr(0, offer.folderLength);
    const bool together = !folder.empty() && folder == system.lastFolder;
    offer.fromListing.store(together, std::memory_order_relaxed);
    // The first record of a folder is read from its listing too, when its
    // thread comes to it after the second was offered.
    if (together) system.probes[system.lastSlot].fromListing.store(true, std::memory_order_relaxed);
    system.lastFolder.assign(folder);
    system.lastSlot = slot;
  } catch (const std::bad_alloc&) {
    return Offered::kInTurn;
  }
  offer.sinceMs = nowMs();
  return Offered::kToBeProbed;
}

void beforeProbe(System&, std::size_t, bool) {}

void probe(System& system, std::size_t slot, Job& job) {
  Probe& offer = system.probes[slot];
  job.found = false;
  job.size = 0;
  try {
    if (!job.inTurn && offer.fromListing.load(std::memory_order_relaxed) &&
        probeFromListing(system, offer, job))
      return;
    const ProbeResult result = probeWithTheSystem(offer.path);
    job.found = result.found;
    job.size = result.size;
  } catch (const std::bad_alloc&) {
    job.found = false;  // the walk probes it itself in its turn
  }
}

bool answerHolds(System& system, std::size_t slot, const Job& job) {
  return job.inTurn || nowMs() - system.probes[slot].sinceMs <= kAnswerHoldsMs;
}

namespace {

// WaitOnAddress (Windows 8 and later, and Wine), which checks the value
// under the system's own lock.
template <typename Value>
void sleepOn(const std::atomic<Value>& value, Value expected) {
  static_assert(sizeof(std::atomic<Value>) == sizeof(Value));
  WaitOnAddress(const_cast<std::atomic<Value>*>(&value), &expected, sizeof expected, INFINITE);
}

}  // namespace

void sleepWhile(const std::atomic<int>& value, int expected) { sleepOn(value, expected); }

void sleepWhile(const std::atomic<std::uint32_t>& value, std::uint32_t expected) {
  sleepOn(value, expected);
}

void napWhile(const std::atomic<std::uint32_t>& value, std::uint32_t expected,
              unsigned microseconds) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&value), &expected, sizeof expected,
                microseconds < 1000 ? 1 : microseconds / 1000);
}

void wakeSleepers(std::atomic<int>& value, bool all) {
  all ? WakeByAddressAll(&value) : WakeByAddressSingle(&value);
}

void wakeSleepers(std::atomic<std::uint32_t>& value, bool all) {
  all ? WakeByAddressAll(&value) : WakeByAddressSingle(&value);
}

void beginTurn(System&, std::uint64_t) {}

void askForTurn(Ahead&, System&, std::size_t) {}

void settleOffer(System&, std::size_t) {}

bool otherWorkWaiting(const System&) { return false; }

bool otherWork(System&) { return false; }

void takeInOtherWork(System&) {}

void awaitOtherWorkFor(System&, std::uint64_t) {}

bool prepareFolder(Ahead&, System&, std::uint64_t, std::string_view) { return true; }

}  // namespace look_ahead
