// Pelko under limits on what the system gives it, run as a user runs it:
// threads that cannot be started (a limit on the user's processes, a pids
// control group, whether it is met at the start or in the middle of the
// walk) and memory that runs out (a folder whose listing does not fit, limits
// on address space and data so tight that nothing can go on). Every run ends
// in the whole job, or in exit code 2 with lines that say what was left
// undone; never in an abort or a core, and no record is ever torn.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/faults_walk.h"
#include "tests/support/sandbox.h"
#include "tests/support/volumes.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

constexpr uid_t kNobody = 65534;

// LeakSanitizer, where it runs, needs a thread and descriptors of its own at
// the end; the limits under test would deny them.
const std::string kNoLeakCheck = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\"; ";

// A control group of the pids controller that lets at most `max` tasks
// (processes and threads) live in it: cgroup v1 where the controller has a
// hierarchy of its own, else v2 where the unified hierarchy offers it.
class PidsGroup {
 public:
  explicit PidsGroup(int max) {
    if (geteuid() != 0) {
      why_ = "making a control group needs root";
      return;
    }
    std::ifstream mounts("/proc/self/mounts");
    std::string line, root;
    while (std::getline(mounts, line) && root.empty()) {
      std::istringstream fields(line);
      std::string device, point, type, options;
      fields >> device >> point >> type >> options;
      if (type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos)
        root = point;
      else if (type == "cgroup2" &&
               (" " + readFile(point + "/cgroup.controllers")).find(" pids") != std::string::npos)
        root = point, unified_ = true;
    }
    if (root.empty()) {
      why_ = "no pids controller is mounted (cgroup v1 or v2)";
      return;
    }
    if (unified_) writeTo(root + "/cgroup.subtree_control", "+pids");
    path_ = root + "/pelko-test-" + std::to_string(getpid()) + "-" + std::to_string(++made_);
    if (mkdir(path_.c_str(), 0755) != 0 || !writeTo(path_ + "/pids.max", std::to_string(max))) {
      why_ = "cannot make the control group " + path_ + ": " + std::strerror(errno);
      rmdir(path_.c_str());
      path_.clear();
    }
  }
  ~PidsGroup() {
    for (int attempt = 0; !path_.empty() && attempt < 50 && rmdir(path_.c_str()) != 0; ++attempt)
      usleep(20 * 1000);
  }
  PidsGroup(const PidsGroup&) = delete;
  PidsGroup& operator=(const PidsGroup&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& why() const { return why_; }

  // A shell command prefix that moves the shell into the group and runs
  // the program in its place.
  std::string entering() const { return "echo $$ > '" + path_ + "/cgroup.procs' && exec "; }

  // How many times a new task was refused for the group's limit.
  long refusals() const {
    std::istringstream events(readFile(path_ + "/pids.events"));
    std::string key;
    long count = 0;
    while (events >> key >> count)
      if (key == "max") return count;
    return 0;
  }

 private:
  static bool writeTo(const std::string& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }

  static inline int made_ = 0;
  std::string path_;
  std::string why_;
  bool unified_ = false;
};

// Everything in the box readable by another user, the filebase theirs to
// write.
void openTheBoxTo(uid_t user, const Sandbox& box, const std::string& filebase) {
  fs::permissions(box.root(), fs::perms(0755));
  for (const auto& entry : fs::recursive_directory_iterator(box.root())) {
    if (entry.is_symlink()) continue;
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
  fs::permissions(box.programPath(), fs::perms(0755));
  ASSERT_EQ(chown(filebase.c_str(), user, user), 0);
}

}  // namespace

// A thread of the look-ahead that the system does not give, whether the
// first one at the start or a later one in the middle of the walk, leaves
// the walk to the threads it has, down to none: every run does the whole job
// and ends with exit code 0. The files of the walk lie in many folders, all
// there but recorded with a wrong size, so that on storage where each lookup
// waits the look-ahead asks for a score of threads or more (as many as it
// lets probe at once there, and a few for the folders).
TEST(ThreadLimits, TheWalkGoesOnWithTheThreadsItHas) {
  if (geteuid() != 0) GTEST_SKIP() << "running Pelko as another user needs root";
  const struct {
    const char* name;
    int userProcesses;       // prlimit --nproc as another user, or 0
    int groupTasks;          // a pids control group of this many tasks, or 0
    long delayMicroseconds;  // drive C passed through FUSE with this wait on every lookup, or -1
  } cases[] = {
      {"the user may have one process (prlimit --nproc=1)", 1, 0, -1},
      {"the user may have two", 2, 0, -1},
      {"the user may have four", 4, 0, -1},
      {"a pids group of one task", 0, 1, -1},
      {"a pids group of two", 0, 2, -1},
      {"a pids group of four", 0, 4, -1},
      // The group refuses threads in the middle of the walk there.
      {"a pids group of 12 on storage that keeps each lookup waiting", 0, 12, 1000},
  };
  constexpr int kFolders = 40;
  constexpr int kFiles = 50;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Sandbox box;
    const std::string c = box.mapDrive('C');
    std::unique_ptr<PassThroughMount> slow;
    if (k.delayMicroseconds >= 0) {
      slow = std::make_unique<PassThroughMount>(box.root() + "/behind-c", c, k.delayMicroseconds,
                                                false);
      if (!slow->mounted()) GTEST_SKIP() << slow->why();
    }
    std::string before, after;
    for (int folder = 0; folder < kFolders; ++folder) {
      for (int file = 0; file < kFiles; ++file) {
        const std::string dir = "D" + std::to_string(folder);
        const std::string name = "N" + std::to_string(file) + ".TXT";
        box.writeFile(c + "/" + dir + "/" + name, "12345");
        const std::string record = makeRecord(name, "C:\\" + dir + "\\" + name, 1, dir, 'a');
        before += record;
        after += withSize(record, 5);
      }
    }
    box.writeFile(c + "/FILES.DAT", before);
    box.writeSettings("C:\\FILES.DAT\nN\nN\nNON\n\n");
    std::string prefix = kNoLeakCheck;
    std::unique_ptr<PidsGroup> group;
    if (k.groupTasks != 0) {
      group = std::make_unique<PidsGroup>(k.groupTasks);
      if (!group->made()) GTEST_SKIP() << group->why();
      prefix += group->entering();
    } else {
      openTheBoxTo(kNobody, box, c + "/FILES.DAT");
      prefix += "setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=" +
                std::to_string(k.userProcesses);
    }
    const RunResult run = Launch(box).throughShell(prefix + " 2>stderr.txt").run();
    EXPECT_EQ(run.exitCode, 0) << readFile(box.root() + "/stderr.txt");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(readFile(box.root() + "/stderr.txt"), "");
    EXPECT_TRUE(readFile(c + "/FILES.DAT") == after) << "the job is not whole";
    if (k.groupTasks > 1 && slow) {
      EXPECT_GT(group->refusals(), 0) << "no thread was refused";
    }
  }
}

// Under AddressSanitizer a failed allocation is the sanitizer's own fatal
// report, never std::bad_alloc, and its shadow memory fits no limit on
// address space or data: memory that runs out is shown on the program built
// without it (the default build's, which tests/run.sh builds first), in
// every build of the tests.
#if defined(__SANITIZE_ADDRESS__)
const std::string kPlainProgram = PELKO_SOURCE_DIR "/build/pelko";
#else
const std::string kPlainProgram = PELKO_BINARY;
#endif

namespace {

// A sandbox with the program built without the sanitizers.
class PlainSandbox : public Sandbox {
 public:
  PlainSandbox() : Sandbox(plainProgram()) {}

 private:
  static std::string plainProgram() {
    if (!fs::exists(kPlainProgram))
      throw std::runtime_error(kPlainProgram +
                               " is missing: build it first (cmake --build --preset default)");
    return kPlainProgram;
  }
};

// What the lines on standard output of a run under a memory limit say. Any
// line not of these kinds is a failure of the test.
struct Report {
  std::size_t unchecked = 0;  // "N record(s) could not be checked"
  std::string firstUnchecked;
  std::string uncheckedReason;
  bool stopped = false;  // "out of memory; records from N on were not checked"
  std::size_t stoppedFrom = 0;
};

Report readReport(const std::string& output) {
  Report report;
  std::istringstream lines(output);
  std::string line;
  const std::string unchecked = " record(s) could not be checked, the first ";
  while (std::getline(lines, line)) {
    unsigned long count = 0, from = 0;
    const std::size_t at = line.find(unchecked);
    const std::size_t reason = line.rfind(": ");
    if (std::sscanf(line.c_str(), "Pelko error - %lu record(s)", &count) == 1 &&
        at != std::string::npos && reason != std::string::npos && reason > at) {
      report.unchecked = count;
      report.firstUnchecked = line.substr(at + unchecked.size(), reason - at - unchecked.size());
      report.uncheckedReason = line.substr(reason + 2);
    } else if (std::sscanf(line.c_str(),
                           "Pelko error - out of memory; records from %lu on were not checked",
                           &from) == 1) {
      report.stopped = true;
      report.stoppedFrom = from;
    } else {
      ADD_FAILURE() << "a line of no known kind: " << line;
    }
  }
  return report;
}

// True for what the system's loader says when it cannot even load the
// program under a limit (exit code 127): the program never ran.
bool loaderFailed(int exitCode, const std::string& errors) {
  return exitCode == 127 &&
         (errors.find("error while loading shared libraries") != std::string::npos ||
          errors.find("cannot allocate TLS data structures for initial thread") !=
              std::string::npos);
}

// The end of a run under a memory limit, file being the filebase it left:
// the whole job with exit code 0 and nothing said; or exit code 2, every
// record untouched or as the walk writes it, the untouched ones exactly those
// the lines give up on. Exit code 127 with the loader's message means the
// program could not even be loaded under the limit, and touched nothing.
// Returns the report.
Report expectWholeJobOrAClearLine(const LongWalk& walk, const RunResult& run,
                                  const std::string& errors, const std::string& file) {
  if (loaderFailed(run.exitCode, errors)) {
    EXPECT_EQ(file, recordsBefore(0, walk.records) + walk.tail);
    return Report();
  }
  EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 2)
      << "exit " << run.exitCode << ", standard error: " << errors;
  EXPECT_EQ(errors, "") << "the program said something on standard error";
  const Report report = readReport(run.output);
  const std::size_t rewritten = expectNoTornRecord(walk, file);
  if (run.exitCode == 0) {
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(rewritten, walk.records) << "exit 0, but the job is not whole";
    return report;
  }
  EXPECT_NE(run.output, "") << "exit 2 without a word";
  if (report.unchecked != 0) {
    EXPECT_EQ(report.uncheckedReason, "Cannot allocate memory");
  }
  const std::size_t end = report.stopped ? report.stoppedFrom : walk.records;
  EXPECT_EQ(walk.records - rewritten, report.unchecked + (walk.records - end))
      << "the records left untouched are not those the lines give up on";
  for (std::size_t i = end; i < walk.records; ++i)
    if (recordAt(file, i) != recordBefore(i)) {
      ADD_FAILURE() << "record " << i << " was written, but the walk had stopped before it";
      break;
    }
  return report;
}

}  // namespace

// Limits on address space and on data from so tight that the program cannot
// even be loaded up to enough for the whole job, step by step: each run ends
// in the whole job or a clear line, and some in each.
TEST(MemoryLimits, EndInTheWholeJobOrAClearLine) {
  PlainSandbox box;
  const LongWalk walk = layOutLongWalk(box, 3000);
  const std::string laidOut = readFile(walk.filebase);
  int whole = 0, stopped = 0;
  for (const char* limit : {"--as", "--data"}) {
    const std::size_t from = std::string(limit) == "--as" ? 4096 : 256;
    for (std::size_t kib = from; kib <= 16384; kib += 256) {
      SCOPED_TRACE(std::string("prlimit ") + limit + "=" + std::to_string(kib) + "KiB");
      box.writeFile(walk.filebase, laidOut);
      const RunResult run = Launch(box)
                                .throughShell("prlimit " + std::string(limit) + "=" +
                                              std::to_string(kib * 1024) + " 2>stderr.txt")
                                .alarm(20)
                                .run();
      const Report report = expectWholeJobOrAClearLine(
          walk, run, readFile(box.root() + "/stderr.txt"), readFile(walk.filebase));
      whole += run.exitCode == 0;
      stopped += report.stopped;
    }
  }
  EXPECT_GT(whole, 0) << "no limit was enough for the whole job";
  EXPECT_GT(stopped, 0) << "no limit made the walk stop for want of memory";
}

// A folder of 100,000 names whose listing does not fit the memory left is
// looked in name by name: a record spelled as its file is named is checked,
// one spelled otherwise is left as it is and reported (the file may well be
// there). With more memory the whole job is done.
TEST(MemoryLimits, AFolderWhoseListingDoesNotFitIsLookedInNameByName) {
  PlainSandbox box;
  const std::string c = box.mapDrive('C');
  makeFolders(c + "/BIG");
  constexpr int kNamed = 1000;  // records of each spelling
  constexpr int kNames = 100000;
  std::string before, after;
  char name[32];
  for (int i = 0; i < kNames; ++i) {
    // E0000.TXT is spelled on the disk as in its record, o0000.txt is not;
    // the rest only fill the folder.
    if (i < 2 * kNamed)
      std::snprintf(name, sizeof name, i % 2 == 0 ? "E%04d.TXT" : "o%04d.txt", i / 2);
    else
      std::snprintf(name, sizeof name, "filler%06d", i);
    const int fd = open((c + "/BIG/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (i < 2 * kNamed) {
      ASSERT_EQ(write(fd, "12345", 5), 5);
    }
    close(fd);
    if (i >= 2 * kNamed) continue;
    std::snprintf(name, sizeof name, i % 2 == 0 ? "E%04d.TXT" : "O%04d.TXT", i / 2);
    const std::string record = makeRecord(name, std::string("C:\\BIG\\") + name, 1, "", 'q');
    before += record;
    after += withSize(record, 5);
  }
  box.writeSettings("C:\\FILES.DAT\nN\nN\nNON\n\n");
  int whole = 0, byName = 0;
  for (int mib = 1; mib <= 24; ++mib) {
    SCOPED_TRACE("prlimit --data=" + std::to_string(mib) + "MiB");
    box.writeFile(c + "/FILES.DAT", before);
    const RunResult run =
        Launch(box)
            .throughShell("prlimit --data=" + std::to_string(mib << 20) + " 2>stderr.txt")
            .alarm(20)
            .run();
    const std::string errors = readFile(box.root() + "/stderr.txt");
    const std::string file = readFile(c + "/FILES.DAT");
    ASSERT_EQ(file.size(), before.size());
    if (loaderFailed(run.exitCode, errors)) continue;
    EXPECT_EQ(errors, "");
    const Report report = readReport(run.output);
    const std::size_t end = report.stopped ? report.stoppedFrom : 2 * kNamed;
    std::size_t unchanged = 0;
    for (std::size_t i = 0; i < 2 * kNamed; ++i) {
      const std::string record = recordAt(file, i);
      if (record == recordAt(before, i)) {
        ++unchanged;
        // Spelled as on the disk, a record is checked unless the walk had
        // stopped before it.
        EXPECT_TRUE(i % 2 == 1 || i >= end) << "record " << i << " is spelled as its file";
      } else {
        EXPECT_EQ(record, recordAt(after, i)) << "record " << i;
        EXPECT_LT(i, end) << "record " << i << " was written after the walk stopped";
      }
    }
    if (run.exitCode == 0) {
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(unchanged, 0u);
      ++whole;
      continue;
    }
    ASSERT_EQ(run.exitCode, 2) << run.output;
    EXPECT_EQ(unchanged, report.unchecked + (2 * kNamed - end)) << run.output;
    if (report.unchecked != 0) {
      EXPECT_EQ(report.uncheckedReason, "Cannot allocate memory");
    }
    if (!report.stopped && report.unchecked == kNamed) {
      EXPECT_EQ(report.firstUnchecked, "C:\\BIG\\O0000.TXT");
      ++byName;
    }
  }
  EXPECT_GT(whole, 0) << "no limit was enough for the whole job";
  EXPECT_GT(byName, 0) << "no limit left the folder to be looked in name by name";
}

// On a terminal (a pseudo-terminal of script(1), recording all that is sent
// to it): whatever a limit on address space ends in, the keyboard's mode is
// given back and, where the display was put up, the colours are reset and the
// cursor shown after it; the lines go to standard output. The limits are
// stepped through finely around the point where the display is up but
// memory runs out during the walk (many search folders, each holding names
// of its own, make the listings weigh when the first moved record is
// looked for).
TEST(MemoryLimits, GiveTheTerminalBackWhateverTheyEndIn) {
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script is not installed (bsdutils)";
  PlainSandbox box;
  constexpr int kSearchFolders = 190;
  const LongWalk walk = layOutLongWalk(box, 1000, std::string(300, 'T'), kSearchFolders);
  const std::string drive = walk.filebase.substr(0, walk.filebase.rfind('/'));
  for (int k = 0; k < kSearchFolders; ++k)
    for (int n = 0; n < 40; ++n)
      box.writeFile(drive + "/S" + std::to_string(k) + "/names-that-weigh-" + std::to_string(n),
                    "");
  const std::string laidOut = readFile(walk.filebase);
  box.writeFile(box.root() + "/run-one.sh",
                "stty -g > mode-before\nprlimit --as=\"$1\" ./pelko > out.txt 2> err.txt\n"
                "echo $? > code\nstty -g > mode-after\n");
  // script(1) hands the end of its input on to the terminal as a Ctrl-D, a
  // key: its input is a pipe held open, and empty, for as long as the runs
  // go on.
  const std::string noKeys = box.root() + "/no-keys";
  ASSERT_EQ(mkfifo(noKeys.c_str(), 0600), 0);
  const int holder = open(noKeys.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  int troubleOnScreen = 0;
  // Past a few limits in a row that were each enough for the whole job, a
  // higher one shows nothing new.
  int wholeInARow = 0;
  for (std::size_t kib = 5120; kib <= 8192 && wholeInARow < 4; kib += 48) {
    SCOPED_TRACE("prlimit --as=" + std::to_string(kib) + "KiB");
    box.writeFile(walk.filebase, laidOut);
    Launch script("script", {"-q", "-e", "-c", "sh run-one.sh " + std::to_string(kib * 1024),
                             "terminal.txt"});
    script.folder(box.root()).inputFrom(noKeys).output("/dev/null").sameSession();
    ASSERT_EQ(script.run().exitCode, 0) << "script could not run the program";
    RunResult run;
    run.exitCode = std::atoi(readFile(box.root() + "/code").c_str());
    run.output = readFile(box.root() + "/out.txt");
    expectWholeJobOrAClearLine(walk, run, readFile(box.root() + "/err.txt"),
                               readFile(walk.filebase));
    wholeInARow = run.exitCode == 0 ? wholeInARow + 1 : 0;
    EXPECT_EQ(readFile(box.root() + "/mode-after"), readFile(box.root() + "/mode-before"))
        << "the keyboard's terminal mode is not given back";
    const std::string sent = readFile(box.root() + "/terminal.txt");
    const std::size_t hidden = sent.rfind("\x1b[?25l");
    if (hidden == std::string::npos) continue;  // the display was never put up
    EXPECT_NE(sent.find("\x1b[?25h", hidden), std::string::npos) << "the cursor is left hidden";
    EXPECT_NE(sent.find("\x1b[0m", hidden), std::string::npos) << "the colours are not reset";
    troubleOnScreen += run.exitCode == 2;
  }
  close(holder);
  EXPECT_GT(troubleOnScreen, 0) << "no limit left work undone once the display was up";
}
