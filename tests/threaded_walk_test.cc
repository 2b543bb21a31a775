// A walk whose look-ahead has work for its threads, with the built program
// run as a user runs it: a filebase of thousands of records over a hundred
// folders, on a drive served by a FUSE pass-through that waits on every
// lookup and keeps nothing cached, so probes made ahead of the walk pile up
// and more threads join in, on more than one processor. Every record ends as
// the check writes it. The ThreadSanitizer preset runs this test with a Pelko
// built under it, and any report it makes fails the run.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/sandbox.h"
#include "tests/support/volumes.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFiles = 30;
constexpr long kLookupDelayMicroseconds = 200;

// Record j of a folder: its file there (5 bytes) with the size recorded
// right, wrong (every seventh), or no file at all (every eleventh).
enum class Kind { kRight, kWrongSize, kGone };

Kind kindOf(int file) {
  if (file % 11 == 10) return Kind::kGone;
  if (file % 7 == 0) return Kind::kWrongSize;
  return Kind::kRight;
}

}  // namespace

TEST(ThreadedWalk, OnASlowDiskEveryRecordEndsAsTheCheckWritesIt) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2)
    GTEST_SKIP() << "one processor: the look-ahead's threads cannot run beside the walk";
  Sandbox box;
  PassThroughMount disk(box.root() + "/behind-c", box.mapDrive('C'), kLookupDelayMicroseconds,
                        false, /*cached=*/false);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string served = box.root() + "/behind-c";

  std::string before, after;
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string dir = "D" + std::to_string(folder);
    for (int file = 0; file < kFiles; ++file) {
      const std::string name = "N" + std::to_string(file) + ".TXT";
      const Kind kind = kindOf(file);
      if (kind != Kind::kGone) box.writeFile(served + "/" + dir + "/" + name, "12345");
      const std::string record =
          makeRecord(name, "C:\\" + dir + "\\" + name, kind == Kind::kWrongSize ? 1 : 5, dir, 'b');
      before += record;
      after += kind == Kind::kGone        ? flagged(record)
               : kind == Kind::kWrongSize ? withSize(record, 5)
                                          : record;
    }
  }
  box.writeFile(served + "/FILES.DAT", before);
  box.writeSettings("C:\\FILES.DAT\nN\nY\nNON\n\n");

  // The threads the program has, looked at while it walks.
  const pid_t child = Launch(box).start();
  ASSERT_GT(child, 0);
  long mostThreads = 0;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    mostThreads = std::max(mostThreads, processNumber(child, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(box.root() + "/stdout.txt");
  EXPECT_EQ(readFile(box.root() + "/stdout.txt"), "");
  // The walk's own thread and at least two of the look-ahead's.
  EXPECT_GE(mostThreads, 3) << "the look-ahead's threads never went to work";

  const std::string file = readFile(served + "/FILES.DAT");
  ASSERT_EQ(file.size(), after.size());
  int wrong = 0;
  for (std::size_t i = 0; i < file.size() / record::kSize; ++i)
    if (recordAt(file, i) != recordAt(after, i) && ++wrong <= 5)
      ADD_FAILURE() << "record " << i << " (" << pathOf(recordAt(before, i)) << ")";
  EXPECT_EQ(wrong, 0);
}
