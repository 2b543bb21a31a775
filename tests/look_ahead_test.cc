// Probes made ahead of the walk: an answer is taken in the record's turn only
// while nothing says the file's folder changed since it was made, whoever
// changed it.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/file_probe.h"
#include "platform/look_ahead.h"
#include "tests/support/drive_tree.h"

namespace fs = std::filesystem;

namespace {

class LookAheadTest : public DriveTreeTest {
 protected:
  void SetUp() override {
    DriveTreeTest::SetUp();
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2)
      GTEST_SKIP()
          << "one processor: the look-ahead works only while the disk keeps probes waiting";
    startLookAhead(4, 16);
  }
  void TearDown() override {
    stopLookAhead();
    DriveTreeTest::TearDown();
  }

  // Offers the path as record ticket and gives the threads time to answer.
  static void offerAndLetAnswer(std::uint64_t ticket, const std::string& path) {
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

}  // namespace
