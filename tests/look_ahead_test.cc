// Probes made ahead of the walk: an answer is taken in the record's turn only
// while nothing says the file's folder changed since it was made, whoever
// changed it and however: every kind of change reported counts, and where no
// watch reports, an answer holds for under a second.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/file_probe.h"
#include "platform/look_ahead.h"
#include "platform/posix/folders/folder_watch.h"
#include "tests/support/drive_tree.h"

namespace fs = std::filesystem;

namespace {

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
    startLookAhead(disk(), 4, kRecords);
  }
  void TearDown() override {
    stopLookAhead();
    DriveTreeTest::TearDown();
  }

  // Offers the path as record ticket and gives the threads time to answer.
  void offerAndLetAnswer(std::uint64_t ticket, const std::string& path) {
    ASSERT_TRUE(lookAheadOffer(ticket, path));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

TEST_F(LookAheadTest, AnAnswerHoldsOnlyWhileItsFolderIsUnchanged) {
  file("held/a.txt", "1");
  file("held/b.txt", "22");
  file("held/c.txt", "333");
  ASSERT_TRUE(probeFile("C:\\HELD\\A.TXT").found);  // the folder is known and listed

  std::uint64_t size = 0;
  offerAndLetAnswer(1, "C:\\HELD\\A.TXT");
  EXPECT_TRUE(lookAheadTake(1, size));
  EXPECT_EQ(size, 1u);

  // Answered, then the folder is moved away by another program.
  offerAndLetAnswer(2, "C:\\HELD\\B.TXT");
  inAnotherProcess([&] { fs::rename(drive_ + "/held", drive_ + "/moved"); });
  EXPECT_FALSE(lookAheadTake(2, size)) << "an answer from a folder moved away was taken";
  EXPECT_FALSE(probeFile("C:\\HELD\\B.TXT").found);

  // Answered, then the file itself is removed.
  offerAndLetAnswer(3, "C:\\MOVED\\C.TXT");
  inAnotherProcess([&] { fs::remove(drive_ + "/moved/c.txt"); });
  EXPECT_FALSE(lookAheadTake(3, size)) << "an answer for a file removed since was taken";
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
      for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(lookAheadOffer(ticket++, path(i)));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (round == 1) inAnotherProcess([&] { c.change(drive_ + "/" + folder + "/f0.txt"); });
      int held = 0;
      for (std::uint64_t t = first; t < ticket; ++t) held += lookAheadTake(t, size) ? 1 : 0;
      // The walk makes an answer itself in the record's turn where no thread
      // took it (a machine too busy to run them): that one is made now, and
      // holds.
      if (round == 1) {
        EXPECT_LT(held, kRecords / 2) << "answers from before the change were taken";
      }
    }
  }
}

// Where no watch reports a folder's changes, an answer holds while it is
// young, and never a second after it was made: files resized meanwhile are
// probed again.
TEST_F(LookAheadTest, WhereNoWatchReportsAnAnswerHoldsUnderASecond) {
  withoutFolderWatches();
  for (int i = 0; i < kRecords; ++i) file("quiet/f" + std::to_string(i) + ".txt", "123");
  auto path = [](int i) { return "C:\\QUIET\\F" + std::to_string(i) + ".TXT"; };
  ASSERT_TRUE(probeFile(path(0)).found);
  std::uint64_t size = 0;
  std::uint64_t ticket = 0;
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t first = ticket;
    for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(lookAheadOffer(ticket++, path(i)));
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
    for (std::uint64_t t = first; t < ticket; ++t) stale += lookAheadTake(t, size) && size == 3;
    if (round == 1) {
      EXPECT_EQ(stale, 0) << "answers over a second old were taken";
    }
  }
  EXPECT_EQ(probeFile(path(0)).size, 7u);
}

}  // namespace
