// A walk whose look-ahead has work for its threads, with the built program
// run as a user runs it: a filebase of thousands of records over a hundred
// folders, on a drive served by a FUSE pass-through that waits on every
// lookup and keeps nothing cached, so probes made ahead of the walk pile up
// and more threads join in, on more than one processor; and on a local disk
// just mounted, whose folders are read from the disk itself (nothing of it
// cached), so that the threads open and read the coming folders ahead of the
// walk. Every record ends as the check writes it. The ThreadSanitizer preset
// runs these tests with a Pelko built under it, and any report it makes
// fails the run.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// Adds the record of file N<file>.TXT in folder dir (C:\dir) to before, and
// what the check makes of it to after.
void addRecord(const std::string& dir, int file, Kind kind, std::string& before,
               std::string& after) {
  const std::string name = "N" + std::to_string(file) + ".TXT";
  const std::string record =
      makeRecord(name, "C:\\" + dir + "\\" + name, kind == Kind::kWrongSize ? 1 : 5, dir, 'b');
  before += record;
  after += kind == Kind::kGone        ? flagged(record)
           : kind == Kind::kWrongSize ? withSize(record, 5)
                                      : record;
}

// Every record of file is as in after.
void expectRecords(const std::string& file, const std::string& before, const std::string& after) {
  ASSERT_EQ(file.size(), after.size());
  int wrong = 0;
  for (std::size_t i = 0; i < file.size() / record::kSize; ++i)
    if (recordAt(file, i) != recordAt(after, i) && ++wrong <= 5)
      ADD_FAILURE() << "record " << i << " (" << pathOf(recordAt(before, i)) << ")";
  EXPECT_EQ(wrong, 0);
}

bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// An ext2 image made from a folder, attached to a loop device that reads the
// image file past the host's page cache, and mounted on a folder for as long
// as the object lives: every folder and file of it is read from the disk the
// first time. mounted() is false, and why() says why, where that cannot be
// had here.
class ColdVolume {
 public:
  ColdVolume(const std::string& from, const std::string& image, const std::string& folder)
      : folder_(folder) {
    if (geteuid() != 0) {
      why_ = "attaching a loop device needs root";
      return;
    }
    if (!have("mkfs.ext2") || !have("losetup")) {
      why_ = "mkfs.ext2 or losetup is not installed (e2fsprogs, mount)";
      return;
    }
    if (std::system(
            ("mkfs.ext2 -q -F -d '" + from + "' '" + image + "' 32M >/dev/null 2>&1").c_str()) !=
        0) {
      why_ = "mkfs.ext2 could not make the image from a folder (-d)";
      return;
    }
    const std::string attach = "losetup --direct-io=on --find --show '" + image + "'";
    FILE* out = popen((attach + " 2>/dev/null").c_str(), "r");
    char line[128] = {};
    if (out && std::fgets(line, sizeof line, out)) device_ = line;
    if (out) pclose(out);
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
    if (device_.empty()) {
      why_ = "this machine gives no loop device: " + attach + " failed";
      return;
    }
    std::filesystem::create_directories(folder);
    if (std::system(("mount '" + device_ + "' '" + folder + "' >/dev/null 2>&1").c_str()) != 0) {
      why_ = "this machine cannot mount " + device_;
      return;
    }
    mounted_ = true;
  }
  ~ColdVolume() {
    if (mounted_) unmountPatiently("umount '" + folder_ + "'");
    if (!device_.empty()) std::system(("losetup -d '" + device_ + "' 2>/dev/null").c_str());
  }
  ColdVolume(const ColdVolume&) = delete;
  ColdVolume& operator=(const ColdVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string folder_;
  std::string device_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace

// Folders on a local disk that keep the walk waiting (a cold cache) are
// opened and read by the look-ahead's threads, many at once, and the walk
// then lists each from the system's caches: names in another case, a wrong
// size, a file gone, a folder named in another case, a folder not there at
// all end exactly as a walk record by record ends them.
TEST(ThreadedWalk, OnAColdLocalDiskEveryRecordEndsAsTheCheckWritesIt) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2)
    GTEST_SKIP() << "one processor: the look-ahead's threads cannot run beside the walk";
  Sandbox box;
  const std::string staged = box.root() + "/staged";
  std::string before, after;
  for (int folder = 0; folder < 150; ++folder) {
    // Every seventh folder is spelled in lower case on the disk, and every
    // thirteenth is not there.
    const std::string dir = "D" + std::to_string(folder);
    const std::string onDisk = folder % 7 == 3 ? "d" + std::to_string(folder) : dir;
    for (int file = 0; file < kFiles; ++file) {
      const Kind kind = folder % 13 == 5 ? Kind::kGone : kindOf(file);
      // Every third name is spelled in lower case on the disk.
      const std::string name =
          (file % 3 == 1 ? "n" : "N") + std::to_string(file) + (file % 3 == 1 ? ".txt" : ".TXT");
      if (kind != Kind::kGone) box.writeFile(staged + "/" + onDisk + "/" + name, "12345");
      addRecord(dir, file, kind, before, after);
    }
  }
  ColdVolume volume(staged, box.root() + "/image", box.root() + "/drives/c");
  if (!volume.mounted()) GTEST_SKIP() << volume.why();
  std::filesystem::create_directory_symlink(box.root() + "/drives/c",
                                            box.root() + "/dosdevices/c:");
  const std::string d = box.mapDrive('D');
  box.writeFile(d + "/FILES.DAT", before);
  box.writeSettings("D:\\FILES.DAT\nN\nY\nNON\n\n");

  const RunResult run = Launch(box).alarm(60).run();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "");
  expectRecords(readFile(d + "/FILES.DAT"), before, after);
}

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
      const Kind kind = kindOf(file);
      const std::string name = "N" + std::to_string(file) + ".TXT";
      if (kind != Kind::kGone) box.writeFile(served + "/" + dir + "/" + name, "12345");
      addRecord(dir, file, kind, before, after);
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

  expectRecords(readFile(served + "/FILES.DAT"), before, after);
}
