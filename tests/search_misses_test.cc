// A search for a moved file passes over the candidates its search folders'
// listings prove missing, without a probe each: what it finds is what
// probing every candidate finds, in the same order, and what changes on the
// disk during it is seen as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "filebase/relocation.h"
#include "platform/file_probe.h"
#include "tests/support/drive_tree.h"

namespace fs = std::filesystem;

namespace {

// The test's disk with its probes counted. Passing over is the disk's own
// unless told not to: every candidate is then probed, as before the
// search passed any over. A change can be made by another process just
// before the search folders are first passed over for a given name.
class CountedProbes : public Probes {
 public:
  CountedProbes(Disk& disk, bool passOver) : disk_(disk), passOver_(passOver) {}
  ProbeResult probeFile(std::string_view path) override {
    ++probes;
    return disk_.probeFile(path);
  }
  bool answerFoundAhead(std::uint32_t, std::uint64_t&) override { return false; }
  void beginSearch() override { disk_.beginSearch(); }
  bool endSearch() override { return disk_.endSearch(); }
  std::size_t firstToProbe(const std::vector<std::string>& folders, std::size_t from,
                           std::string_view name) override {
    if (change && name == changeAt) {
      inAnotherProcess(change);
      change = nullptr;
    }
    return passOver_ ? disk_.firstToProbe(folders, from, name) : from;
  }

  int probes = 0;
  std::string changeAt;
  std::function<void()> change;

 private:
  Disk& disk_;
  bool passOver_;
};

class SearchMissesTest : public DriveTreeTest {
 protected:
  void SetUp() override {
    DriveTreeTest::SetUp();
    rules_.altExtension = "ZIP";
    for (int i = 0; i < kFolders; ++i) {
      fs::create_directories(drive_ + numbered("/search/s%03d", i));
      rules_.searchDirs.push_back(numbered("C:\\SEARCH\\S%03d\\", i));
    }
    file("files/keep.arj");
  }

  // A record's check as the walk makes it: its own path, then the search.
  RelocationResult searchFor(const std::string& name, Probes& probes) {
    EXPECT_FALSE(probes.probeFile("C:\\FILES\\" + name).found) << name;
    return relocateFile("C:\\FILES\\" + name, name, rules_, probes);
  }

  static constexpr int kFolders = 200;
  SearchRules rules_;
};

}  // namespace

TEST_F(SearchMissesTest, FindsWhatProbingEachCandidateFinds) {
  // Each record's name, the entries made for it (a trailing slash makes a
  // folder), and where the search is to find it ("" for nowhere).
  struct Case {
    const char* name;
    std::vector<const char*> entries;
    const char* found;
  };
  const std::vector<Case> cases = {
      {"NOWHERE.ARJ", {}, ""},
      {"ONE.ARJ", {"search/s150/one.arj"}, "C:\\SEARCH\\S150\\ONE.ARJ"},
      {"CASE.ARJ", {"search/s030/CaSe.ArJ"}, "C:\\SEARCH\\S030\\CASE.ARJ"},
      {"TWO.ARJ", {"search/s010/two.zip", "search/s190/two.arj"}, "C:\\SEARCH\\S190\\TWO.ARJ"},
      {"ALT.ARJ", {"search/s199/Alt.Zip"}, "C:\\SEARCH\\S199\\ALT.ZIP"},
      {"CAF\x82.ARJ", {"search/s020/caf\xc3\xa9.arj"}, "C:\\SEARCH\\S020\\CAF\x82.ARJ"},
      {"FOLDER.ARJ",
       {"search/s005/folder.arj/", "search/s007/folder.arj"},
       "C:\\SEARCH\\S007\\FOLDER.ARJ"},
      {"DOT?.ARJ", {"search/s120/dot1.arj"}, "C:\\SEARCH\\S120\\DOT?.ARJ"},
  };
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "without watches");
    if (!watched) withoutFolderWatches();
    CountedProbes passing(disk(), true), each(disk(), false);
    // Every search folder listed once before the cases' files are made.
    EXPECT_FALSE(searchFor("FIRST.ARJ", passing).found);
    for (const Case& c : cases) {
      for (const char* entry : c.entries) {
        std::string path = entry;
        if (path.back() == '/')
          fs::create_directories(drive_ + "/" + path);
        else
          file(path, "12345");
      }
      for (int round = 0; round < 2; ++round) {
        RelocationResult passed = searchFor(c.name, passing);
        RelocationResult probed = searchFor(c.name, each);
        EXPECT_EQ(passed.found, *c.found != '\0') << c.name;
        EXPECT_EQ(passed.found, probed.found) << c.name;
        if (passed.found) {
          EXPECT_EQ(passed.newPath, c.found);
          EXPECT_EQ(passed.newPath, probed.newPath);
          EXPECT_EQ(passed.newName, probed.newName);
          EXPECT_EQ(passed.size, 5u) << c.name;
        }
      }
      for (const char* entry : c.entries) fs::remove_all(drive_ + "/" + entry);
    }
  }
}

TEST_F(SearchMissesTest, ProbesOnlyWhatTheListingsLeaveOpen) {
  file("search/s150/here.arj");
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "without watches");
    if (!watched) withoutFolderWatches();
    CountedProbes probes(disk(), true);
    EXPECT_FALSE(searchFor("FIRST.ARJ", probes).found);
    // The fewest probes of a few searches for the name: a mount made or
    // ended anywhere on the machine during one (other tests mount volumes)
    // has it made again, each candidate probed.
    auto fewestProbes = [&](const std::string& name, bool found) {
      int fewest = 1 << 30;
      for (int attempt = 0; attempt < 5; ++attempt) {
        probes.probes = 0;
        EXPECT_EQ(searchFor(name, probes).found, found) << name;
        fewest = std::min(fewest, probes.probes);
      }
      return fewest;
    };
    // Its own path, and its alternative name in its own folder; where
    // nothing reports the folders' changes, every candidate too.
    EXPECT_EQ(fewestProbes("GONE.ARJ", false), watched ? 2 : 2 + 2 * kFolders);
    EXPECT_EQ(fewestProbes("HERE.ARJ", true), watched ? 3 : 3 + 150);
  }
}

TEST_F(SearchMissesTest, ChangesJustBeforeItAreSeen) {
  CountedProbes probes(disk(), true);
  EXPECT_FALSE(searchFor("FIRST.ARJ", probes).found);
  // The file moved on from the folder its listing has it in, to a later one.
  file("search/s100/moving.arj");
  EXPECT_TRUE(searchFor("MOVING.ARJ", probes).found);
  probes.changeAt = "MOVING.ARJ";
  probes.change = [&] {
    fs::rename(drive_ + "/search/s100/moving.arj", drive_ + "/search/s180/moving.arj");
  };
  RelocationResult moved = searchFor("MOVING.ARJ", probes);
  EXPECT_TRUE(moved.found);
  EXPECT_EQ(moved.newPath, "C:\\SEARCH\\S180\\MOVING.ARJ");
  // Made in the first folder just before the name is passed over there.
  probes.changeAt = "LATE.ARJ";
  probes.change = [&] { file("search/s000/late.arj"); };
  RelocationResult late = searchFor("LATE.ARJ", probes);
  EXPECT_TRUE(late.found);
  EXPECT_EQ(late.newPath, "C:\\SEARCH\\S000\\LATE.ARJ");
  // A search folder replaced by another holding the file.
  probes.changeAt = "REPLACED.ARJ";
  probes.change = [&] {
    fs::rename(drive_ + "/search/s050", drive_ + "/search/old050");
    fs::create_directories(drive_ + "/search/s050");
    file("search/s050/replaced.zip");
  };
  RelocationResult replaced = searchFor("REPLACED.ARJ", probes);
  EXPECT_TRUE(replaced.found);
  EXPECT_EQ(replaced.newPath, "C:\\SEARCH\\S050\\REPLACED.ZIP");
}

TEST_F(SearchMissesTest, PlacesTakenOnTrustAreAskedAtItsEnd) {
  // A search folder reached through a link: nothing reports a change above
  // the folder the link leads to, so its place is confirmed in the search
  // that passes it over, and again at that search's end.
  const std::string elsewhere = box_.root() + "/elsewhere";
  fs::create_directories(elsewhere + "/a/b");
  fs::remove(drive_ + "/search/s001");
  fs::create_directory_symlink(elsewhere + "/a/b", drive_ + "/search/s001");
  CountedProbes probes(disk(), true);
  EXPECT_FALSE(searchFor("FIRST.ARJ", probes).found);
  EXPECT_FALSE(searchFor("SECOND.ARJ", probes).found);
  // Between the search under its own name and under the alternative one,
  // the link's target is moved away and made anew with the file.
  probes.changeAt = "THIRD.ZIP";
  probes.change = [&] {
    fs::rename(elsewhere + "/a", elsewhere + "/old");
    fs::create_directories(elsewhere + "/a/b");
    box_.writeFile(elsewhere + "/a/b/third.zip", "x");
  };
  RelocationResult third = searchFor("THIRD.ARJ", probes);
  EXPECT_TRUE(third.found);
  EXPECT_EQ(third.newPath, "C:\\SEARCH\\S001\\THIRD.ZIP");
}
