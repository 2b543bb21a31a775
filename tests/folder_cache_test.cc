// The folder listings behind the file probe: each unchanged folder is listed
// once however many probes and search folders touch it, and what changes on
// the disk during a walk is seen by the next probe all the same.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "filebase/relocation.h"
#include "platform/file_probe.h"
#include "tests/support/drive_tree.h"
#include "tests/support/sandbox.h"
#include "text/dos_path.h"

namespace fs = std::filesystem;

namespace {

// Longer than the 20 ms within which a folder's change time is not trusted.
void letChangesSettle() { usleep(60 * 1000); }

using FolderCacheTest = DriveTreeTest;

}  // namespace

TEST_F(FolderCacheTest, SearchOverManyFoldersListsEachOnce) {
  constexpr int kFolders = 200;
  SearchRules rules;
  rules.altExtension = "ZIP";
  for (int i = 0; i < kFolders; ++i) {
    fs::create_directories(drive_ + numbered("/search/s%03d", i));
    rules.searchDirs.push_back(numbered("C:\\SEARCH\\S%03d\\", i));
  }
  for (int i = 0; i < 20; ++i) file(numbered("files/keep%02d.arj", i));
  letChangesSettle();

  auto searchFor = [&](int record) {
    std::string name = numbered("GONE%04d.ARJ", record);
    return relocateFile("C:\\FILES\\" + name, name, rules, disk());
  };
  std::uint64_t before = disk().folderListingsRead();
  for (int record = 0; record < 30; ++record) EXPECT_FALSE(searchFor(record).found) << record;
  // The drive map, the drive's root, files\, search\ and the search folders.
  EXPECT_EQ(disk().folderListingsRead() - before, 4u + kFolders);

  before = disk().folderListingsRead();
  for (int record = 30; record < 60; ++record) EXPECT_FALSE(searchFor(record).found) << record;
  EXPECT_EQ(disk().folderListingsRead() - before, 0u);

  // A file put into one search folder meanwhile: found by the next search,
  // under the alternative name in the last folder, and at most that folder
  // is listed again (not at all where the kernel reports the change).
  file(numbered("search/s%03d/gone0060.zip", kFolders - 1), "12345");
  RelocationResult found = searchFor(60);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.newPath, numbered("C:\\SEARCH\\S%03d\\GONE0060.ZIP", kFolders - 1));
  EXPECT_EQ(found.newName, "GONE0060.ZIP");
  EXPECT_EQ(found.size, 5u);
  EXPECT_LE(disk().folderListingsRead() - before, 1u);
}

TEST_F(FolderCacheTest, MissingFoldersAreProbedWithoutListingAgain) {
  file("files/here.txt");
  letChangesSettle();
  std::uint64_t before = disk().folderListingsRead();
  for (int round = 0; round < 50; ++round) {
    EXPECT_FALSE(probeFile("C:\\NOWHERE\\A.TXT").found);
    EXPECT_FALSE(probeFile("C:\\FILES\\DEEPER\\A.TXT").found);
    EXPECT_TRUE(probeFile("C:\\FILES\\HERE.TXT").found);
  }
  // The drive map, the drive's root and files\, once each.
  EXPECT_EQ(disk().folderListingsRead() - before, 3u);
}

TEST_F(FolderCacheTest, FolderThatAppearsIsSeenAfterItsParentWasReadAgainByAnotherProbe) {
  EXPECT_FALSE(probeFile("C:\\LATE\\B\\DEEP.TXT").found);  // late\ does not exist yet
  file("late/b/deep.txt", "12");
  letChangesSettle();
  // Another probe reads the drive's root again, which now holds late\ ...
  EXPECT_FALSE(probeFile("C:\\OTHER.TXT").found);
  // ... and the first path, whose folder was missing from the old listing, is found.
  ProbeResult deep = probeFile("C:\\LATE\\B\\DEEP.TXT");
  EXPECT_TRUE(deep.found);
  EXPECT_EQ(deep.size, 2u);

  fs::rename(drive_ + "/late", drive_ + "/later");
  letChangesSettle();
  EXPECT_FALSE(probeFile("C:\\OTHER.TXT").found);
  EXPECT_FALSE(probeFile("C:\\LATE\\B\\DEEP.TXT").found);
  EXPECT_TRUE(probeFile("C:\\LATER\\B\\DEEP.TXT").found);

  fs::rename(drive_ + "/later", drive_ + "/late");
  letChangesSettle();
  EXPECT_FALSE(probeFile("C:\\LATER\\B\\DEEP.TXT").found);
  EXPECT_TRUE(probeFile("C:\\LATE\\B\\DEEP.TXT").found);
}

TEST_F(FolderCacheTest, SpellingsOfOneFolderAgree) {
  file("files/a.txt", "1");
  const char* spellings[] = {
      "C:\\FILES\\A.TXT",           "c:/files/a.txt", "C:\\FILES\\\\A.TXT",
      "C:\\X\\..\\FILES\\.\\A.TXT", "C:FILES\\A.TXT",
  };
  for (const char* path : spellings) EXPECT_TRUE(probeFile(path).found) << path;
  fs::remove(drive_ + "/files/a.txt");
  for (const char* path : spellings) EXPECT_FALSE(probeFile(path).found) << path;
  file("files/A.txt", "22");
  for (const char* path : spellings) {
    ProbeResult result = probeFile(path);
    EXPECT_TRUE(result.found) << path;
    EXPECT_EQ(result.size, 2u) << path;
  }
}

TEST_F(FolderCacheTest, SeesFilesCreatedRenamedAndDeletedBetweenProbes) {
  file("live/first.txt", "1");
  EXPECT_TRUE(probeFile("C:\\LIVE\\FIRST.TXT").found);
  EXPECT_FALSE(probeFile("C:\\LIVE\\SECOND.TXT").found);

  fs::rename(drive_ + "/live/first.txt", drive_ + "/live/second.txt");
  EXPECT_FALSE(probeFile("C:\\LIVE\\FIRST.TXT").found);
  EXPECT_TRUE(probeFile("C:\\LIVE\\SECOND.TXT").found);

  file("live/third.txt", "333");
  EXPECT_EQ(probeFile("C:\\LIVE\\THIRD.TXT").size, 3u);
  fs::remove(drive_ + "/live/third.txt");
  EXPECT_FALSE(probeFile("C:\\LIVE\\THIRD.TXT").found);

  // A whole folder appearing and going away.
  EXPECT_FALSE(probeFile("C:\\LATER\\X.TXT").found);
  file("later/x.txt", "xx");
  EXPECT_TRUE(probeFile("C:\\LATER\\X.TXT").found);
  fs::rename(drive_ + "/later", drive_ + "/gone");
  EXPECT_FALSE(probeFile("C:\\LATER\\X.TXT").found);
  EXPECT_TRUE(probeFile("C:\\GONE\\X.TXT").found);
}

// Changes another program makes are seen whether the kernel's signal for
// them gets through or was blocked from the start.
class ChangesFromAnotherProgram : public DriveTreeTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    sigset_t urgent;
    sigemptyset(&urgent);
    sigaddset(&urgent, SIGURG);
    pthread_sigmask(GetParam() ? SIG_BLOCK : SIG_UNBLOCK, &urgent, &before_);
    DriveTreeTest::SetUp();  // the folders and their watches are made anew
  }
  void TearDown() override {
    DriveTreeTest::TearDown();
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  sigset_t before_{};
};

TEST_P(ChangesFromAnotherProgram, AreSeenByTheNextProbe) {
  file("held/a.txt", "1");
  file("held/b.txt", "22");
  EXPECT_TRUE(probeFile("C:\\HELD\\A.TXT").found);
  inAnotherProcess([&] { fs::remove(drive_ + "/held/a.txt"); });
  EXPECT_FALSE(probeFile("C:\\HELD\\A.TXT").found);
  inAnotherProcess([&] {
    std::FILE* f = std::fopen((drive_ + "/held/c.txt").c_str(), "w");
    std::fclose(f);
  });
  EXPECT_TRUE(probeFile("C:\\HELD\\C.TXT").found);
  // The folder the probes hold open is moved away: what is in it is no
  // longer where the records say.
  inAnotherProcess([&] { fs::rename(drive_ + "/held", drive_ + "/moved"); });
  EXPECT_FALSE(probeFile("C:\\HELD\\B.TXT").found);
  EXPECT_EQ(probeFile("C:\\MOVED\\B.TXT").size, 2u);
}

INSTANTIATE_TEST_SUITE_P(Signal, ChangesFromAnotherProgram, ::testing::Values(false, true),
                         [](const auto& param) {
                           return std::string(param.param ? "Blocked" : "Delivered");
                         });

// Without change reports, a folder's place is checked up to the root before
// a probe's answer counts: a folder above it renamed, and another one made
// in its place, are seen at once.
TEST_F(FolderCacheTest, WithoutWatchesAFolderMovedAboveTheFileIsSeen) {
  withoutFolderWatches();
  file("a/b/c/f.txt", "1");
  EXPECT_EQ(probeFile("C:\\A\\B\\C\\F.TXT").size, 1u);
  fs::rename(drive_ + "/a", drive_ + "/moved");
  file("a/b/c/f.txt", "22");
  expectProbes({{"C:\\A\\B\\C\\F.TXT", true, 2}, {"C:\\MOVED\\B\\C\\F.TXT", true, 1}});
  fs::rename(drive_ + "/a/b", drive_ + "/a/gone");
  expectProbes({{"C:\\A\\B\\C\\F.TXT", false, 0}, {"C:\\A\\GONE\\C\\F.TXT", true, 2}});
}

TEST_F(FolderCacheTest, UnchangedFolderIsListedOnce) {
  for (int i = 0; i < 50; ++i) file("many/file" + std::to_string(i) + ".dat");
  // Let the folder's change time fall behind the clock, so its listing is trusted.
  usleep(60 * 1000);
  auto probeAll = [this] {
    for (int i = 0; i < 60; ++i) probeFile("C:\\MANY\\FILE" + std::to_string(i) + ".DAT");
  };
  std::uint64_t before = disk().folderListingsRead();
  probeAll();
  // The drive map, the drive's root and the folder itself.
  EXPECT_EQ(disk().folderListingsRead() - before, 3u);
  before = disk().folderListingsRead();
  probeAll();
  probeAll();
  EXPECT_EQ(disk().folderListingsRead() - before, 0u);
  // A new file is seen; at most its folder is listed again (not at all where
  // the kernel reports the change).
  file("many/file55.dat");
  EXPECT_TRUE(probeFile("C:\\MANY\\FILE55.DAT").found);
  EXPECT_LE(disk().folderListingsRead() - before, 1u);
}

// Without change reports, a name found by another spelling comes from a
// listing under a second old: the exact spelling another program put beside
// its case twin is found a second later, not the twin.
TEST_F(FolderCacheTest, WithoutWatchesTheExactSpellingBesideACaseTwinIsFoundASecondLater) {
  withoutFolderWatches();
  file("twin/twin.txt", "123");
  letChangesSettle();
  EXPECT_EQ(probeFile("C:\\TWIN\\TWIN.TXT").size, 3u);
  inAnotherProcess([&] { file("twin/TWIN.TXT", "12345678901"); });
  usleep(1000 * 1000);
  EXPECT_EQ(probeFile("C:\\TWIN\\TWIN.TXT").size, 11u);
}

// Each Disk keeps folders of its own: two in one process, each with its own
// drive map, answer from their own drives and count their own listings,
// whichever was made last, and one gone leaves the other as it was.
TEST(FolderCacheOfEachDisk, IsItsOwn) {
  Sandbox first, second;
  first.writeFile(first.mapDrive('C') + "/files/a.txt", "1");
  second.writeFile(second.mapDrive('C') + "/files/b.txt", "22");
  Disk one(first.root());
  auto two = std::make_unique<Disk>(second.root());
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(one.probeFile("C:\\FILES\\A.TXT").found);
    EXPECT_FALSE(one.probeFile("C:\\FILES\\B.TXT").found);
    EXPECT_FALSE(two->probeFile("C:\\FILES\\A.TXT").found);
    EXPECT_EQ(two->probeFile("C:\\FILES\\B.TXT").size, 2u);
  }
  const std::uint64_t listed = one.folderListingsRead();
  EXPECT_GT(two->folderListingsRead(), 0u);
  two->forgetFolders();
  EXPECT_EQ(two->probeFile("C:\\FILES\\B.TXT").size, 2u);
  two.reset();
  EXPECT_TRUE(one.probeFile("C:\\FILES\\A.TXT").found);
  EXPECT_EQ(one.folderListingsRead(), listed);
}

namespace {

// A folder of files big0000.arj, big0001.arj, ... (the file's number as its
// content) under files/, 2,000 of them: a listing of about 60 to 90 KB.
constexpr int kBigNames = 2000;
void bigFolder(Sandbox& box, const std::string& drive, const std::string& name) {
  for (int i = 0; i < kBigNames; ++i)
    box.writeFile(drive + "/files/" + name + numbered("/big%04d.arj", i), std::to_string(i));
}

// One way of taking turns between folders under a small listing budget.
struct Turns {
  const char* what;
  std::size_t budget;
  std::vector<const char*> folders;  // each taken in turn, the first twice as often
  bool asSpelled;                    // the names as on the disk, else in capitals
  std::uint64_t mostListings;        // of the whole walk
};

}  // namespace

// Folders whose listings together exceed the budget, or one that alone does,
// taken in turns are not read again on every switch; a folder too big for
// the budget is looked in by exact names without its listing. Every answer
// is the one a Disk with the whole budget gives.
TEST_F(FolderCacheTest, FoldersTakenInTurnsPastTheListingBudgetAreReadABoundedNumberOfTimes) {
  for (const char* name : {"one", "two"}) bigFolder(box_, drive_, name);
  for (int i = 0; i < 20; ++i) file(numbered("files/s%02d/f.arj", i), "12");
  letChangesSettle();
  // The drive map, the drive's root and files\ besides the folders taken in turns.
  const std::vector<Turns> cases = {
      {"two that fit only one at a time", 100 << 10, {"one", "two"}, false, 3 + 2},
      {"one too big, small ones between", 40 << 10, {"one", "s"}, false, 3 + 1 + 20},
      // Each name missing from one of them needs its listing.
      {"two too big, as spelled", 40 << 10, {"one", "two"}, true, 3 + 2 + 8},
  };
  for (const Turns& t : cases) {
    SCOPED_TRACE(t.what);
    disk().forgetFolders();
    setListingBudget(folderCacheOf(disk()), t.budget);
    Disk whole(box_.root());
    const std::uint64_t before = disk().folderListingsRead();
    for (int record = 0; record < 400; ++record) {
      const int number = record / 2 * 7 % kBigNames;
      const std::string folder = t.folders[record % 2];
      std::string path = folder == "s" ? numbered("C:\\FILES\\S%02d\\F.ARJ", number % 20)
                                       : "C:\\FILES\\" + folder + numbered("\\big%04d.arj", number);
      if (record % 50 == 7) path = "C:\\FILES\\" + folder + "\\GONE.ARJ";
      if (!t.asSpelled)
        for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const ProbeResult got = probeFile(path), want = whole.probeFile(path);
      ASSERT_EQ(got.found, want.found) << path;
      EXPECT_EQ(got.size, want.size) << path;
      EXPECT_EQ(got.error, 0) << path;
    }
    EXPECT_LE(disk().folderListingsRead() - before, t.mostListings);
  }
}

// In a folder too big for the budget, with and without watches, its
// listing dropped for another's before each probe: a name spelled otherwise
// than on the disk is found, a name the folder lacks is a miss the disk has
// just confirmed (one another program made a moment ago is found), and one
// removed as spelled is missing.
TEST_F(FolderCacheTest, AFolderTooBigForTheBudgetFindsOtherSpellingsAndMissesOnlyWhatIsGone) {
  for (const char* name : {"big", "other"}) bigFolder(box_, drive_, name);
  auto expectInTurns = [&](const std::vector<Expected>& cases) {
    for (const Expected& c : cases) {
      expectProbes({{"C:\\FILES\\OTHER\\BIG0002.ARJ", true, 1}, c});
    }
  };
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "without watches");
    if (!watched) withoutFolderWatches();
    disk().forgetFolders();
    setListingBudget(folderCacheOf(disk()), 40 << 10);
    letChangesSettle();
    expectInTurns({{"C:\\FILES\\BIG\\BIG0005.ARJ", true, 1},
                   {"C:\\FILES\\BIG\\big0123.arj", true, 3},
                   {"C:\\FILES\\BIG\\LATE.ARJ", false, 0}});
    inAnotherProcess([&] {
      file("files/big/late.arj", "late");
      fs::remove(drive_ + "/files/big/big0007.arj");
    });
    if (!watched) letChangesSettle();
    expectInTurns({{"C:\\FILES\\BIG\\LATE.ARJ", true, 4},
                   {"C:\\FILES\\BIG\\big0007.arj", false, 0},
                   {"C:\\FILES\\BIG\\BIG1999.ARJ", true, 4},
                   {"C:\\FILES\\BIG\\big0008.arj", true, 1}});
    EXPECT_EQ(probeFile("C:\\FILES\\BIG\\GONE.ARJ").error, 0);
    file("files/big/big0007.arj", "7");
    fs::remove(drive_ + "/files/big/late.arj");
  }
}

namespace {

// The test's disk, with a change made by another process just before the
// probe of one path: a change in the middle of a search.
class ChangeBeforeProbe : public Probes {
 public:
  ChangeBeforeProbe(Disk& disk, std::string path, std::function<void()> change)
      : disk_(disk), path_(std::move(path)), change_(std::move(change)) {}
  ProbeResult probeFile(std::string_view path) override {
    if (change_ && path == path_) {
      inAnotherProcess(change_);
      change_ = nullptr;
    }
    return disk_.probeFile(path);
  }
  bool answerFoundAhead(std::uint32_t, std::uint64_t&) override { return false; }
  void beginSearch() override { disk_.beginSearch(); }
  bool endSearch() override { return disk_.endSearch(); }

 private:
  Disk& disk_;
  std::string path_;
  std::function<void()> change_;
};

}  // namespace

TEST_F(FolderCacheTest, SearchSeesWhatChangedBeforeItAndDuringIt) {
  constexpr int kFolders = 200;
  SearchRules rules;
  rules.altExtension = "ZIP";
  const std::string elsewhere = box_.root() + "/elsewhere";
  fs::create_directories(elsewhere + "/a/b");
  for (int i = 0; i < kFolders; ++i) {
    if (i == 1)
      fs::create_directory_symlink(elsewhere + "/a/b", drive_ + "/search/s001");
    else
      fs::create_directories(drive_ + numbered("/search/s%03d", i));
    rules.searchDirs.push_back(numbered("C:\\SEARCH\\S%03d\\", i));
  }
  file("files/keep.arj");
  letChangesSettle();

  // A record's check as the walk makes it: its own path, then the search.
  auto searchFor = [&](int record, Probes& probes) {
    std::string name = numbered("GONE%04d.ARJ", record);
    EXPECT_FALSE(probes.probeFile("C:\\FILES\\" + name).found) << record;
    return relocateFile("C:\\FILES\\" + name, name, rules, probes);
  };
  auto expectFound = [](const RelocationResult& result, const std::string& path) {
    EXPECT_TRUE(result.found) << path;
    EXPECT_EQ(result.newPath, path);
  };
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "without watches");
    if (!watched) withoutFolderWatches();
    const int base = watched ? 0 : 100;
    for (int record = base; record < base + 3; ++record)
      EXPECT_FALSE(searchFor(record, disk()).found) << record;

    // Made by another program between two records' searches: the own name
    // in S007 is found before the alternative name in S003, which comes
    // earlier in the folders' order but in a later stage.
    inAnotherProcess([&] {
      file(numbered("search/s003/gone%04d.zip", base + 3));
      file(numbered("search/s007/gone%04d.arj", base + 3));
    });
    expectFound(searchFor(base + 3, disk()), numbered("C:\\SEARCH\\S007\\GONE%04d.ARJ", base + 3));

    // A search folder reached through a link, whose target's parent is moved
    // away and made anew with the file: nothing reports that to the folder
    // the link led to, so its place is asked of the disk.
    inAnotherProcess([&] {
      fs::rename(elsewhere + "/a", elsewhere + numbered("/old%d", base));
      fs::create_directories(elsewhere + "/a/b");
      box_.writeFile(elsewhere + numbered("/a/b/gone%04d.arj", base + 4), "x");
    });
    expectFound(searchFor(base + 4, disk()), numbered("C:\\SEARCH\\S001\\GONE%04d.ARJ", base + 4));

    // Made in S000 while the search is at S150, long after S000 was passed
    // over: where the kernel reports it, the search ends in the state of the
    // disk after the change, as a search begun after it finds it. (Where
    // nothing reports it, S000 was read and passed over before the change.)
    if (watched) {
      ChangeBeforeProbe changing(disk(), numbered("C:\\SEARCH\\S150\\GONE%04d.ARJ", base + 5),
                                 [&] { file(numbered("search/s000/gone%04d.arj", base + 5)); });
      expectFound(searchFor(base + 5, changing),
                  numbered("C:\\SEARCH\\S000\\GONE%04d.ARJ", base + 5));
    }
    // A search folder replaced by another between two searches.
    inAnotherProcess([&] {
      fs::rename(drive_ + "/search/s009", drive_ + numbered("/search/old%d", base));
      fs::create_directories(drive_ + "/search/s009");
      file(numbered("search/s009/gone%04d.zip", base + 6));
    });
    expectFound(searchFor(base + 6, disk()), numbered("C:\\SEARCH\\S009\\GONE%04d.ZIP", base + 6));
  }
}
