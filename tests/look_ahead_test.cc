// Probes made ahead of the walk: an answer is taken in the record's turn only
// while nothing says the file's folder changed since it was made, whoever
// changed it and however: every kind of change reported counts, and where no
// watch reports, an answer holds for under a second. A look-ahead ended and
// made again answers as the first did, a walk racing the threads takes each
// file's own answer, and a walk over another filebase is answered from its
// own files only. Where nothing reports a folder's changes, what a record's
// turn asks the threads to read is taken in that turn only.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "filebase/file_record.h"
#include "filebase/filebase.h"
#include "filebase/record_check.h"
#include "platform/file_probe.h"
#include "platform/look_ahead.h"
#include "platform/posix/folders/folder_watch.h"
#include "run/walk_ahead.h"
#include "tests/support/drive_tree.h"
#include "tests/support/record_codec.h"
#include "tests/support/volumes.h"

namespace fs = std::filesystem;

namespace {

// A change another program makes to a small folder holding a.txt (1 byte)
// and b.txt (2 bytes), and what a probe of A.TXT there finds afterwards.
struct SmallFolderChange {
  const char* what;
  std::function<void(const std::string& folder)> change;
  bool found;
  std::uint64_t size;
};

class LookAheadTest : public DriveTreeTest {
 protected:
  // Offers held at once: enough for sleeping threads to be woken for them.
  static constexpr int kRecords = 100;

  void SetUp() override {
    DriveTreeTest::SetUp();
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2)
      GTEST_SKIP()
          << "one processor: the look-ahead works only while the disk keeps probes waiting";
    startAnew();
  }
  void TearDown() override {
    ahead_.reset();
    DriveTreeTest::TearDown();
  }

  // Ends the test's look-ahead and makes a new one on the test's disk.
  void startAnew() {
    ahead_.reset();
    ahead_ = std::make_unique<LookAhead>(disk(), 4, kRecords);
  }

  // The test's disk made anew with no folder watched (see DriveTreeTest),
  // and a look-ahead on it.
  void withoutWatches() {
    ahead_.reset();
    withoutFolderWatches();
    startAnew();
  }

  bool offer(std::uint64_t ticket, const std::string& path) { return ahead_->offer(ticket, path); }
  bool take(std::uint64_t ticket, std::uint64_t& size) { return ahead_->take(ticket, size); }

  // Offers the path as record ticket and gives the threads time to answer.
  void offerAndLetAnswer(std::uint64_t ticket, const std::string& path) {
    ASSERT_TRUE(offer(ticket, path));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // What the walk has for the record ticket in its turn, the answer found
  // ahead where it holds and its own probe otherwise, is what is expected.
  void expectInTurn(std::uint64_t ticket, const std::string& path, bool found, std::uint64_t size) {
    std::uint64_t had = 0;
    bool taken = take(ticket, had);
    if (!taken) {
      const ProbeResult own = probeFile(path);
      taken = own.found;
      had = own.size;
    }
    EXPECT_EQ(taken, found);
    if (found) {
      EXPECT_EQ(had, size);
    }
  }

  // For each change: a new folder (prefix and a number) holding a.txt,
  // b.txt and others more files, past the timestamp of its last change, is
  // read by a thread ahead of the record of A.TXT there while the walk has a
  // record before it to take; another program makes the change meanwhile,
  // before the walk takes the folder in; that record's turn gets what the
  // walk's own probe gets then. then(folder, ticket) follows each.
  void changeWhileReadAhead(
      const std::vector<SmallFolderChange>& changes, const std::string& prefix, int others,
      const std::function<void(const std::string& folder, std::uint64_t& ticket)>& then = {}) {
    file("first/first.txt");
    ASSERT_TRUE(probeFile("C:\\FIRST\\FIRST.TXT").found);  // the drive's folder is watched
    std::uint64_t ticket = 0;
    int kind = 0;
    for (const auto& c : changes) {
      SCOPED_TRACE(c.what);
      const std::string folder = prefix + std::to_string(++kind);
      const std::string path = "C:\\" + folder + "\\A.TXT";
      file(folder + "/a.txt", "1");
      file(folder + "/b.txt", "22");
      for (int i = 0; i < others; ++i) file(folder + "/other" + std::to_string(i) + ".txt");
      // Past the timestamp of the folder's last change: its times can tell.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_TRUE(probeFile("C:\\FIRST\\FIRST.TXT").found);  // the new folder's name taken in
      // A record before it, still to be taken, so that the walk has other
      // things to do than to wait for the folder (its own probe of another
      // record, say).
      ASSERT_TRUE(offer(ticket, "C:\\FIRST\\FIRST.TXT"));
      const bool heldBack = !offer(ticket + 1, path);
      EXPECT_TRUE(heldBack) << "the new folder was not left to a thread to read";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      inAnotherProcess([&] { c.change(drive_ + "/" + folder); });
      // The walk takes in the change's reports before it takes in the folder.
      ASSERT_TRUE(probeFile("C:\\FIRST\\FIRST.TXT").found);
      std::uint64_t size = 0;
      take(ticket++, size);
      if (heldBack) {
        ahead_->awaitFolderFor(ticket);
        offerAndLetAnswer(ticket, path);
      }
      expectInTurn(ticket++, path, c.found, c.size);
      if (then) then(folder, ticket);
    }
  }

  // The test's drive served from served through a FUSE pass-through that
  // keeps nothing cached, so that nothing reports its changes (the test's
  // look-ahead ended first; it is let go of before the mount).
  std::unique_ptr<PassThroughMount> mountUnreported(const std::string& served) {
    ahead_.reset();
    auto mount = std::make_unique<PassThroughMount>(served, drive_, 200, false, /*cached=*/false);
    disk().forgetFolders();
    return mount;
  }

  // Moved files searched for in C:\S\, under their own name and as .ZIP;
  // those found nowhere flagged.
  static CheckRules searchInS() {
    CheckRules rules;
    rules.searchMoved = true;
    rules.flagMissing = true;
    rules.search.altExtension = "ZIP";
    rules.search.searchDirs = {"C:\\S\\"};
    return rules;
  }

  std::unique_ptr<LookAhead> ahead_;
};

// The changes of its names that a listing kept without a watch must see.
std::vector<SmallFolderChange> nameChanges() {
  return {
      {"the same name in another letter case",
       [](const std::string& folder) {
         fs::remove(folder + "/a.txt");
         std::ofstream(folder + "/A.txt") << "4444";
       },
       true, 4},
      {"its exact spelling added beside it",
       [](const std::string& folder) { std::ofstream(folder + "/A.TXT") << "55555"; }, true, 5},
      {"removed", [](const std::string& folder) { fs::remove(folder + "/a.txt"); }, false, 0},
  };
}

TEST_F(LookAheadTest, AnAnswerHoldsOnlyWhileItsFolderIsUnchanged) {
  file("held/a.txt", "1");
  file("held/b.txt", "22");
  file("held/c.txt", "333");
  ASSERT_TRUE(probeFile("C:\\HELD\\A.TXT").found);  // the folder is known and listed

  std::uint64_t size = 0;
  offerAndLetAnswer(1, "C:\\HELD\\A.TXT");
  EXPECT_TRUE(take(1, size));
  EXPECT_EQ(size, 1u);

  // Answered, then the folder is moved away by another program.
  offerAndLetAnswer(2, "C:\\HELD\\B.TXT");
  inAnotherProcess([&] { fs::rename(drive_ + "/held", drive_ + "/moved"); });
  EXPECT_FALSE(take(2, size)) << "an answer from a folder moved away was taken";
  EXPECT_FALSE(probeFile("C:\\HELD\\B.TXT").found);

  // Answered, then the file itself is removed.
  offerAndLetAnswer(3, "C:\\MOVED\\C.TXT");
  inAnotherProcess([&] { fs::remove(drive_ + "/moved/c.txt"); });
  EXPECT_FALSE(take(3, size)) << "an answer for a file removed since was taken";
}

// Each kind of change to a file, made by another program once the answers
// for its folder are in: the answers go. Each in a folder of its own,
// watched, so that nothing else about it changes. Many records are offered
// at once, so that the threads answer them rather than the walk in their
// turn; the answers of a first round have the folder's watch report the
// changes of its files.
TEST_F(LookAheadTest, EveryKindOfChangeReportedMakesTheAnswersGo) {
  const struct {
    const char* what;
    std::function<void(const std::string& target)> change;
  } changes[] = {
      {"resized in place",
       [](const std::string& target) {
         const int fd = open(target.c_str(), O_WRONLY | O_APPEND);
         if (fd < 0 || write(fd, "4567", 4) != 4) _exit(1);
         close(fd);
       }},
      {"written in place, same size",
       [](const std::string& target) {
         const int fd = open(target.c_str(), O_WRONLY);
         if (fd < 0 || write(fd, "x", 1) != 1) _exit(1);
         close(fd);
       }},
      {"renamed over from another folder",
       [this](const std::string& target) {
         file("other/replacement", "123456789");
         fs::rename(drive_ + "/other/replacement", target);
       }},
      {"given other attributes", [](const std::string& target) { chmod(target.c_str(), 0600); }},
      {"opened for writing and closed",
       [](const std::string& target) { close(open(target.c_str(), O_WRONLY)); }},
      {"its exact spelling added beside it",
       [](const std::string& target) {
         const std::string exact = target.substr(0, target.size() - 6) + "F0.TXT";
         const int fd = open(exact.c_str(), O_WRONLY | O_CREAT, 0644);
         if (fd < 0 || write(fd, "12345678901", 11) != 11) _exit(1);
         close(fd);
       }},
  };
  std::uint64_t ticket = 0;
  int kind = 0;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    const std::string folder = "kind" + std::to_string(++kind);
    for (int i = 0; i < kRecords; ++i) file(folder + "/f" + std::to_string(i) + ".txt", "123");
    auto path = [&](int i) { return "C:\\" + folder + "\\F" + std::to_string(i) + ".TXT"; };
    ASSERT_TRUE(probeFile(path(0)).found);  // the folder is known, listed and watched
    std::uint64_t size = 0;
    for (int round = 0; round < 2; ++round) {
      const std::uint64_t first = ticket;
      for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(offer(ticket++, path(i)));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (round == 1) inAnotherProcess([&] { c.change(drive_ + "/" + folder + "/f0.txt"); });
      int held = 0;
      for (std::uint64_t t = first; t < ticket; ++t) held += take(t, size) ? 1 : 0;
      // The walk makes an answer itself in the record's turn where no thread
      // took it (a machine too busy to run them): that one is made now, and
      // holds.
      if (round == 1) {
        EXPECT_LT(held, kRecords / 2) << "answers from before the change were taken";
      }
    }
  }
}

// The watches the process holds, as the kernel counts them.
int watchesHeld() {
  int held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);) held += line.rfind("inotify wd:", 0) == 0;
  }
  return held;
}

// A small folder on a local disk is not watched when first read: an answer
// found ahead there is looked at again in its record's turn, and the walk
// gets what its own probe then gets, whatever another program did in the
// folder between the answer and the turn. Listed well after its last change,
// or in the very timestamp of it and changed again at once (its times may
// then not move: that listing must not be trusted).
TEST_F(LookAheadTest, AChangeInASmallUnwatchedFolderBeforeTheTurnIsSeen) {
  const std::vector<SmallFolderChange> changes = nameChanges();
  file("first/first.txt");
  ASSERT_TRUE(probeFile("C:\\FIRST\\FIRST.TXT").found);  // the folders above are watched
  std::uint64_t ticket = 0;
  int kind = 0;
  for (const bool sameTimestamp : {false, true}) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(c.what) + (sameTimestamp ? ", in the listing's timestamp" : ""));
      const std::string folder = "small" + std::to_string(++kind);
      const std::string path = "C:\\" + folder + "\\A.TXT";
      file(folder + "/a.txt", "1");
      file(folder + "/b.txt", "22");
      if (!sameTimestamp) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int watches = watchesHeld();
      ASSERT_TRUE(probeFile("C:\\" + folder + "\\B.TXT").found);  // listed
      if (sameTimestamp) {
        c.change(drive_ + "/" + folder);
      } else {
        EXPECT_EQ(watchesHeld(), watches) << "a small folder was watched on its first reading";
        offerAndLetAnswer(ticket, path);
        inAnotherProcess([&] { c.change(drive_ + "/" + folder); });
      }
      if (sameTimestamp) offerAndLetAnswer(ticket, path);
      expectInTurn(ticket++, path, c.found, c.size);
    }
  }
}

// A small folder on a local disk, new to the walk, is opened and read by a
// thread while the walk goes on; whatever another program does to it
// between that reading and its record's turn, the turn gets what the walk's
// own probe gets then: the folder's names changed, its file resized, the
// folder moved away, or another folder put in its place.
TEST_F(LookAheadTest, AFolderReadAheadByAThreadIsSeenAsItIsInItsTurn) {
  std::vector<SmallFolderChange> changes = nameChanges();
  changes.insert(changes.begin(), {"nothing", [](const std::string&) {}, true, 1});
  changes.insert(
      changes.end(),
      {
          {"resized",
           [](const std::string& folder) { std::ofstream(folder + "/a.txt") << "666666"; }, true,
           6},
          {"the folder moved away",
           [](const std::string& folder) { fs::rename(folder, folder + ".gone"); }, false, 0},
          {"another folder put in its place",
           [](const std::string& folder) {
             fs::rename(folder, folder + ".gone");
             fs::create_directory(folder);
             std::ofstream(folder + "/a.txt") << "7777777";
           },
           true, 7},
      });
  changeWhileReadAhead(changes, "read", 0);
}

// A folder on a local disk with more names than a small one, new to the
// walk, is opened, read and watched by a thread while the walk goes on, and
// the walk takes the thread's watch as the folder's: a change another
// program makes between that reading and the walk's taking the folder in
// (reported before the walk knows the watch) is seen in the record's turn,
// and a change made after it is reported by the watch the walk took.
TEST_F(LookAheadTest, AFolderWatchedByTheThreadThatReadItIsSeenAsItIsInItsTurn) {
  std::vector<SmallFolderChange> changes = nameChanges();
  changes.insert(changes.begin(), {"nothing", [](const std::string&) {}, true, 1});
  changes.push_back(
      {"resized", [](const std::string& folder) { std::ofstream(folder + "/a.txt") << "666666"; },
       true, 6});
  changeWhileReadAhead(changes, "many", 6, [&](const std::string& folder, std::uint64_t& ticket) {
    // Answered ahead (offered many times, so that threads answer), then
    // removed: the folder's watch tells.
    const std::string other = "C:\\" + folder + "\\B.TXT";
    const std::uint64_t first = ticket;
    for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(offer(ticket++, other));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    inAnotherProcess([&] { fs::remove(drive_ + "/" + folder + "/b.txt"); });
    int stale = 0;
    std::uint64_t size = 0;
    for (std::uint64_t t = first; t < ticket; ++t) stale += take(t, size) ? 1 : 0;
    EXPECT_EQ(stale, 0) << "answers from before the file was removed were taken";
    EXPECT_FALSE(probeFile(other).found);
  });
}

// How many of the watches the process holds report changes to files
// (written, as the kernel's mask of each tells).
int watchesOfFiles() {
  int watches = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);) {
      const std::size_t at = line.find(" mask:");
      if (line.rfind("inotify wd:", 0) != 0 || at == std::string::npos) continue;
      watches += (std::stoul(line.substr(at + 6), nullptr, 16) & IN_MODIFY) != 0;
    }
  }
  return watches;
}

// One folder reached by two paths (a link to it) has one watch: the second
// path's watch adds to what the first's reports and never narrows it, so a
// file changed there after its answers were found ahead by the first path
// makes them go.
TEST_F(LookAheadTest, AFolderWatchedByASecondPathStillReportsItsFiles) {
  for (int i = 0; i < kRecords; ++i) file("real/f" + std::to_string(i) + ".txt", "123");
  fs::create_directory_symlink(drive_ + "/real", drive_ + "/link");
  auto path = [](int i) { return "C:\\REAL\\F" + std::to_string(i) + ".TXT"; };
  ASSERT_TRUE(probeFile(path(0)).found);  // the folder is known, listed and watched
  std::uint64_t ticket = 0, size = 0;
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t first = ticket;
    for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(offer(ticket++, path(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (round == 1) {
      inAnotherProcess([&] { std::ofstream(drive_ + "/real/f0.txt", std::ios::app) << "4"; });
    }
    int held = 0;
    for (std::uint64_t t = first; t < ticket; ++t) held += take(t, size) ? 1 : 0;
    if (round == 0) {
      ASSERT_EQ(watchesOfFiles(), 1) << "no answer was found ahead: the watch was not widened";
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(probeFile("C:\\LINK\\F1.TXT").found);
      EXPECT_EQ(watchesOfFiles(), 1) << "the second path's watch narrowed the first's";
    } else {
      EXPECT_LT(held, kRecords / 2) << "answers from before the change were taken";
    }
  }
}

// Where no watch reports a folder's changes, an answer holds while it is
// young, and never a second after it was made: files resized meanwhile are
// probed again.
TEST_F(LookAheadTest, WhereNoWatchReportsAnAnswerHoldsUnderASecond) {
  withoutWatches();
  for (int i = 0; i < kRecords; ++i) file("quiet/f" + std::to_string(i) + ".txt", "123");
  auto path = [](int i) { return "C:\\QUIET\\F" + std::to_string(i) + ".TXT"; };
  ASSERT_TRUE(probeFile(path(0)).found);
  std::uint64_t size = 0;
  std::uint64_t ticket = 0;
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t first = ticket;
    for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(offer(ticket++, path(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (round == 1) {
      inAnotherProcess([&] {
        for (int i = 0; i < kRecords; ++i) file("quiet/f" + std::to_string(i) + ".txt", "1234567");
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    // An answer the walk makes itself in the record's turn (no thread took
    // it) is made now; an old one still gives the old size.
    int stale = 0;
    for (std::uint64_t t = first; t < ticket; ++t) stale += take(t, size) && size == 3;
    if (round == 1) {
      EXPECT_EQ(stale, 0) << "answers over a second old were taken";
    }
  }
  EXPECT_EQ(probeFile(path(0)).size, 7u);
}

// A look-ahead ended and made again answers ahead as the first did: the
// threads of the second are not told to quit by the end of the first. Where
// no watch reports a folder's changes, an answer made ahead still gives the
// size the file had when it was made, for under a second: the files are
// resized once the threads have answered, so that only the answers made
// ahead give the old size. A change of the mounts drops every answer made
// before it, and other tests mount and unmount volumes meanwhile: the test
// takes a mount namespace of its own where it may (before any thread of its
// process starts), and a burst whose answers were dropped all the same is
// tried again in a new folder, a few times.
TEST_F(LookAheadTest, AfterAnEndANewLookAheadAnswersAheadAsTheFirst) {
  ahead_.reset();
  if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  withoutWatches();
  std::uint64_t ticket = 0;
  int folders = 0;
  // Offers one burst of records and takes them back: how many answers made
  // ahead were taken.
  auto burst = [&] {
    const std::string folder = numbered("burst%d", ++folders);
    for (int i = 0; i < kRecords; ++i) file(folder + "/f" + std::to_string(i) + ".txt", "123");
    auto path = [&](int i) { return "C:\\" + folder + "\\F" + std::to_string(i) + ".TXT"; };
    EXPECT_TRUE(probeFile(path(0)).found);
    const std::uint64_t first = ticket;
    for (int i = 0; i < kRecords; ++i) EXPECT_TRUE(offer(ticket++, path(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    inAnotherProcess([&] {
      for (int i = 0; i < kRecords; ++i)
        file(folder + "/f" + std::to_string(i) + ".txt", "1234567");
    });
    int ahead = 0;
    std::uint64_t size = 0;
    for (std::uint64_t t = first; t < ticket; ++t) ahead += take(t, size) && size == 3 ? 1 : 0;
    return ahead;
  };
  for (int round = 0; round < 2; ++round) {
    if (round > 0) startAnew();
    // Offers come in bursts, the threads idle in between.
    for (int b = 0; b < 4; ++b) {
      SCOPED_TRACE("look-ahead " + std::to_string(round + 1) + ", burst " + std::to_string(b + 1));
      int ahead = 0;
      for (int attempt = 0; attempt < 5 && ahead <= kRecords / 2; ++attempt) ahead = burst();
      EXPECT_GT(ahead, kRecords / 2) << "offers answered ahead by the threads";
    }
  }
}

// A walk that takes each answer as soon as it offers the record races the
// threads: it reaches offers no thread has taken yet (and probes them
// itself, the threads going on past them) and offers a thread is still
// probing (and waits for the answer). Every answer it takes is the file's
// own, in every round, and the threads idle and are woken between rounds.
TEST_F(LookAheadTest, AWalkRacingTheThreadsTakesEachFilesOwnAnswer) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) file(numbered("race/f%d.txt", i), std::string(i + 1, 'x'));
  auto path = [](int i) { return numbered("C:\\RACE\\F%d.TXT", i); };
  ASSERT_TRUE(probeFile(path(0)).found);  // the folder is known and listed
  std::uint64_t ticket = 0;
  int taken = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    const std::uint64_t first = ticket;
    const std::uint64_t end = first + 3 * kRecords;
    // A full ring, then one more offer for each answer taken.
    auto offerNext = [&] {
      const std::uint64_t t = ticket++;
      return offer(t, path(static_cast<int>(t % kFiles)));
    };
    while (ticket < first + kRecords) ASSERT_TRUE(offerNext());
    for (std::uint64_t t = first; t < end; ++t) {
      std::uint64_t size = 0;
      if (take(t, size)) {
        EXPECT_EQ(size, t % kFiles + 1) << "record " << t;
        ++taken;
      }
      if (ticket < end) {
        ASSERT_TRUE(offerNext());
      }
    }
    if (round % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(taken, 0) << "no answer made ahead was taken";
}

// Two walks in one process, each over a filebase of its own: the first
// stopped after 10 of its 300 records of files that are there (as by a key),
// with probes of the records after them made ahead; then all 300 records of
// the second, whose files are all missing, in the same folder. Each record
// of the second is flagged: none is answered with what was found ahead for
// the first.
TEST_F(LookAheadTest, ASecondFilebaseIsAnsweredFromItsOwnFilesOnly) {
  for (int i = 0; i < 300; ++i) file(numbered("shared/f%d.txt", i), "123");
  std::string first, second;
  for (int i = 0; i < 300; ++i) first += makeRecord("F.TXT", numbered("C:\\SHARED\\F%d.TXT", i), 3);
  for (int i = 0; i < 300; ++i)
    second += makeRecord("G.TXT", numbered("C:\\SHARED\\G%d.TXT", i), 3);
  file("first.dat", first);
  file("second.dat", second);
  CheckRules rules;
  rules.flagMissing = true;
  // A walk as the run makes it, with a look-ahead of its own.
  auto walk = [&](const std::string& filebasePath, std::uint32_t upTo) {
    Filebase filebase;
    EXPECT_TRUE(openFilebase(filebase, disk(), filebasePath));
    const std::uint32_t count = countRecords(filebase);
    WalkAhead walkAhead(disk(), filebase, rules);
    FileRecord record{};
    int flaggedRecords = 0;
    for (std::uint32_t index = 0; index < count && index < upTo && readNextRecord(filebase, record);
         ++index) {
      walkAhead.offerAhead(record, index);
      const CheckResult result = checkRecord(record, index, rules, filebase, walkAhead);
      EXPECT_EQ(result.outcome, CheckOutcome::kChecked) << index;
      flaggedRecords += result.flagged ? 1 : 0;
    }
    closeFilebase(filebase);
    return flaggedRecords;
  };
  EXPECT_EQ(walk("C:\\FIRST.DAT", 10), 0);
  EXPECT_EQ(walk("C:\\SECOND.DAT", 300), 300);
  const std::string after = readFile(drive_ + "/second.dat");
  for (std::size_t i = 0; i < 300; ++i)
    EXPECT_EQ(recordAt(after, i), flagged(recordAt(second, i))) << "record " << i;
}

// On storage where nothing reports a folder's changes (a FUSE pass-through
// that keeps nothing cached), each missing record's turn has the threads
// read its folder and the search folder again at once. What the walk finds
// is what a walk without the threads finds: files made or removed just
// before a record's turn, in its own folder or in the search folder, are
// seen, and what an earlier turn read for its search, and did not use, is
// not taken for a later one.
TEST_F(LookAheadTest, WhereNothingReportsChangesEachTurnReadsItsFoldersAnew) {
  const std::string served = box_.root() + "/behind-c";
  const auto mount = mountUnreported(served);
  if (!mount->mounted()) GTEST_SKIP() << mount->why();
  const CheckRules rules = searchInS();
  // Each record of a round, in folder F<round>: what is on the disk for it
  // (in f, its own folder, or s, the search folder), what changes just
  // before its turn, and where its check is to find it (nullptr: nowhere).
  struct Case {
    const char* atStart;
    const char* madeBefore;
    const char* removedBefore;
    const char* foundIn;  // "f" or "s", and the extension found
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, nullptr},  // missing everywhere: the search meets s
      {"f.zip", nullptr, nullptr, "f.ZIP"},  // found in its own folder: s read for nothing
      {nullptr, "s.txt", nullptr, "s.TXT"},  // made in s just before its turn
      {nullptr, "f.txt", nullptr, "f.TXT"},  // made in its own folder just before
      {"s.txt", nullptr, "s.txt", nullptr},  // gone from s just before
      {"s.zip", "f.zip", "s.zip", "f.ZIP"},  // moved from s to its own folder just before
      {"s.zip", nullptr, nullptr, "s.ZIP"},  // found in s under the other extension
  };
  constexpr int kRounds = 5;
  // The file of record i of round r in f or s, as "f.zip" or "s.txt" name it,
  // on the served side; and the record's name and path.
  auto servedFile = [&](int r, int i, const char* where) {
    const std::string folder = where[0] == 'f' ? numbered("f%d", r) : "s";
    return served + "/" + folder + "/" + numbered("r%d", r) + numbered("a%d.", i) + (where + 2);
  };
  auto recordName = [](int r, int i) { return numbered("R%d", r) + numbered("A%d.TXT", i); };
  auto recordPath = [&](int r, int i) { return numbered("C:\\F%d\\", r) + recordName(r, i); };
  std::string records;
  box_.writeFile(served + "/s/other.txt", "123");
  for (int r = 0; r < kRounds; ++r) {
    box_.writeFile(served + numbered("/f%d/other.txt", r), "123");
    for (int i = 0; i < static_cast<int>(cases.size()); ++i) {
      records += makeRecord(recordName(r, i), recordPath(r, i), 3);
      if (cases[i].atStart) box_.writeFile(servedFile(r, i, cases[i].atStart), "123");
    }
  }
  box_.writeFile(served + "/files.dat", records);

  Filebase filebase;
  ASSERT_TRUE(openFilebase(filebase, disk(), "C:\\FILES.DAT"));
  {
    WalkAhead walkAhead(disk(), filebase, rules);
    FileRecord record{};
    for (std::uint32_t index = 0; readNextRecord(filebase, record); ++index) {
      const int r = static_cast<int>(index / cases.size());
      const int i = static_cast<int>(index % cases.size());
      SCOPED_TRACE(recordPath(r, i));
      walkAhead.offerAhead(record, index);
      if (cases[i].madeBefore) box_.writeFile(servedFile(r, i, cases[i].madeBefore), "123");
      if (cases[i].removedBefore) fs::remove(servedFile(r, i, cases[i].removedBefore));
      const CheckResult result = checkRecord(record, index, rules, filebase, walkAhead);
      EXPECT_EQ(result.outcome, CheckOutcome::kChecked);
      const char* foundIn = cases[i].foundIn;
      EXPECT_EQ(result.flagged, foundIn == nullptr);
      if (foundIn) {
        const std::string folder = foundIn[0] == 'f' ? numbered("C:\\F%d\\", r) : "C:\\S\\";
        EXPECT_EQ(recordFilePath(record),
                  folder + numbered("R%d", r) + numbered("A%d.", i) + (foundIn + 2));
      }
    }
  }
  closeFilebase(filebase);
  disk().forgetFolders();  // the mount is let go of first
}

// The threads keep the descriptors they read a turn's folders on for the
// next turn that asks for the same folder. A search folder put in another's
// place between two turns (the old one renamed away, a new one made) is
// read as it is now: what the new one holds is found, what only the old one
// holds, even made just before the turn, is not.
TEST_F(LookAheadTest, WhereNothingReportsChangesASearchFolderReplacedIsReadAsItIsNow) {
  const std::string served = box_.root() + "/behind-c";
  const auto mount = mountUnreported(served);
  if (!mount->mounted()) GTEST_SKIP() << mount->why();
  const CheckRules rules = searchInS();
  // Each record, missing from its own folder: whether the search folder is
  // replaced just before its turn, the file made just before it in the old
  // one or the new one (nullptr: none), and whether it is found in C:\S\.
  struct Case {
    bool replacedBefore;
    const char* madeIn;
    bool found;
  };
  const std::vector<Case> cases = {
      {false, nullptr, false}, {false, nullptr, false}, {false, "s", true},
      {true, "s", true},       {false, nullptr, false}, {false, "s-old", false},
      {true, "s-old", false},  {false, "s", true},      {false, nullptr, false},
  };
  box_.writeFile(served + "/f/other.txt", "123");
  box_.writeFile(served + "/s/other.txt", "123");
  std::string records;
  for (int i = 0; i < static_cast<int>(cases.size()); ++i)
    records += makeRecord(numbered("A%d.TXT", i), numbered("C:\\F\\A%d.TXT", i), 3);
  box_.writeFile(served + "/files.dat", records);

  Filebase filebase;
  ASSERT_TRUE(openFilebase(filebase, disk(), "C:\\FILES.DAT"));
  {
    WalkAhead walkAhead(disk(), filebase, rules);
    FileRecord record{};
    int replaced = 0;
    for (std::uint32_t index = 0; readNextRecord(filebase, record); ++index) {
      const Case& c = cases[index];
      const int i = static_cast<int>(index);
      SCOPED_TRACE(numbered("record %d", i));
      walkAhead.offerAhead(record, index);
      if (c.replacedBefore) {
        fs::rename(served + "/s", served + numbered("/s-old%d", ++replaced));
        fs::remove_all(served + "/s-old");
        fs::rename(served + numbered("/s-old%d", replaced), served + "/s-old");
        box_.writeFile(served + "/s/other.txt", "123");
      }
      if (c.madeIn) box_.writeFile(served + "/" + c.madeIn + numbered("/a%d.txt", i), "123");
      const CheckResult result = checkRecord(record, index, rules, filebase, walkAhead);
      EXPECT_EQ(result.outcome, CheckOutcome::kChecked);
      EXPECT_EQ(result.flagged, !c.found);
      if (c.found) {
        EXPECT_EQ(recordFilePath(record), numbered("C:\\S\\A%d.TXT", i));
      }
    }
  }
  closeFilebase(filebase);
  disk().forgetFolders();
}

}  // namespace
