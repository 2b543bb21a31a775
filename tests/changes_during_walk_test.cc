// The disk changed while the walk is held (stopped with SIGSTOP, then
// continued) a little before it reaches what changed, with answers for those
// records found ahead of it already: a volume mounted over a drive's folder
// or over a folder below it, one unmounted there, a folder bind-mounted
// there; files created, deleted, resized in place, renamed over from another
// folder and given their exact spelling beside a case twin, on ext2, tmpfs,
// a FUSE filesystem (a type on no list: treated as remote) and in folders no
// watch covers. Every record ends exactly as a fresh run over the changed
// tree leaves it. The tests mount in a mount namespace of their own.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/faults_walk.h"
#include "tests/support/sandbox.h"
#include "tests/support/volumes.h"

namespace fs = std::filesystem;

namespace {

// The walk is slowed by records of files that are gone, each a pattern
// looked for in every search folder, under its own name and the alternative
// one, before it is flagged (a pattern is matched against every name of a
// folder, and each search folder holds kNamesInEach); the records the
// changes are about come after kLeadRecords of them, each followed by one
// more.
constexpr int kSearchFolders = 200;
constexpr int kNamesInEach = 100;
constexpr std::size_t kLeadRecords = 100;
// The walk is held once it has written this record of the lead: by then
// the records after the lead have been offered to the look-ahead, and their
// folders read ahead where the disk is slow.
constexpr std::size_t kHeldAt = 20;

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Why the test cannot run here, or empty: it mounts, so it needs root and a
// mount namespace of its own, so that nothing it mounts is seen outside.
std::string cannotMountHere() {
  if (geteuid() != 0) return "mounting needs root";
  if (unshare(CLONE_NEWNS) != 0) return "no mount namespace of its own";
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "the mounts could not be made private";
  return "";
}

// As cannotMountHere, for tests that make ext2 images too.
std::string cannotMountImagesHere() {
  const std::string why = cannotMountHere();
  if (!why.empty() || have("mkfs.ext2")) return why;
  return "mkfs.ext2 is not installed (e2fsprogs)";
}

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// An ext2 image holding the files of folder `from` at its root.
bool makeImage(const std::string& image, const std::string& from) {
  return run("mkfs.ext2 -q -F -I 128 -m 0 -d '" + from + "' '" + image + "' 8M");
}

// A walk laid out to be held: drive C: holds what changes, drive D: the
// filebase and the empty search folders.
struct HeldWalk {
  Sandbox box;
  std::string c = box.mapDrive('C');
  std::string d = box.mapDrive('D');
  std::string filebase = d + "/files.dat";

  HeldWalk() {
    std::string searchFolders;
    for (int k = 0; k < kSearchFolders; ++k) {
      const std::string folder = "S" + std::to_string(k);
      makeFolders(d + "/" + folder);
      for (int n = 0; n < kNamesInEach; ++n)
        box.writeFile(d + "/" + folder + "/x" + std::to_string(n) + ".dat", "");
      searchFolders += "D:\\" + folder + "\\\n";
    }
    box.writeSettings("D:\\FILES.DAT\nY\nY\nZIP\n\n" + searchFolders);
  }
};

// Every record's filler is an even byte: the flag byte is filled too, and its
// bit 0 must be clear until the walk sets it.
std::string slowRecord(std::size_t i) {
  const std::string name = "G" + std::to_string(i) + "?.TXT";
  return makeRecord(name, "D:\\GONE\\" + name, 1, "slow " + std::to_string(i), 'r');
}

// The filebase: the lead, then each record under test followed by a slow one.
std::string filebaseOf(const std::vector<std::string>& records) {
  std::string bytes;
  for (std::size_t i = 0; i < kLeadRecords; ++i) bytes += slowRecord(i);
  for (std::size_t i = 0; i < records.size(); ++i)
    bytes += records[i] + slowRecord(kLeadRecords + i);
  return bytes;
}

// Starts the box's program, through the command `through` (its words; the
// program's path follows them) when given.
pid_t startThrough(const Sandbox& box, const std::vector<std::string>& through) {
  return Launch(box).through(through).alarm(60).start();
}

// Runs the walk, holds it once it is well into the lead, makes the change
// meanwhile and lets it go on; then walks the filebase as it was
// before once more, over the changed tree. Every record must end the same.
void expectHeldWalkEndsAsAFreshRun(HeldWalk& walk, const std::vector<std::string>& records,
                                   const std::function<void()>& change,
                                   const std::vector<std::string>& through = {}) {
  const std::string before = filebaseOf(records);
  walk.box.writeFile(walk.filebase, before);
  const pid_t held = startThrough(walk.box, through);
  ASSERT_TRUE(faults::waitFor([&] {
    return faults::readRecordAt(walk.filebase, kHeldAt) == flagged(slowRecord(kHeldAt));
  })) << "the walk did not start: "
      << readFile(walk.box.root() + "/stdout.txt");
  kill(held, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(held, &status, WUNTRACED), held);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(faults::readRecordAt(walk.filebase, kLeadRecords - 1), slowRecord(kLeadRecords - 1))
      << "the walk was past the lead before it was held";
  change();
  kill(held, SIGCONT);
  ASSERT_EQ(waitProgram(held), 0);
  EXPECT_EQ(readFile(walk.box.root() + "/stdout.txt"), "");
  const std::string heldResult = readFile(walk.filebase);

  walk.box.writeFile(walk.filebase, before);
  ASSERT_EQ(waitProgram(startThrough(walk.box, through)), 0);
  const std::string fresh = readFile(walk.filebase);
  ASSERT_EQ(heldResult.size(), fresh.size());
  int wrong = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t at = kLeadRecords + 2 * i;
    const std::string got = recordAt(heldResult, at), want = recordAt(fresh, at);
    if (got != want && ++wrong <= 8)
      ADD_FAILURE() << pathOf(records[i]) << ": held walk size " << sizeOf(got)
                    << (got[0] & 1 ? " flagged" : "") << ", fresh run size " << sizeOf(want)
                    << (want[0] & 1 ? " flagged" : "");
  }
  EXPECT_EQ(wrong, 0) << "records the held walk left otherwise than a fresh run";
  EXPECT_EQ(heldResult, fresh);
}

// ---------------------------------------------------------------------------
// Mounts

// What each name in the folder C:\FILES\ holds before and after the change
// (-1: no such file); every record records 3 bytes.
struct NameChange {
  char first;
  int before, after;
};
constexpr NameChange kMountNames[] = {
    {'a', 3, -1},  // there, gone once the change is made
    {'b', -1, 6},  // not there, there once the change is made
    {'s', 3, 8},   // another size
    {'u', 3, 3},   // the same
};
constexpr int kEach = 10;

std::string lowerName(char first, int i) { return first + std::to_string(i) + ".txt"; }

std::string upperName(char first, int i) {
  return static_cast<char>(first - 'a' + 'A') + std::to_string(i) + ".TXT";
}

// Writes the files as they are before (or after) into folder.
void writeNames(const Sandbox& box, const std::string& folder, bool after) {
  makeFolders(folder);
  for (const NameChange& change : kMountNames)
    for (int i = 0; i < kEach; ++i) {
      const int size = after ? change.after : change.before;
      if (size >= 0)
        box.writeFile(folder + "/" + lowerName(change.first, i), std::string(size, 'x'));
    }
}

std::vector<std::string> mountRecords() {
  std::vector<std::string> records;
  for (int i = 0; i < kEach; ++i)
    for (const NameChange& change : kMountNames) {
      const std::string name = upperName(change.first, i);
      records.push_back(makeRecord(name, "C:\\FILES\\" + name, 3, "", 'n'));
    }
  return records;
}

enum class MountChange { kOnTheDriveFolder, kOnAFolderBelow, kUnmounted, kBindMounted };

// The cases' names, in the order of the enum.
constexpr const char* kMountChangeNames[] = {"VolumeMountedOnTheDriveFolder",
                                             "VolumeMountedOnAFolderBelow", "VolumeUnmounted",
                                             "FolderBindMounted"};

class MountsDuringTheWalk : public ::testing::TestWithParam<MountChange> {};

TEST_P(MountsDuringTheWalk, EveryRecordEndsAsAFreshRunLeavesIt) {
  const std::string why = cannotMountImagesHere();
  if (!why.empty()) GTEST_SKIP() << why;
  HeldWalk walk;
  const std::string& root = walk.box.root();
  const std::string files = walk.c + "/FILES";
  const std::string image = root + "/volume.img";
  std::function<void()> change;
  switch (GetParam()) {
    case MountChange::kOnTheDriveFolder:
      writeNames(walk.box, files, false);
      writeNames(walk.box, root + "/volume/FILES", true);
      ASSERT_TRUE(makeImage(image, root + "/volume"));
      change = [&] { ASSERT_TRUE(run("mount -o loop '" + image + "' '" + walk.c + "'")); };
      break;
    case MountChange::kOnAFolderBelow:
      writeNames(walk.box, files, false);
      writeNames(walk.box, root + "/volume", true);
      ASSERT_TRUE(makeImage(image, root + "/volume"));
      change = [&] { ASSERT_TRUE(run("mount -o loop '" + image + "' '" + files + "'")); };
      break;
    case MountChange::kUnmounted:
      // The folder as it is under the volume is what is left.
      writeNames(walk.box, files, true);
      writeNames(walk.box, root + "/volume", false);
      ASSERT_TRUE(makeImage(image, root + "/volume"));
      ASSERT_TRUE(run("mount -o loop '" + image + "' '" + files + "'"));
      // Lazily: the held walk has the volume's folder open.
      change = [&] { ASSERT_TRUE(run("umount -l '" + files + "'")); };
      break;
    case MountChange::kBindMounted:
      writeNames(walk.box, files, false);
      writeNames(walk.box, root + "/other", true);
      change = [&] { ASSERT_TRUE(run("mount --bind '" + root + "/other' '" + files + "'")); };
      break;
  }
  expectHeldWalkEndsAsAFreshRun(walk, mountRecords(), change);
}

INSTANTIATE_TEST_SUITE_P(Held, MountsDuringTheWalk,
                         ::testing::Values(MountChange::kOnTheDriveFolder,
                                           MountChange::kOnAFolderBelow, MountChange::kUnmounted,
                                           MountChange::kBindMounted),
                         [](const auto& param) {
                           return std::string(kMountChangeNames[static_cast<int>(param.param)]);
                         });

// A volume mounted on the drive's folder while the walk goes on, not held:
// every record checked before the mount finds nothing (the folder below is
// empty), every one checked after it finds its file on the volume. So the
// flagged records come first, then only found ones, and the last is found.
TEST(MountDuringTheWalk, EveryRecordCheckedAfterTheMountSeesTheVolume) {
  const std::string why = cannotMountImagesHere();
  if (!why.empty()) GTEST_SKIP() << why;
  HeldWalk walk;
  const std::string& root = walk.box.root();
  makeFolders(walk.c + "/FILES");
  std::vector<std::string> records;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    walk.box.writeFile(root + "/volume/FILES/f" + std::to_string(i) + ".txt", "123");
    records.push_back(makeRecord(name, "C:\\FILES\\" + name, 3, "", 'v'));
  }
  ASSERT_TRUE(makeImage(root + "/volume.img", root + "/volume"));
  walk.box.writeFile(walk.filebase, filebaseOf(records));
  const pid_t child = Launch(walk.box).alarm(60).start();
  // Well into the records the volume is about.
  ASSERT_TRUE(faults::waitFor([&] {
    return faults::readRecordAt(walk.filebase, kLeadRecords + 20) == flagged(records[10]);
  }));
  ASSERT_TRUE(run("mount -o loop '" + root + "/volume.img' '" + walk.c + "'"));
  ASSERT_EQ(waitProgram(child), 0);
  const std::string after = readFile(walk.filebase);
  std::size_t firstFound = records.size();
  int flaggedAfterIt = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string got = recordAt(after, kLeadRecords + 2 * i);
    if (got == records[i]) {
      firstFound = std::min(firstFound, i);
    } else {
      EXPECT_EQ(got, flagged(records[i])) << i;
      if (i > firstFound) ++flaggedAfterIt;
    }
  }
  EXPECT_LT(firstFound, records.size()) << "no record found its file on the volume";
  EXPECT_EQ(flaggedAfterIt, 0) << "records flagged after one had found its file on the volume";
}

// ---------------------------------------------------------------------------
// Files changed, on each kind of filesystem

enum class FileChange { kNone, kCreated, kDeleted, kResizedInPlace, kRenamedOver, kTwinAdded };

constexpr FileChange kFileChanges[] = {FileChange::kNone,        FileChange::kCreated,
                                       FileChange::kDeleted,     FileChange::kResizedInPlace,
                                       FileChange::kRenamedOver, FileChange::kTwinAdded};

char letterOf(FileChange change) { return "ncdrot"[static_cast<int>(change)]; }

// The folder of a kind of change: one folder each, so that a change of one
// kind does not make the answers of another folder's records go too.
std::string folderOf(FileChange change) {
  return std::string(1, static_cast<char>(letterOf(change) - 'a' + 'A'));
}

// The records under test, upper case as recorded; on disk the names are
// lower case (found by another spelling), 3 bytes as recorded.
std::vector<std::string> fileRecords() {
  std::vector<std::string> records;
  for (int i = 0; i < kEach; ++i)
    for (FileChange change : kFileChanges) {
      const std::string name = upperName(letterOf(change), i);
      records.push_back(makeRecord(name, "C:\\" + folderOf(change) + "\\" + name, 3, "", 'f'));
    }
  return records;
}

void layOutFiles(const Sandbox& box, const std::string& drive) {
  makeFolders(drive + "/OTHER");
  for (FileChange change : kFileChanges) {
    makeFolders(drive + "/" + folderOf(change));
    if (change == FileChange::kCreated) continue;
    for (int i = 0; i < kEach; ++i)
      box.writeFile(drive + "/" + folderOf(change) + "/" + lowerName(letterOf(change), i), "123");
  }
}

// The changes, made in drive (the folder behind drive C:, or what serves it).
void changeFiles(const Sandbox& box, const std::string& drive) {
  auto path = [&](FileChange change, int i) {
    return drive + "/" + folderOf(change) + "/" + lowerName(letterOf(change), i);
  };
  for (int i = 0; i < kEach; ++i) {
    box.writeFile(path(FileChange::kCreated, i), "12345");
    fs::remove(path(FileChange::kDeleted, i));
    const int out = open(path(FileChange::kResizedInPlace, i).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, "4567", 4), 4);
    close(out);
    const std::string other = drive + "/OTHER/" + lowerName('o', i);
    box.writeFile(other, "123456789");
    fs::rename(other, path(FileChange::kRenamedOver, i));
    box.writeFile(drive + "/" + folderOf(FileChange::kTwinAdded) + "/" + upperName('t', i),
                  "12345678901");
  }
}

enum class Filesystem { kExt2, kTmpfs, kFuse, kNoWatches };

constexpr const char* kFilesystemNames[] = {"Ext2", "Tmpfs", "FuseOfAnUnlistedType",
                                            "FoldersNoWatchCovers"};

class FilesChangedDuringTheWalk : public ::testing::TestWithParam<Filesystem> {};

TEST_P(FilesChangedDuringTheWalk, EveryRecordEndsAsAFreshRunLeavesIt) {
  const std::string why = cannotMountHere();
  if (!why.empty()) GTEST_SKIP() << why;
  HeldWalk walk;
  const std::string& root = walk.box.root();
  std::string changedIn = walk.c;  // where the changes are made
  std::vector<std::string> through;
  std::unique_ptr<PassThroughMount> fuse;
  switch (GetParam()) {
    case Filesystem::kExt2:
      if (!have("mkfs.ext2")) GTEST_SKIP() << "mkfs.ext2 is not installed (e2fsprogs)";
      makeFolders(root + "/empty");
      ASSERT_TRUE(makeImage(root + "/volume.img", root + "/empty"));
      ASSERT_TRUE(run("mount -o loop '" + root + "/volume.img' '" + walk.c + "'"));
      break;
    case Filesystem::kTmpfs:
      ASSERT_TRUE(run("mount -t tmpfs none '" + walk.c + "'"));
      break;
    case Filesystem::kFuse:
      changedIn = root + "/served";
      makeFolders(changedIn);
      fuse = std::make_unique<PassThroughMount>(changedIn, walk.c, 0, false, false);
      if (!fuse->mounted()) GTEST_SKIP() << fuse->why();
      break;
    case Filesystem::kNoWatches:
      // The program runs in a user namespace of its own whose limit of
      // watches is 0: the kernel gives it none, whatever the machine's
      // limit is for everybody else.
      if (!have("unshare")) GTEST_SKIP() << "unshare is not installed (util-linux)";
      through = {"unshare", "--user", "--map-root-user",
                 "/bin/sh", "-c",     "echo 0 > /proc/sys/user/max_inotify_watches && exec \"$0\""};
      break;
  }
  layOutFiles(walk.box, changedIn);
  expectHeldWalkEndsAsAFreshRun(
      walk, fileRecords(), [&] { changeFiles(walk.box, changedIn); }, through);
}

INSTANTIATE_TEST_SUITE_P(Held, FilesChangedDuringTheWalk,
                         ::testing::Values(Filesystem::kExt2, Filesystem::kTmpfs, Filesystem::kFuse,
                                           Filesystem::kNoWatches),
                         [](const auto& param) {
                           return std::string(kFilesystemNames[static_cast<int>(param.param)]);
                         });

}  // namespace
