// Every record stays whole, whatever ends the walk or fails its writes, with
// the built program run as a user runs it: a walk killed outright leaves no
// torn record and a rerun finishes it; a rewrite the disk cannot complete
// (past the file size limit, on a full disk) leaves the record byte for byte
// as it was and stops the walk, on a terminal too.
#include <sys/statvfs.h>

#include <algorithm>
#include <memory>

#include "tests/faults_walk.h"
#include "tests/support/tmux.h"

using namespace faults;

namespace {

// A small ext2 volume of 4 KiB blocks, loop-mounted on a folder for as long
// as the object lives. mounted() is false, with why() saying why, where this
// machine cannot mount one.
class SmallVolume {
 public:
  SmallVolume(const std::string& image, const std::string& folder) : folder_(folder) {
    if (geteuid() != 0) {
      why_ = "mounting a loop device needs root";
      return;
    }
    if (std::system("command -v mkfs.ext2 >/dev/null 2>&1") != 0) {
      why_ = "mkfs.ext2 is not installed (e2fsprogs)";
      return;
    }
    const std::string make = "truncate -s 1M '" + image + "' && mkfs.ext2 -q -F -b 4096 -m 0 '" +
                             image + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      why_ = "mkfs.ext2 failed on " + image;
      return;
    }
    const std::string mount = "mount -o loop '" + image + "' '" + folder + "' 2>&1";
    if (std::system(mount.c_str()) != 0) {
      why_ = "this machine cannot loop-mount an ext2 image (mount -o loop failed)";
      return;
    }
    mounted_ = true;
  }
  ~SmallVolume() {
    if (mounted_) std::system(("umount '" + folder_ + "'").c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Takes every free block with a filler file. Returns whether none is left.
  bool fill() const {
    const int fd = open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const std::string chunk(kBlock, 'f');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    fsync(fd);
    close(fd);
    struct statvfs volume {};
    return statvfs(folder_.c_str(), &volume) == 0 && volume.f_bfree == 0;
  }

  static constexpr std::size_t kBlock = 4096;

 private:
  std::string folder_;
  std::string why_;
  bool mounted_ = false;
};

// Writes bytes to path leaving the 4 KiB block `hole` unwritten: the file is
// sparse there, and its bytes read as zero.
bool writeSparse(const std::string& path, const std::string& bytes, std::size_t hole) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t at = 0; at < bytes.size(); at += SmallVolume::kBlock) {
    if (at / SmallVolume::kBlock == hole) continue;
    const std::size_t length = std::min(SmallVolume::kBlock, bytes.size() - at);
    ok = ok && pwrite(fd, bytes.data() + at, length, static_cast<off_t>(at)) ==
                   static_cast<ssize_t>(length);
  }
  ok = ok && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

TEST(KilledWalk, LeavesNoTornRecordAndARerunFinishesIt) {
  Sandbox box;
  const LongWalk walk = layOutSlowWalk(box);
  // Killed soon after it starts, then further on, each run going on from
  // what the last one left.
  for (std::size_t killAt : {std::size_t{0}, walk.records / 8, walk.records / 4}) {
    const pid_t child = Launch(box).start();
    const bool reached = waitFor([&] { return walkReached(walk, killAt); });
    kill(child, SIGKILL);
    EXPECT_TRUE(reached) << "record " << killAt << " was never rewritten";
    ASSERT_EQ(waitProgram(child), 128 + SIGKILL) << "the walk ended before it was killed";
    const std::size_t rewritten = expectNoTornRecord(walk, readFile(walk.filebase));
    EXPECT_GT(rewritten, killAt);
    EXPECT_LT(rewritten, walk.records) << "the walk was done when it was killed";
  }
  EXPECT_EQ(waitProgram(Launch(box).start()), 0);
  EXPECT_EQ(readFile(walk.filebase), recordsAfter(0, walk.records) + walk.tail);
}

// A rewrite the disk cannot complete. The walk of faults_walk.h (every record
// changes) meets a record it cannot write: past the file size limit (EFBIG),
// or needing a new block on a full volume (ENOSPC), where the records in a
// hole of the sparse filebase read as zero bytes. Where the record straddles
// the limit or the edge of the hole, the write gets partway first. Each time
// the record on disk must stay byte for byte as it was, the records before
// it are rewritten, the ones after it untouched, and the run ends with exit
// code 2 and one line naming the record.
TEST(RewriteThatCannotBeCompleted, LeavesTheRecordWholeAndStopsTheWalk) {
  constexpr std::size_t kNone = SIZE_MAX;
  const struct {
    const char* name;
    std::size_t sizeLimit;  // prlimit --fsize, or 0 for a full disk
    std::size_t hole;       // the block left as a hole on the full disk
    std::size_t kept;       // a record laid out as needing no change
    std::size_t failing;    // the record whose rewrite fails
    bool partial;           // its write gets partway first
    const char* reason;
  } cases[] = {
      {"size limit at a record's start", 5 * kRecord, 0, kNone, 5, false, "File too large"},
      {"size limit inside a record", 5 * kRecord + 200, 0, kNone, 5, true, "File too large"},
      // Block 1 holds records 8 to 13 whole and the ends of 7 and 14.
      {"full disk, the record in a hole", 0, 1, 7, 8, false, "No space left on device"},
      {"full disk, the record half in a hole", 0, 1, kNone, 7, true, "No space left on device"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Sandbox box;
    const std::string c = box.mapDrive('C');
    std::unique_ptr<SmallVolume> volume;
    if (k.sizeLimit == 0) {
      volume = std::make_unique<SmallVolume>(box.root() + "/volume.img", c);
      if (!volume->mounted()) GTEST_SKIP() << volume->why();
    }
    const LongWalk walk = layOutLongWalk(box, 30);
    std::string laidOut = recordsBefore(0, walk.records) + walk.tail;
    if (k.kept != kNone)
      laidOut.replace(k.kept * kRecord, kRecord,
                      makeRecord("F0.TXT", "C:\\NEW\\F0.TXT", kFoundSize));
    // The layout is what the case says it is.
    const std::size_t edge = k.sizeLimit != 0 ? k.sizeLimit : k.hole * SmallVolume::kBlock;
    ASSERT_EQ(k.failing * kRecord < edge, k.partial);
    ASSERT_LT(edge, (k.failing + 1) * kRecord);
    if (volume) {
      ASSERT_TRUE(writeSparse(walk.filebase, laidOut, k.hole));
      ASSERT_TRUE(volume->fill()) << "the volume still has room";
    } else {
      box.writeFile(walk.filebase, laidOut);
    }
    const std::string before = readFile(walk.filebase);
    ASSERT_EQ(before.size(), laidOut.size());

    Launch launch(box);
    launch.alarm(20);
    // Through prlimit, SIGXFSZ put back to its default first: a write past
    // the limit would kill the program unless it sees to the signal itself.
    if (k.sizeLimit != 0)
      launch.through({"prlimit", "--fsize=" + std::to_string(k.sizeLimit)}).defaultAction(SIGXFSZ);
    const RunResult run = launch.run();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "Pelko error - unable to write record " + std::to_string(k.failing) +
                              " of C:\\FILES.DAT: " + k.reason + "\n");
    std::string expected = before;
    for (std::size_t i = 0; i < k.failing; ++i)
      if (i != k.kept) expected.replace(i * kRecord, kRecord, recordAfter(i));
    const std::string after = readFile(walk.filebase);
    ASSERT_EQ(after.size(), expected.size()) << "the filebase changed length";
    for (std::size_t i = 0; i < walk.records; ++i)
      EXPECT_TRUE(after.compare(i * kRecord, kRecord, expected, i * kRecord, kRecord) == 0)
          << "record " << i
          << (i < k.failing    ? " is not rewritten"
              : i == k.failing ? " is not as it was"
                               : " was touched");
    EXPECT_EQ(after.substr(walk.records * kRecord), walk.tail);
  }
}

// The same on a terminal: the screen, colours, cursor and keyboard mode are
// given back before the line is printed, and the line stands whole below the
// display.
TEST(RewriteThatCannotBeCompleted, GivesTheTerminalBackAndPrintsTheLineBelowTheDisplay) {
  if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 30);
  Tmux tmux;
  const std::string screen =
      runInPane(tmux, box, "prlimit --fsize=" + std::to_string(5 * kRecord + 200) + " ./pelko", 2);
  EXPECT_NE(
      screen.find("\nPelko error - unable to write record 5 of C:\\FILES.DAT: File too large\n"),
      std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Pelko v1.0"), std::string::npos) << "the display is not left standing";
  EXPECT_EQ(readFile(walk.filebase).substr(5 * kRecord),
            recordsBefore(5, walk.records) + walk.tail);
}
