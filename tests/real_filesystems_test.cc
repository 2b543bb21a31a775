// Pelko on real filesystems and under real limits: folders an unprivileged
// user may enter but not list or not enter at all, loops of links and names
// too long for the host on the way to a file, too few descriptors, ext2
// with whole-second timestamps and FAT through FUSE, and program folders
// whose names a DOS path could not hold.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/disk.h"
#include "platform/file_probe.h"
#include "platform/posix/disk_folders.h"
#include "platform/posix/folders/folder_cache.h"
#include "tests/faults_walk.h"
#include "tests/support/sandbox.h"
#include "tests/support/volumes.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

// A folder that can be entered but not listed (an upload drop folder, mode
// 0311) and one that cannot be entered at all, as seen by an unprivileged
// user: a name spelled as on the disk is still found, anything else is left
// exactly as it is and reported, and the search passes such places over.
TEST(UndecidedLookups, LeaveTheRecordAsItIsAndAreReported) {
  if (geteuid() != 0) GTEST_SKIP() << "running Pelko as another user needs root";
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "setpriv is not installed";
  Sandbox box;
  const std::string c = box.mapDrive('C');
  box.writeFile(c + "/DROP/EXACT.ARJ", "12345");
  box.writeFile(c + "/DROP/other.arj", "123");
  box.writeFile(c + "/LOCKED/A.ARJ", "1");
  box.writeFile(c + "/LOCKED/MOVED.ARJ", "12");
  box.writeFile(c + "/NEW/MOVED.ARJ", "1234");
  box.writeSettings("C:\\FILES.DAT\nY\nY\nNON\n\nC:\\LOCKED\\\nC:\\NEW\\\n");

  const struct {
    const char* what;
    std::string before, after;
  } records[] = {
      {"exact spelling in a drop folder: resized",
       makeRecord("EXACT.ARJ", "C:\\DROP\\EXACT.ARJ", 1, "a", 'a'),
       withSize(makeRecord("EXACT.ARJ", "C:\\DROP\\EXACT.ARJ", 1, "a", 'a'), 5)},
      {"other spelling in a drop folder",
       makeRecord("OTHER.ARJ", "C:\\DROP\\OTHER.ARJ", 1, "b", 'b'), ""},
      {"not in a drop folder", makeRecord("GONE.ARJ", "C:\\DROP\\GONE.ARJ", 1, "c", 'b'), ""},
      {"in a folder that cannot be entered", makeRecord("A.ARJ", "C:\\LOCKED\\A.ARJ", 7, "d", 'b'),
       ""},
      {"moved: the locked search folder passed over",
       makeRecord("MOVED.ARJ", "C:\\FILES\\MOVED.ARJ", 4, "e", 'b'),
       withPath(makeRecord("MOVED.ARJ", "C:\\FILES\\MOVED.ARJ", 4, "e", 'b'),
                "C:\\NEW\\MOVED.ARJ")},
      {"gone: the locked search folder passed over, then flagged",
       makeRecord("LOST.ARJ", "C:\\FILES\\LOST.ARJ", 4, "f", 'b'),
       flagged(makeRecord("LOST.ARJ", "C:\\FILES\\LOST.ARJ", 4, "f", 'b'))},
  };
  std::string before;
  for (const auto& r : records) before += r.before;
  box.writeFile(c + "/FILES.DAT", before);
  box.writeFile(c + "/FILES/keep.txt", "");

  // Everything readable by the other user but the two folders under test.
  fs::permissions(box.root(), fs::perms(0755));
  for (const auto& entry : fs::recursive_directory_iterator(box.root())) {
    if (entry.is_symlink()) continue;
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
  fs::permissions(box.programPath(), fs::perms(0755));
  ASSERT_EQ(chown((c + "/FILES.DAT").c_str(), kNobody, kNobody), 0);
  fs::permissions(c + "/DROP", fs::perms(0311));
  fs::permissions(c + "/LOCKED", fs::perms(0700));

  RunResult run = Launch(box)
                      .throughShell("setpriv --reuid=65534 --regid=65534 --clear-groups")
                      .alarm(20)
                      .run();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output,
            "Pelko error - 3 record(s) could not be checked, the first C:\\DROP\\OTHER.ARJ: "
            "Permission denied\n");
  const std::string file = readFile(c + "/FILES.DAT");
  ASSERT_EQ(file.size(), before.size());
  for (std::size_t i = 0; i < std::size(records); ++i) {
    const std::string& expected = records[i].after.empty() ? records[i].before : records[i].after;
    EXPECT_EQ(recordAt(file, i), expected) << records[i].what;
  }
}

// A loop of links on the way to a record's file, or a link to a name too
// long for the host, says nothing about whether the file is there: the
// record is left exactly as it is, even where the search would find a file
// of its name, and reported at the end; the rest of the walk goes on.
TEST(UndecidedLookups, LoopsOfLinksAndNamesTooLongAreNotAbsence) {
  Sandbox box;
  const std::string c = box.mapDrive('C');
  makeFolders(c + "/LOOPS");
  fs::create_symlink("B.TXT", c + "/LOOPS/A.TXT");
  fs::create_symlink("A.TXT", c + "/LOOPS/B.TXT");
  fs::create_directory_symlink("CIRCLE2", c + "/CIRCLE");
  fs::create_directory_symlink("CIRCLE", c + "/CIRCLE2");
  makeFolders(c + "/LONG");
  fs::create_symlink(std::string(300, 'x'), c + "/LONG/F.TXT");
  fs::create_directory_symlink(std::string(300, 'y') + "/z", c + "/FAR");
  box.writeFile(c + "/NEW/A.TXT", "12");
  box.writeFile(c + "/NEW/X.TXT", "12");
  box.writeFile(c + "/NEW/F.TXT", "12");
  box.writeFile(c + "/HERE/OK.TXT", "1234");
  box.writeSettings("C:\\FILES.DAT\nY\nY\nNON\n\nC:\\NEW\\\n");

  const std::string undecided[] = {
      makeRecord("A.TXT", "C:\\LOOPS\\A.TXT", 2, "file in a loop of links", 'a'),
      makeRecord("X.TXT", "C:\\CIRCLE\\X.TXT", 2, "folder in a loop of links", 'b'),
      makeRecord("F.TXT", "C:\\LONG\\F.TXT", 2, "link to a name too long", 'c'),
      makeRecord("F.TXT", "C:\\FAR\\F.TXT", 2, "folder link to a name too long", 'd'),
  };
  const std::string resized = makeRecord("OK.TXT", "C:\\HERE\\OK.TXT", 1, "", 'e');
  std::string before;
  for (const std::string& record : undecided) before += record;
  before += resized;
  box.writeFile(c + "/FILES.DAT", before);

  RunResult run = Launch(box).alarm(20).run();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output,
            "Pelko error - 4 record(s) could not be checked, the first C:\\LOOPS\\A.TXT: Too many "
            "levels of symbolic links\n");
  const std::string file = readFile(c + "/FILES.DAT");
  ASSERT_EQ(file.size(), before.size());
  for (std::size_t i = 0; i < std::size(undecided); ++i)
    EXPECT_EQ(recordAt(file, i), undecided[i]) << pathOf(undecided[i]);
  EXPECT_EQ(recordAt(file, std::size(undecided)), withSize(resized, 4));
}

// However few descriptors it is given, Pelko never takes a folder it could
// not open for a missing file: each run either stops at start-up with its
// message, or checks what it could and reports the rest, leaving those
// records exactly as they were.
// Makes everything in the box readable by another user, the filebase on
// drive C: (C:\FILES.DAT) theirs to write.
void handOverToNobody(const Sandbox& box) {
  fs::permissions(box.root(), fs::perms(0755));
  for (const auto& entry : fs::recursive_directory_iterator(box.root())) {
    if (entry.is_symlink()) continue;
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
  fs::permissions(box.programPath(), fs::perms(0755));
  chown((box.root() + "/drives/c/FILES.DAT").c_str(), kNobody, kNobody);
}

// A settings file that cannot be opened: the line says why, where the system
// says more than that it is not there.
TEST(SettingsFileThatCannotBeOpened, SaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "running Pelko as another user needs root";
  if (std::system("command -v setpriv >/dev/null 2>&1 && command -v prlimit >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "setpriv or prlimit is not installed";
  const struct {
    const char* what;
    fs::perms mode;      // of the settings file
    const char* prefix;  // in front of the program
    const char* reason;  // behind the path, "" for none
  } cases[] = {
      {"not readable for the user", fs::perms(0000),
       "setpriv --reuid=65534 --regid=65534 --clear-groups", ": Permission denied"},
      // Standard input, output and error and one more: enough to start, not
      // to reach the program's folder.
      {"no descriptor left", fs::perms(0644),
       "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; "
       "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" prlimit --nofile=4",
       ": Too many open files"},
      {"not there", fs::perms(0644), "", ""},
  };
  for (const auto& k : cases) {
    Sandbox box;
    const std::string c = box.mapDrive('C');
    box.writeFile(c + "/FILES.DAT", makeRecord("A.TXT", "C:\\A.TXT", 1));
    if (k.reason[0] != '\0') box.writeSettings("C:\\FILES.DAT\nN\nN\nNON\n\n");
    handOverToNobody(box);
    if (k.reason[0] != '\0') fs::permissions(box.settingsPath(), k.mode);
    RunResult run = Launch(box).throughShell(k.prefix).alarm(20).run();
    EXPECT_EQ(run.exitCode, 1) << k.what;
    EXPECT_EQ(run.output, "Pelko error - unable to open config file " + box.root() + "/pelko.CFG" +
                              k.reason + "\n")
        << k.what;
  }
}

// In a program folder that can be entered but not listed (mode 0311), only a
// name spelled exactly can be looked up: the settings file is still found in
// whatever letter case it is saved, the first spelling in byte order
// counting.
TEST(SettingsFileThatCannotBeOpened, IsFoundInAnySpellingInAFolderThatCannotBeListed) {
  if (geteuid() != 0) GTEST_SKIP() << "running Pelko as another user needs root";
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "setpriv is not installed";
  const struct {
    std::vector<std::string> names;  // of settings files in the program's folder
    std::string used;                // the one read, "" for none
  } cases[] = {
      {{"pelko.CFG"}, "pelko.CFG"},
      {{"pelko.cfg"}, "pelko.cfg"},
      {{"PELKO.CFG"}, "PELKO.CFG"},
      {{"Pelko.Cfg"}, "Pelko.Cfg"},
      {{"pelko.cfg", "PELKO.CFG", "PeLkO.cFg"}, "PELKO.CFG"},
      {{"pelko.cfg", "pelko.CFG"}, "pelko.CFG"},  // the exact spelling first
      {{}, ""},
  };
  for (const auto& k : cases) {
    Sandbox box;
    const std::string c = box.mapDrive('C');
    box.writeFile(c + "/A.TXT", "12345");
    box.writeFile(c + "/FILES.DAT", makeRecord("A.TXT", "C:\\A.TXT", 1));
    // Only the file meant to be read lets the record be corrected: the
    // others skip drive C:.
    for (const std::string& name : k.names)
      box.writeFile(box.root() + "/" + name,
                    "C:\\FILES.DAT\nN\nN\nNON\n" + std::string(name == k.used ? "" : "C") + "\n");
    handOverToNobody(box);
    fs::permissions(box.root(), fs::perms(0311));
    RunResult run = Launch(box)
                        .throughShell("setpriv --reuid=65534 --regid=65534 --clear-groups")
                        .alarm(20)
                        .run();
    fs::permissions(box.root(), fs::perms(0755));
    const std::string label = k.used.empty() ? "none" : k.used;
    if (k.used.empty()) {
      EXPECT_EQ(run.exitCode, 1) << label;
      EXPECT_EQ(run.output, "Pelko error - unable to open config file " + box.root() +
                                "/pelko.CFG: Permission denied\n");
    } else {
      EXPECT_EQ(run.exitCode, 0) << label << ": " << run.output;
      EXPECT_EQ(readFile(c + "/FILES.DAT"), makeRecord("A.TXT", "C:\\A.TXT", 5)) << label;
    }
  }
}

TEST(UndecidedLookups, TooFewDescriptorsNeverMakeAFileMissing) {
  if (std::system("command -v prlimit >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prlimit is not installed";
  Sandbox box;
  const std::string c = box.mapDrive('C');
  constexpr int kRecords = 12;
  std::string before, after;
  for (int i = 0; i < kRecords; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    box.writeFile(c + "/D" + std::to_string(i) + "/" + name, "12");
    before += makeRecord(name, "C:\\D" + std::to_string(i) + "\\" + name, 1, "x", 'q');
    after += withSize(makeRecord(name, "C:\\D" + std::to_string(i) + "\\" + name, 1, "x", 'q'), 2);
  }
  box.writeSettings("C:\\FILES.DAT\nY\nY\nZIP\n\nC:\\D0\\\n");

  bool allChecked = false;
  for (int limit = 8; limit <= 20; ++limit) {
    SCOPED_TRACE("prlimit --nofile=" + std::to_string(limit));
    box.writeFile(c + "/FILES.DAT", before);
    // (LeakSanitizer, where it runs, needs descriptors of its own at the end.)
    RunResult run =
        Launch(box)
            .throughShell("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" prlimit --nofile=" +
                          std::to_string(limit))
            .alarm(20)
            .run();
    const std::string file = readFile(c + "/FILES.DAT");
    ASSERT_EQ(file.size(), before.size());
    int unchanged = 0;
    for (int i = 0; i < kRecords; ++i) {
      const std::string record = recordAt(file, i);
      if (record == recordAt(before, i)) {
        ++unchanged;
      } else {
        EXPECT_EQ(record, recordAt(after, i)) << "record " << i;
      }
    }
    if (run.exitCode == 1) {
      EXPECT_EQ(run.output.rfind("Pelko error - unable to open ", 0), 0u) << run.output;
      EXPECT_EQ(unchanged, kRecords);
    } else if (run.exitCode == 2) {
      const std::string line =
          "Pelko error - " + std::to_string(unchanged) + " record(s) could not be checked";
      EXPECT_EQ(run.output.rfind(line, 0), 0u) << run.output;
      EXPECT_NE(run.output.find(": Too many open files\n"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(unchanged, 0);
      allChecked = true;
    }
  }
  EXPECT_TRUE(allChecked) << "no limit was enough for the whole walk";
}

// A listing read within the timestamp granularity of its folder's last
// change, or of a folder whose time never moves, cannot prove a name absent:
// a file created right after its folder was listed is found, on every kind of
// volume, in either letter case.
class ListingFreshness : public ::testing::TestWithParam<TestVolume::Kind> {};

TEST_P(ListingFreshness, FileCreatedRightAfterTheListingIsFound) {
  Sandbox box;
  TestVolume volume(GetParam(), box.root() + "/image", box.root() + "/drives/c");
  if (!volume.mounted()) GTEST_SKIP() << volume.why();
  fs::create_directory_symlink(volume.folder(), box.root() + "/dosdevices/c:");
  fs::create_directories(volume.folder() + "/sub");
  box.writeFile(volume.folder() + "/sub/here.txt", "1");
  box.writeFile(volume.folder() + "/here.txt", "1");

  // Once with the kernel's change reports and once without them, where it
  // gives them at all.
  for (bool watches : {true, false}) {
    Disk disk(box.root());
    allowFolderWatches(folderCacheOf(disk), watches);
    for (const std::string folder : {"", "sub/"}) {
      const std::string dos = "C:\\" + std::string(folder == "" ? "" : "SUB\\");
      for (const char* name : {"LATE1.TXT", "late2.txt"}) {
        const std::string path = dos + (name[0] == 'L' ? "LATE1.TXT" : "LATE2.TXT");
        const std::string host = volume.folder() + "/" + folder + name + (watches ? "" : ".2");
        const std::string dosPath = path + (watches ? "" : ".2");
        ASSERT_TRUE(disk.probeFile(dos + "HERE.TXT").found);
        ASSERT_FALSE(disk.probeFile(dosPath).found) << dosPath;
        box.writeFile(host, "123");
        ProbeResult late = disk.probeFile(dosPath);
        EXPECT_TRUE(late.found) << dosPath << (watches ? " with" : " without") << " watches";
        EXPECT_EQ(late.size, 3u) << dosPath;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ListingFreshness,
                         ::testing::Values(TestVolume::Kind::kExt2WholeSeconds,
                                           TestVolume::Kind::kFat),
                         [](const auto& param) {
                           return std::string(volumeKindName(param.param));
                         });

namespace {

// Walks the records as the filebase D:\FILES.DAT, with the settings lines
// after the first, and gives the filebase's bytes afterwards. The filebase
// lies on an ordinary folder: fusefat loses a write that follows a read on
// the same open file.
std::string walkFilebaseOnDriveD(Sandbox& box, const std::string& records,
                                 const std::string& settingsAfterPath) {
  const std::string d = box.mapDrive('D');
  box.writeFile(d + "/files.dat", records);
  box.writeSettings("D:\\FILES.DAT\n" + settingsAfterPath);
  RunResult run = Launch(box).alarm(20).run();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "");
  return readFile(d + "/files.dat");
}

}  // namespace

// The walk over files on a FAT volume end to end: names in either case are
// found, a wrong size corrected, a moved file repointed, a missing one
// flagged.
TEST(OnAFatVolume, TheWalkDoesItsWholeJob) {
  Sandbox box;
  TestVolume volume(TestVolume::Kind::kFat, box.root() + "/image", box.root() + "/drives/c");
  if (!volume.mounted()) GTEST_SKIP() << volume.why();
  fs::create_directory_symlink(volume.folder(), box.root() + "/dosdevices/c:");
  box.writeFile(volume.folder() + "/files/demo.arj", "12345");
  box.writeFile(volume.folder() + "/new/moved.zip", "12");
  const std::string before = makeRecord("DEMO.ARJ", "C:\\FILES\\DEMO.ARJ", 1, "", 'a') +
                             makeRecord("MOVED.ARJ", "C:\\FILES\\MOVED.ARJ", 2, "", 'a') +
                             makeRecord("GONE.ARJ", "C:\\FILES\\GONE.ARJ", 2, "", 'a');
  const std::string after = walkFilebaseOnDriveD(box, before, "Y\nY\nZIP\n\nC:\\NEW\\\n");
  const std::string expected =
      withSize(makeRecord("DEMO.ARJ", "C:\\FILES\\DEMO.ARJ", 1, "", 'a'), 5) +
      withPath(makeRecord("MOVED.ZIP", "C:\\FILES\\MOVED.ARJ", 2, "", 'a'), "C:\\NEW\\MOVED.ZIP") +
      flagged(makeRecord("GONE.ARJ", "C:\\FILES\\GONE.ARJ", 2, "", 'a'));
  EXPECT_EQ(after, expected);
}

// Many folders on storage whose folders are read ahead of the walk (FUSE):
// the folders of the coming records are opened and listed by the look-ahead
// while the walk goes on, and every record still ends as it must.
TEST(OnAFatVolume, AWalkOverManyFoldersEndsAsRecordByRecord) {
  Sandbox box;
  TestVolume volume(TestVolume::Kind::kFat, box.root() + "/image", box.root() + "/drives/c");
  if (!volume.mounted()) GTEST_SKIP() << volume.why();
  fs::create_directory_symlink(volume.folder(), box.root() + "/dosdevices/c:");
  std::string before, expected;
  for (int folder = 0; folder < 60; ++folder) {
    for (int file = 0; file < 8; ++file) {
      const std::string dir = "F" + std::to_string(folder);
      const std::string name = "N" + std::to_string(file) + ".ARJ";
      const std::string path = "C:\\" + dir + "\\" + name;
      const int kind = (folder + file) % 4;
      const std::string record = makeRecord(name, path, kind == 1 ? 2 : 1, "", 'a');
      before += record;
      const std::string onDisk = volume.folder() + "/" + dir + "/n" + std::to_string(file);
      switch (kind) {
        case 0:  // gone
          expected += flagged(record);
          break;
        case 1:  // moved to its other extension
          box.writeFile(onDisk + ".zip", "12");
          expected += withPath(makeRecord("N" + std::to_string(file) + ".ZIP", path, 2, "", 'a'),
                               "C:\\" + dir + "\\N" + std::to_string(file) + ".ZIP");
          break;
        default:  // there, its size to be corrected
          box.writeFile(onDisk + ".arj", std::string(static_cast<std::size_t>(file + 3), 'x'));
          expected += withSize(record, file + 3);
      }
    }
  }
  // Records whose folder is not there at all, between the others.
  const std::string lost = makeRecord("LOST.ARJ", "C:\\NOPE\\LOST.ARJ", 1, "", 'a');
  before += lost;
  expected += flagged(lost);
  const std::string after = walkFilebaseOnDriveD(box, before, "Y\nY\nZIP\n\n");
  ASSERT_EQ(after.size(), expected.size());
  for (std::size_t i = 0; i < expected.size() / record::kSize; ++i)
    EXPECT_EQ(after.substr(i * record::kSize, record::kSize),
              expected.substr(i * record::kSize, record::kSize))
        << "record " << i;
}

// The program's own path is a host path: a folder name with a backslash in
// it, or a path longer than the system's limit on path names, still finds
// the settings file and the drive map beside the program.
TEST(OwnPath, FindsItsSettingsFromAnyProgramFolder) {
  Sandbox outer;
  for (const bool deep : {false, true}) {
    // Folders of 200 characters, deep enough to pass 4,096 bytes.
    std::string relative = deep ? "" : "odd\\name";
    if (deep)
      for (int i = 0; i < 22; ++i)
        relative += (i ? "/" : "") + std::string(200, static_cast<char>('a' + i));
    const int top = open(outer.root().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(top, 0);
    pid_t child = fork();
    if (child == 0) {
      // Made and entered folder by folder: the whole path is too long for
      // one call.
      if (fchdir(top) != 0) _exit(120);
      std::string pwd = outer.root();
      std::size_t start = 0;
      while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        std::string part =
            relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        mkdir(part.c_str(), 0755);
        if (chdir(part.c_str()) != 0) _exit(121);
        pwd += "/" + part;
        if (end == std::string::npos) break;
        start = end + 1;
      }
      setenv("PWD", pwd.c_str(), 1);
      std::filesystem::copy_file(PELKO_BINARY, "pelko");
      chmod("pelko", 0755);
      mkdir("dosdevices", 0755);
      mkdir("dosdevices/c:", 0755);
      int out = open("pelko.cfg", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const std::string settings = "C:\\FILES.DAT\nY\nY\nNON\n\n";
      if (write(out, settings.data(), settings.size()) < 0) _exit(122);
      close(out);
      out = open("dosdevices/c:/files.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const std::string record = makeRecord("FILES.DAT", "C:\\FILES.DAT", 1, "", 'r');
      if (write(out, record.data(), record.size()) < 0) _exit(122);
      close(out);
      // Started from the folder it is in, which no one path can name.
      const int code = Launch("./pelko").alarm(20).run().exitCode;
      if (code < 0 || code > 127) _exit(123);  // ended by a signal
      if (code != 0) _exit(code);
      // The record of the filebase itself now holds the filebase's size.
      int in = open("dosdevices/c:/files.dat", O_RDONLY);
      char bytes[record::kSize];
      if (read(in, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) _exit(124);
      std::int32_t size = 0;  // little-endian, as this machine
      std::memcpy(&size, bytes + record::kFileSize, sizeof size);
      _exit(size == static_cast<std::int32_t>(record::kSize) ? 0 : 125);
    }
    close(top);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << (deep ? "a folder path past 4,096 bytes" : "a backslash in a folder name");
    // The deep tree cannot be removed by one path: take it apart from the top.
    if (deep) std::system(("cd '" + outer.root() + "' && rm -rf a* 2>/dev/null").c_str());
  }
}
