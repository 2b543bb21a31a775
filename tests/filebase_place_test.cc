// The filebase that Pelko walks is the one at its path, to the end, and what
// it wrote is on the disk before it says so. With the built program run as a
// user runs it: another program replaces the filebase by a copy renamed over
// it, removes it or renames it away, or maps its drive anew, while the walk
// goes on or after its last rewrite; and a flush of the records written that
// the disk fails (a FUSE pass-through that fails every fsync).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tests/faults_walk.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/volumes.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

std::string replacedLine(std::size_t from) {
  return "Pelko error - filebase C:\\FILES.DAT was replaced during the walk; records from " +
         std::to_string(from) + " on were not checked\n";
}

// How many records from the first on the walk had rewritten in file.
std::size_t walkedPrefix(const std::string& file, std::size_t records) {
  std::size_t i = 0;
  while (i < records && recordAt(file, i) == recordAfter(i)) ++i;
  return i;
}

// The first record in which a and b differ (or that one of them lacks),
// or records when they agree on all.
std::size_t firstDifference(const std::string& a, const std::string& b, std::size_t records) {
  for (std::size_t i = 0; i < records; ++i)
    if (recordAt(a, i).size() != kRecord || recordAt(a, i) != recordAt(b, i)) return i;
  return records;
}

// Stops the running program; returns once it is stopped.
void pause(pid_t child) {
  kill(child, SIGSTOP);
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  EXPECT_TRUE(WIFSTOPPED(status));
}

void resume(pid_t child) { kill(child, SIGCONT); }

}  // namespace

// The walk is held a little way in, the filebase is replaced, removed,
// renamed away or its drive mapped to a copy of the drive, and the walk goes
// on. A change in the filebase's own folder is seen before the next rewrite
// (at most the one rewrite under way when the walk was held still goes into
// the old file); one further up its path within a moment. Nothing is ever
// written into the file now at the path; the run ends with exit code 2 and
// the line naming the first record that file does not hold as checked: the
// first rewritten after the copy was taken, or 0 when nothing is there.
TEST(FilebaseReplacedDuringTheWalk, TheWalkStopsAndSaysWhereTheCheckedRecordsEnd) {
  enum class Change { kCopyRenamedOver, kRemoved, kRenamedAway, kDriveMappedToACopy };
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"a copy renamed over it", Change::kCopyRenamedOver},
      {"removed", Change::kRemoved},
      {"renamed away", Change::kRenamedAway},
      {"its drive mapped to a copy of the drive", Change::kDriveMappedToACopy},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Sandbox box;
    const LongWalk walk = layOutSlowWalk(box);
    const std::string c = box.root() + "/drives/c";
    const pid_t child = Launch(box).start();
    ASSERT_TRUE(waitFor([&] { return walkReached(walk, 300); })) << "the walk did not start";
    pause(child);
    // The file walked, kept by a second name to be read afterwards.
    ASSERT_EQ(link(walk.filebase.c_str(), (c + "/HELD.DAT").c_str()), 0);
    const std::string copy = readFile(walk.filebase);
    const std::size_t reached = walkedPrefix(copy, walk.records);
    std::string atPath = walk.filebase;
    switch (k.change) {
      case Change::kCopyRenamedOver:
        box.writeFile(c + "/FILES.NEW", copy);
        ASSERT_EQ(rename((c + "/FILES.NEW").c_str(), walk.filebase.c_str()), 0);
        break;
      case Change::kRemoved:
        ASSERT_EQ(unlink(walk.filebase.c_str()), 0);
        break;
      case Change::kRenamedAway:
        ASSERT_EQ(rename(walk.filebase.c_str(), (c + "/FILES.OLD").c_str()), 0);
        break;
      case Change::kDriveMappedToACopy: {
        const std::string other = box.root() + "/drives/c2";
        fs::copy(c, other, fs::copy_options::recursive);
        ASSERT_EQ(unlink((other + "/HELD.DAT").c_str()), 0);
        box.writeFile(other + "/FILES.DAT", copy);
        fs::create_directory_symlink(other, box.root() + "/dosdevices/c.new");
        ASSERT_EQ(rename((box.root() + "/dosdevices/c.new").c_str(),
                         (box.root() + "/dosdevices/c:").c_str()),
                  0);
        atPath = other + "/FILES.DAT";
        break;
      }
    }
    resume(child);
    const int code = waitProgram(child);

    const std::string walked = readFile(c + "/HELD.DAT");
    expectNoTornRecord(walk, walked);
    const std::size_t written = walkedPrefix(walked, walk.records);
    EXPECT_LT(written, walk.records) << "the walk went on to the end";
    if (k.change != Change::kDriveMappedToACopy) {
      EXPECT_LE(written, reached + 1) << "records were written after the change was reported";
    }
    const bool copied =
        k.change == Change::kCopyRenamedOver || k.change == Change::kDriveMappedToACopy;
    EXPECT_EQ(code, 2);
    EXPECT_EQ(readFile(atPath), copied ? copy : "")
        << "something was written into the file now at the path";
    EXPECT_EQ(readFile(box.root() + "/stdout.txt"), replacedLine(copied ? reached : 0));
  }
}

// The same done by the commands another program would run, cp and mv, while
// the walk runs on: the line names the first record the copy at the path
// does not hold as the walk left it.
TEST(FilebaseReplacedDuringTheWalk, ByCpAndMvWhileItRuns) {
  Sandbox box;
  const LongWalk walk = layOutSlowWalk(box);
  const std::string c = box.root() + "/drives/c";
  const pid_t child = Launch(box).start();
  ASSERT_TRUE(waitFor([&] { return walkReached(walk, 300); })) << "the walk did not start";
  ASSERT_EQ(link(walk.filebase.c_str(), (c + "/HELD.DAT").c_str()), 0);
  ASSERT_EQ(
      std::system(("cd '" + c + "' && cp FILES.DAT FILES.NEW && mv FILES.NEW FILES.DAT").c_str()),
      0);
  EXPECT_EQ(waitProgram(child), 2);
  const std::string walked = readFile(c + "/HELD.DAT");
  const std::string atPath = readFile(walk.filebase);
  expectNoTornRecord(walk, walked);
  expectNoTornRecord(walk, atPath);
  const std::size_t written = walkedPrefix(walked, walk.records);
  EXPECT_LT(written, walk.records) << "the walk went on to the end";
  EXPECT_EQ(readFile(box.root() + "/stdout.txt"),
            replacedLine(std::min(firstDifference(atPath, walked, walk.records), written)));
}

// Replaced after the walk's last rewrite, with nothing left to write: the
// path is asked once more at the end. The copy holds every record as checked,
// so the line names the record behind the last.
TEST(FilebaseReplacedDuringTheWalk, AfterTheLastRewriteIsFoundAtTheEnd) {
  Sandbox box;
  const std::string c = box.mapDrive('C');
  box.writeFile(c + "/NEW/F0.TXT", std::string(kFoundSize, 'x'));
  makeFolders(c + "/OLD");
  // Files that stay missing, looked for in many folders and never flagged:
  // a long walk that writes nothing after the first record.
  std::string settings = "C:\\FILES.DAT\nY\nN\nZIP\n\n";
  for (int k = 0; k < 160; ++k) {
    makeFolders(c + "/S" + std::to_string(k));
    settings += "C:\\S" + std::to_string(k) + "\\\n";
  }
  box.writeSettings(settings);
  constexpr std::size_t kRecords = 3001;
  std::string filebase = makeRecord("F0.TXT", "C:\\NEW\\F0.TXT", 1, "first", 'f');
  for (std::size_t i = 1; i < kRecords; ++i)
    filebase += makeRecord("GONE.TXT", "C:\\OLD\\GONE.TXT", 3, "gone " + std::to_string(i), 'g');
  box.writeFile(c + "/FILES.DAT", filebase);

  const pid_t child = Launch(box).start();
  ASSERT_TRUE(waitFor([&] {
    const std::string first = readRecordAt(c + "/FILES.DAT", 0);
    return first.size() == kRecord && sizeOf(first) == kFoundSize;
  }));
  pause(child);
  box.writeFile(c + "/FILES.NEW", readFile(c + "/FILES.DAT"));
  ASSERT_EQ(rename((c + "/FILES.NEW").c_str(), (c + "/FILES.DAT").c_str()), 0);
  resume(child);
  EXPECT_EQ(waitProgram(child), 2);
  EXPECT_EQ(readFile(box.root() + "/stdout.txt"), replacedLine(kRecords));
}

// On a terminal: the walk stops, the terminal is given back, and the line
// stands below the display. The filebase is replaced once the walk has
// written to it, however fast the walk is.
TEST(FilebaseReplacedDuringTheWalk, GivesTheTerminalBackAndPrintsTheLineBelowTheDisplay) {
  if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  Sandbox box;
  layOutSlowWalk(box);
  Tmux tmux;
  const std::string screen =
      runInPane(tmux, box,
                "cp drives/c/FILES.DAT laid-out.dat\n"
                "(cd drives/c && while cmp -s FILES.DAT ../../laid-out.dat; do sleep 0.01; done &&"
                " cp FILES.DAT FILES.NEW && mv FILES.NEW FILES.DAT) &\n./pelko",
                2);
  const std::size_t line =
      screen.find("\nPelko error - filebase C:\\FILES.DAT was replaced during the walk; records");
  ASSERT_NE(line, std::string::npos) << screen;
  EXPECT_NE(screen.find(" on were not checked\n", line), std::string::npos) << screen;
  EXPECT_NE(screen.find("Pelko v1.0"), std::string::npos) << "the display is not left standing";
}

// What was written is flushed to the disk before the run says it is done: on
// a disk that fails the flush, the run ends with exit code 2 and a line
// saying so; a walk that wrote nothing asks for no flush.
TEST(FlushAtTheEnd, AFlushThatFailsIsReportedAndNoneIsAskedForWhenNothingWasWritten) {
  const struct {
    const char* name;
    bool failingFlushes;
    bool somethingToWrite;
    int code;
    const char* output;
  } cases[] = {
      {"records written, the flush fails", true, true, 2,
       "Pelko error - unable to flush the records written to C:\\FILES.DAT: Input/output error\n"},
      {"nothing written, no flush asked for", true, false, 0, ""},
      {"records written, the flush goes through", false, true, 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Sandbox box;
    PassThroughMount disk(box.root() + "/behind-c", box.mapDrive('C'), 0, k.failingFlushes);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const LongWalk walk = layOutLongWalk(box, 30, "");
    std::string laidOut;
    for (std::size_t i = 0; i < walk.records; ++i)
      laidOut += k.somethingToWrite ? recordBefore(i) : recordAfter(i % 3 == 2 ? 0 : i);
    box.writeFile(walk.filebase, laidOut);
    const RunResult run = Launch(box).alarm(20).run();
    EXPECT_EQ(run.exitCode, k.code);
    EXPECT_EQ(run.output, k.output);
    const std::string file = readFile(box.root() + "/behind-c/FILES.DAT");
    if (k.somethingToWrite) {
      EXPECT_EQ(expectNoTornRecord(walk, file), walk.records);
    } else {
      EXPECT_EQ(file, laidOut) << "a record that needed no change was written";
    }
  }
}
