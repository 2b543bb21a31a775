// Faults and bad input, with the built program run as a user runs it: a
// filebase or settings file that is no file, settings of every directory
// line length around the read limit and of random bytes, records whose texts
// hold no NUL or control bytes, a walk killed outright, and other programs
// appending to, shrinking and rewriting the filebase while it is walked, and
// rewrites that cannot be completed (the file size limit, a full disk).
// Every run has an alarm, so a hang fails as SIGALRM instead of blocking.
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "filebase/filebase.h"
#include "tests/faults_walk.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

RunResult runWithAlarm(const Sandbox& box, unsigned seconds = 20) {
  RunResult result;
  result.exitCode = waitProgram(startProgram(box, seconds));
  result.output = readFile(box.root() + "/stdout.txt");
  return result;
}

std::string settingsMessage(const Sandbox& box) {
  return "Pelko error - unable to open config file " + box.root() + "/pelko.CFG\n";
}

void makeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

// Stops the walk once it has rewritten its first record, and returns how
// many records it had rewritten by then; records behind those have not been
// read yet, but for the one that may be in its buffer.
std::size_t pauseEarly(pid_t child, const LongWalk& walk) {
  EXPECT_TRUE(waitFor([&] { return walkReached(walk, 0); })) << "the walk did not start";
  kill(child, SIGSTOP);
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  EXPECT_TRUE(WIFSTOPPED(status));
  return expectNoTornRecord(walk, readFile(walk.filebase));
}

void resume(pid_t child) { kill(child, SIGCONT); }

std::string recordsAfter(std::size_t from, std::size_t to) {
  std::string bytes;
  bytes.reserve((to - from) * kRecord);
  for (std::size_t i = from; i < to; ++i) bytes += recordAfter(i);
  return bytes;
}

// The box's program started through prlimit with a file size limit, standard
// input from /dev/null and standard output into box/stdout.txt. SIGXFSZ is
// put back to its default first, so a write past the limit would kill the
// program unless it sees to the signal itself.
RunResult runWithFileSizeLimit(const Sandbox& box, std::size_t limit) {
  const std::string out = box.root() + "/stdout.txt";
  const std::string fsize = "--fsize=" + std::to_string(limit);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    signal(SIGXFSZ, SIG_DFL);
    if (chdir(box.root().c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(fd, 1);
    alarm(20);
    execlp("prlimit", "prlimit", fsize.c_str(), "./pelko", static_cast<char*>(nullptr));
    _exit(127);
  }
  RunResult result;
  result.exitCode = waitProgram(child);
  result.output = readFile(out);
  return result;
}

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

TEST(FilebaseThatIsNoFile, RefusedAtStartWithoutHanging) {
  Sandbox box;
  const std::string c = box.mapDrive('C');
  makeFolders(c + "/FOLDER");
  ASSERT_EQ(mkfifo((c + "/PIPE").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", c + "/ZERO");
  fs::create_symlink("/dev/null", c + "/NULL");
  fs::create_directory_symlink(c + "/FOLDER", c + "/LINKED");
  fs::create_symlink(c + "/NOWHERE", c + "/DANGLING");
  makeSocket(c + "/SOCKET");
  const char* const paths[] = {"C:\\FOLDER",   "C:\\PIPE",   "C:\\ZERO",  "C:\\NULL", "C:\\LINKED",
                               "C:\\DANGLING", "C:\\SOCKET", "/DEV/ZERO", "C:\\",     "C:"};
  for (const char* path : paths) {
    box.writeSettings(std::string(path) + "\nY\nY\nZIP\n\n");
    RunResult run = runWithAlarm(box);
    EXPECT_EQ(run.exitCode, 1) << path;
    EXPECT_EQ(run.output, "Pelko error - unable to open filebase " + std::string(path) + "\n");
  }
  EXPECT_TRUE(fs::is_fifo(c + "/PIPE"));
  EXPECT_TRUE(fs::is_empty(c + "/FOLDER"));
}

TEST(SettingsFileThatIsNoFile, RefusedAtStartWithoutHanging) {
  Sandbox box;
  const std::string cfg = box.settingsPath();
  makeFolders(box.root() + "/folder");
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a directory", [&] { makeFolders(cfg); }},
      {"a dangling link", [&] { fs::create_symlink(box.root() + "/nowhere.cfg", cfg); }},
      {"a link to a directory", [&] { fs::create_directory_symlink(box.root() + "/folder", cfg); }},
      {"a pipe", [&] { mkfifo(cfg.c_str(), 0644); }},
      {"an endless device", [&] { fs::create_symlink("/dev/zero", cfg); }},
      {"an empty device", [&] { fs::create_symlink("/dev/null", cfg); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(cfg);
    c.make();
    RunResult run = runWithAlarm(box);
    EXPECT_EQ(run.exitCode, 1) << c.name;
    EXPECT_EQ(run.output, settingsMessage(box)) << c.name;
  }
}

TEST(SettingsFile, DirectoryLinesAroundTheReadLimit) {
  Sandbox box;
  const std::string c = box.mapDrive('C');
  const std::string head = "C:\\FILES.DAT\nY\nN\nNON\n\n";
  // A folder line of `length` characters: C:\ and D's up to its backslash.
  auto folder = [](std::size_t length) { return "C:\\" + std::string(length - 4, 'D') + "\\"; };
  const struct {
    std::string line;  // as written, line end included
    bool accepted;
    std::string shown;  // the text of the error message
  } cases[] = {
      {folder(35) + "\n", true, ""},
      {folder(36) + "\n", true, ""},
      {folder(37) + "\n", true, ""},
      {folder(38) + "\n", true, ""},                  // 39 with its line end: the longest that fits
      {folder(37) + "\r\n", true, ""},                // CR bytes take no room
      {folder(38) + "\r\n", true, ""},                // not even at the limit
      {folder(37), false, folder(37).substr(0, 36)},  // the last line loses its backslash
      {folder(38), false, folder(38).substr(0, 37)},
      {folder(39) + "\n", false, folder(39).substr(0, 38)},
      {folder(40) + "\n", false, folder(40).substr(0, 38)},
      {folder(41) + "\n", false, folder(41).substr(0, 38)},
      {folder(60) + "\n", false, folder(60).substr(0, 38)},
      // 38 characters and the line end, read whole: the X stays last.
      {folder(37) + "X\n", false, folder(37) + "X"},
      // 39 characters whose 38th is a backslash: the cut keeps a good folder,
      // and the line end left over reads as an empty line.
      {folder(38) + "X\n", false, ""},
  };
  for (const auto& k : cases) {
    // A record whose file sits in the folder, so an accepted folder shows
    // by the record being repointed into it.
    const std::string dir = k.line.substr(0, k.line.find_first_of("X\r\n"));
    std::string host = c + "/" + dir.substr(3);
    std::replace(host.begin(), host.end(), '\\', '/');
    if (k.accepted) box.writeFile(host + "A.B", "12345");
    const std::string record = makeRecord("A.B", "C:\\OLD\\A.B", 5);
    box.writeFile(c + "/FILES.DAT", record);
    box.writeSettings(head + k.line);

    RunResult run = runWithAlarm(box);
    const std::string label = "line of " + std::to_string(k.line.size()) + " bytes";
    if (k.accepted) {
      EXPECT_EQ(run.exitCode, 0) << label << ": " << run.output;
      EXPECT_EQ(run.output, "") << label;
      EXPECT_EQ(readFile(c + "/FILES.DAT"), makeRecord("A.B", dir + "A.B", 5)) << label;
      fs::remove(host + "A.B");
    } else {
      EXPECT_EQ(run.exitCode, 1) << label;
      EXPECT_EQ(run.output, "Pelko error - string " + k.shown + " doesn't end with \\\n") << label;
      EXPECT_EQ(readFile(c + "/FILES.DAT"), record) << label;
    }
  }
}

TEST(SettingsFile, RandomBytesEndInAResultNeverACrash) {
  Sandbox box;
  const std::string c = box.mapDrive('C');
  box.writeFile(c + "/FILES.DAT", makeRecord("A.TXT", "C:\\A.TXT", 1));
  std::mt19937 generator(20261222);
  // Half of the files are raw bytes, half are made of what settings are made
  // of, so that some get past the first lines.
  const std::string pieces[] = {"C:\\FILES.DAT",
                                "\n",
                                "\r\n",
                                "Y",
                                "n",
                                "ZIP",
                                "\\",
                                "C:\\NEW\\",
                                "\x1A",
                                std::string(1, '\0'),
                                "\xB0\xDB",
                                std::string(40, 'L')};
  for (int file = 0; file < 40; ++file) {
    std::string bytes;
    const std::size_t length = generator() % 3000;
    while (bytes.size() < length) {
      if (file % 2 == 0)
        bytes.push_back(static_cast<char>(generator() & 0xff));
      else
        bytes += pieces[generator() % std::size(pieces)];
    }
    box.writeSettings(bytes);
    RunResult run = runWithAlarm(box);
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1)
        << "file " << file << " ended as " << run.exitCode;
    if (run.exitCode == 1) {
      EXPECT_EQ(run.output.rfind("Pelko error - ", 0), 0u) << "file " << file;
      EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    } else {
      EXPECT_EQ(run.output, "") << "file " << file;
    }
  }
}

TEST(RecordTexts, WithoutNulOrWithControlBytesTouchNothingBeyondTheirFields) {
  Sandbox box;
  const std::string c = box.mapDrive('C');
  box.writeSettings("C:\\FILES.DAT\nY\nY\nZIP\n\nC:\\NEW\\\n");
  box.writeFile(c + "/FILES/ABCDEFGHIJKLM", "12345");
  box.writeFile(c + "/NEW/MOVEDFILE.TXT", "123");

  // A 13-character name with no NUL, followed by size bytes that read as text.
  std::string noNulName =
      makeRecord("ABCDEFGHIJKLM", "C:\\FILES\\ABCDEFGHIJKLM", 0x51504F4E, "info", 'z');
  // A 49-character path with no NUL, right before the info text.
  std::string noNulPath = makeRecord("P.TXT", "C:\\" + std::string(46, 'P'), 1, "INFO", 'y');
  // An info text with no NUL up to the record's end; control bytes, an escape
  // sequence and graphics in the name, the path and the info text.
  std::string controls = makeRecord(
      "\x1b[2J\x9b\x01\x7f\xb0\xdb"
      "AB",
      "C:\\\x1b[H\x07\x08\n\r\x82\\GONE.TXT", 1,
      "\x1b]0;title\x07\x1b[31m\x0e" + std::string(460, '\xdb'), 'x');
  // Moved files whose names fill their field with no NUL: no DOS name, so
  // never looked for under it in the search folders, not even when its bytes
  // are a pattern that matches the file there.
  std::string movedNoNul = makeRecord("MOVEDFILE.TXT", "C:\\OLD\\MOVEDFILE.TXT", 3, "moved", 'v');
  std::string movedPattern = makeRecord("MOVEDFILE.T*X", "C:\\OLD\\MOVEDFILE.TXT", 3, "moved", 'v');
  const std::string allFF(kRecord, '\xff');
  const std::string allZero(kRecord, '\0');
  // Records filled to the brim with one byte: no text field ends, and the
  // path of 'A's has no drive (a host path).
  const std::string allA(kRecord, 'A');
  const std::string allBlocks(kRecord, '\xdb');
  const std::string allOne(kRecord, '\x01');

  const struct {
    const char* name;
    std::string before, after;
  } records[] = {
      {"name without NUL", noNulName, withSize(noNulName, 5)},
      {"path without NUL", noNulPath, flagged(noNulPath)},
      {"control bytes", controls, flagged(controls)},
      {"moved, name without NUL", movedNoNul, flagged(movedNoNul)},
      {"moved, name without NUL that is a pattern", movedPattern, flagged(movedPattern)},
      {"all bytes FFh", allFF, allFF},  // the flag bit is set already
      {"all bytes zero", allZero, flagged(allZero)},
      {"all bytes 'A'", allA, flagged(allA)},
      {"all bytes DBh", allBlocks, flagged(allBlocks)},
      {"all bytes 01h", allOne, allOne},  // the flag bit is set already
  };
  std::string before, after;
  for (const auto& r : records) {
    ASSERT_EQ(r.before.size(), kRecord) << r.name;
    before += r.before;
    after += r.after;
  }
  box.writeFile(c + "/FILES.DAT", before + "\x1b[2J");

  RunResult run = runWithAlarm(box);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "");
  const std::string file = readFile(c + "/FILES.DAT");
  ASSERT_EQ(file.size(), after.size() + 4);
  for (std::size_t i = 0; i < std::size(records); ++i) {
    EXPECT_EQ(file.substr(i * kRecord, kRecord), records[i].after) << records[i].name;
  }
  EXPECT_EQ(file.substr(after.size()), "\x1b[2J");
}

TEST(KilledWalk, LeavesNoTornRecordAndARerunFinishesIt) {
  Sandbox box;
  const LongWalk walk = layOutSlowWalk(box);
  // Killed soon after it starts, then further on, each run going on from
  // what the last one left.
  for (std::size_t killAt : {std::size_t{0}, walk.records / 8, walk.records / 4}) {
    const pid_t child = startProgram(box);
    const bool reached = waitFor([&] { return walkReached(walk, killAt); });
    kill(child, SIGKILL);
    EXPECT_TRUE(reached) << "record " << killAt << " was never rewritten";
    ASSERT_EQ(waitProgram(child), 128 + SIGKILL) << "the walk ended before it was killed";
    const std::size_t rewritten = expectNoTornRecord(walk, readFile(walk.filebase));
    EXPECT_GT(rewritten, killAt);
    EXPECT_LT(rewritten, walk.records) << "the walk was done when it was killed";
  }
  EXPECT_EQ(waitProgram(startProgram(box)), 0);
  EXPECT_EQ(readFile(walk.filebase), recordsAfter(0, walk.records) + walk.tail);
}

// Signals whose default is to do nothing (an urgent socket, a resized
// window) sent over and over during a walk change nothing in it.
TEST(SignalsIgnoredByDefault, LeaveTheWalkToEndAsItWould) {
  Sandbox box;
  const LongWalk walk = layOutSlowWalk(box);
  const pid_t child = startProgram(box);
  int status = 0;
  pid_t ended = 0;
  int sent = 0;
  for (; (ended = waitpid(child, &status, WNOHANG)) == 0; ++sent) {
    kill(child, sent % 2 ? SIGWINCH : SIGURG);
    usleep(200);
  }
  ASSERT_EQ(ended, child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(sent, 100) << "the walk was over too soon to tell";
  EXPECT_EQ(readFile(walk.filebase), recordsAfter(0, walk.records) + walk.tail);
}

// A folder renamed while the walk is held up a few records before it (its
// files offered to the look-ahead already): its records are flagged as
// missing, every other record is corrected as a quiet walk corrects it.
TEST(FolderRenamedDuringTheWalk, ItsRecordsAreFlaggedAndTheOthersCorrected) {
  Sandbox box;
  const std::string c = box.mapDrive('C');
  constexpr int kFolders = 200;
  constexpr int kFiles = 50;
  std::vector<std::string> before;
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int file = 0; file < kFiles; ++file) {
      const std::string dir = "D" + std::to_string(folder);
      const std::string name = "N" + std::to_string(file) + ".TXT";
      box.writeFile(c + "/" + dir + "/" + name, "12345");
      // Every tenth record with a wrong size, so that the walk's progress
      // shows; the others are right and taken from the look-ahead as found.
      before.push_back(
          makeRecord(name, "C:\\" + dir + "\\" + name, file % 10 == 0 ? 1 : 5, "", 'a'));
    }
  }
  std::string filebase;
  for (const std::string& record : before) filebase += record;
  box.writeFile(c + "/FILES.DAT", filebase);
  box.writeSettings("C:\\FILES.DAT\nN\nY\nNON\n\n");

  const pid_t child = startProgram(box);
  auto recordNow = [&](std::size_t i) {
    std::string bytes(kRecord, '\0');
    const int fd = open((c + "/FILES.DAT").c_str(), O_RDONLY);
    const ssize_t got = pread(fd, bytes.data(), kRecord, static_cast<off_t>(i * kRecord));
    close(fd);
    return got == static_cast<ssize_t>(kRecord) ? bytes : std::string();
  };
  ASSERT_TRUE(waitFor([&] { return recordNow(0) == withSize(before[0], 5); }));
  kill(child, SIGSTOP);
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status));
  std::size_t reached = 0;  // the first record of wrong size not yet corrected
  while (reached < before.size() && recordNow(reached) == withSize(before[reached], 5))
    reached += 10;
  // A folder whose first record lies a little ahead of the walk, well inside
  // what the look-ahead has offered.
  const std::size_t renamed = (reached + 60) / kFiles;
  ASSERT_LT(renamed, static_cast<std::size_t>(kFolders)) << "the walk was nearly done";
  fs::rename(c + "/D" + std::to_string(renamed), c + "/MOVED");
  resume(child);
  ASSERT_EQ(waitProgram(child), 0);

  const std::string after = readFile(c + "/FILES.DAT");
  ASSERT_EQ(after.size(), filebase.size());
  int wrong = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string expected =
        i / kFiles == renamed ? flagged(before[i]) : withSize(before[i], 5);
    if (after.substr(i * kRecord, kRecord) != expected && ++wrong <= 5)
      ADD_FAILURE() << "record " << i << " (folder D" << i / kFiles << ", D" << renamed
                    << " renamed, the walk at " << reached << ")";
  }
  EXPECT_EQ(wrong, 0);
}

TEST(FilebaseChangedDuringTheWalk, AppendedRecordsAreWalkedToo) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 30000, "");
  const pid_t child = startProgram(box);
  const std::size_t reached = pauseEarly(child, walk);
  ASSERT_LT(reached + 2, walk.records);
  {
    int fd = open(walk.filebase.c_str(), O_WRONLY | O_APPEND);
    const std::string more = recordsBefore(walk.records, walk.records + 3000);
    EXPECT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    close(fd);
  }
  resume(child);
  EXPECT_EQ(waitProgram(child), 0);
  EXPECT_EQ(readFile(walk.filebase), recordsAfter(0, walk.records + 3000));
}

TEST(FilebaseChangedDuringTheWalk, AShrunkFileEndsTheWalkAtItsNewEnd) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 30000);
  const pid_t child = startProgram(box);
  const std::size_t reached = pauseEarly(child, walk);
  // Cut well ahead of the walk, inside a record: its first bytes stay as a
  // partial record.
  LongWalk shrunk = walk;
  shrunk.records = reached + 1000;
  shrunk.tail = recordBefore(shrunk.records).substr(0, 123);
  ASSERT_LT(shrunk.records, walk.records);
  ASSERT_EQ(truncate(walk.filebase.c_str(), static_cast<off_t>(shrunk.records * kRecord + 123)), 0);
  resume(child);
  EXPECT_EQ(waitProgram(child), 0);
  EXPECT_EQ(expectNoTornRecord(shrunk, readFile(walk.filebase)), shrunk.records);
}

TEST(FilebaseChangedDuringTheWalk, RecordsRewrittenAheadOfTheWalkAreCheckedAsRewritten) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 30000);
  box.writeFile(box.root() + "/drives/c/NEW/BIG.TXT", std::string(1234, 'b'));
  const std::string replacement =
      makeRecord("BIG.TXT", "C:\\NEW\\BIG.TXT", 1, "rewritten by another program", 'R');
  const std::string replacementChecked = withSize(replacement, 1234);

  const pid_t child = startProgram(box);
  const std::size_t reached = pauseEarly(child, walk);
  const std::size_t ahead[] = {reached + 500, reached + 5000, walk.records - 1};
  ASSERT_LT(ahead[1], walk.records);
  int fd = open(walk.filebase.c_str(), O_WRONLY);
  for (std::size_t index : ahead)
    EXPECT_EQ(pwrite(fd, replacement.data(), kRecord, static_cast<off_t>(index * kRecord)),
              static_cast<ssize_t>(kRecord));
  close(fd);
  resume(child);
  EXPECT_EQ(waitProgram(child), 0);

  const std::string file = readFile(walk.filebase);
  const std::size_t rewritten =
      expectNoTornRecord(walk, file, [&](std::size_t i, const std::string& record) {
        return std::find(std::begin(ahead), std::end(ahead), i) != std::end(ahead) &&
               record == replacementChecked;
      });
  EXPECT_EQ(rewritten, walk.records - std::size(ahead));
  for (std::size_t index : ahead)
    EXPECT_EQ(file.substr(index * kRecord, kRecord), replacementChecked);
}

TEST(FilebaseChangedDuringTheWalk, AppendingAllTheWhileEndsNormally) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 50000, "");
  const pid_t child = startProgram(box);
  // Another program appends one record at a time for as long as the walk
  // runs (up to a bound). When the walk meets the end between two appends it
  // ends there; whatever the timing, every original record is walked and no
  // record is torn.
  std::atomic<bool> done{false};
  std::size_t appended = 0;
  std::thread appender([&] {
    int fd = open(walk.filebase.c_str(), O_WRONLY | O_APPEND);
    while (!done && appended < 20000) {
      const std::string record = recordBefore(walk.records + appended);
      if (write(fd, record.data(), kRecord) != static_cast<ssize_t>(kRecord)) break;
      ++appended;
    }
    close(fd);
  });
  const int code = waitProgram(child);
  done = true;
  appender.join();
  EXPECT_EQ(code, 0);
  LongWalk grown = walk;
  grown.records += appended;
  EXPECT_GE(expectNoTornRecord(grown, readFile(walk.filebase)), walk.records);
  EXPECT_EQ(readFile(walk.filebase).substr(0, walk.records * kRecord),
            recordsAfter(0, walk.records));
}

TEST(FilebaseChangedDuringTheWalk, ARecordCutAwayAfterItWasReadIsNotWrittenBack) {
  // The walk holds a record when another program shrinks the file below it:
  // writing it back would make the file longer again, with zero bytes in
  // the gap.
  Sandbox box;
  const std::string path = box.root() + "/FILES.DAT";
  const std::string records = recordsBefore(0, 3);
  box.writeFile(path, records);
  Filebase filebase;
  Disk disk;
  ASSERT_TRUE(openFilebase(filebase, disk, path));
  FileRecord record;
  ASSERT_TRUE(readNextRecord(filebase, record));
  ASSERT_TRUE(readNextRecord(filebase, record));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kRecord + 100)), 0);
  setRecordFileSize(record, 7);
  EXPECT_EQ(rewriteRecord(filebase, 1, record, record), 0) << "a record cut away is no failure";
  closeFilebase(filebase);
  const std::string file = readFile(path);
  EXPECT_EQ(file.size(), kRecord + 100) << "the rewrite grew the file";
  EXPECT_TRUE(file == records.substr(0, kRecord + 100)) << "the bytes left changed";
}

TEST(ClosedStandardHandles, TheWalkRunsAsWithNoInputAndNothingLandsInTheFilebase) {
  // With a standard handle closed, the first file opened would take its
  // number: standard input would read keys from the filebase, and whatever
  // goes to standard output or error would be written into it.
  const std::initializer_list<int> cases[] = {{0}, {1}, {2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    Sandbox box;
    const LongWalk walk = layOutLongWalk(box, 300);
    const int code = waitProgram(startProgram(box, 60, closed));
    std::string label = "closed:";
    for (int handle : closed) label += " " + std::to_string(handle);
    EXPECT_EQ(code, 0) << label;
    EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records) << label;
  }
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

    RunResult run = k.sizeLimit != 0 ? runWithFileSizeLimit(box, k.sizeLimit) : runWithAlarm(box);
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
