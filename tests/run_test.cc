// The program run as a user runs it: start-up errors, exit codes, the key
// that stops the walk, and bad input that must never crash it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "run/run_driver.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// A sandbox with drive C:, a filebase C:\PELKO\FILES.DAT and a settings file.
struct Tree {
  Sandbox box;
  std::string drive = box.mapDrive('C');
  std::string filebase = drive + "/pelko/files.dat";

  void settings(const std::string& switches = "N\nN\nNON\n\n", const std::string& dirs = "") {
    box.writeSettings("C:\\PELKO\\FILES.DAT\n" + switches + dirs);
  }
};

}  // namespace

TEST(StartUp, ErrorsPrintOneLineAndExitOne) {
  Tree s;
  s.box.writeFile(s.filebase, "");
  RunResult run = runProgram(s.box);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "Pelko error - unable to open config file " + s.box.root() + "/pelko.CFG\n");

  s.box.writeSettings("");
  run = runProgram(s.box);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "Pelko error - config file " + s.box.root() + "/pelko.CFG is empty\n");

  s.settings("N\nN\nNON\n\n", "C:\\NEW\n");
  run = runProgram(s.box);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "Pelko error - string C:\\NEW doesn't end with \\\n");

  s.box.writeSettings("c:\\pelko\\absent.dat\nN\nN\nNON\n\n");
  run = runProgram(s.box);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "Pelko error - unable to open filebase C:\\PELKO\\ABSENT.DAT\n");

  s.box.writeSettings("x:\\pelko\\files.dat\nN\nN\nNON\n\n");
  run = runProgram(s.box);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "Pelko error - unable to open filebase X:\\PELKO\\FILES.DAT\n");
}

TEST(StartUp, FilebaseThatCannotBeWalkedIsRefused) {
  Tree s;
  s.settings();
  s.box.writeFile(s.filebase, makeRecord("A.TXT", "C:\\A.TXT", 1));
  const std::string message = "Pelko error - unable to open filebase C:\\PELKO\\FILES.DAT\n";

  // Read-only on disk, even for root.
  chmod(s.filebase.c_str(), 0444);
  RunResult run = runProgram(s.box);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, message);
  chmod(s.filebase.c_str(), 0644);

  fs::remove(s.filebase);
  fs::create_directory(s.filebase);
  run = runProgram(s.box);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, message);
  fs::remove(s.filebase);

  ASSERT_EQ(mkfifo(s.filebase.c_str(), 0644), 0);
  run = runProgram(s.box);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, message);
  fs::remove(s.filebase);

  fs::create_symlink("/dev/zero", s.filebase);
  run = runProgram(s.box);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, message);
}

TEST(Walk, CorrectsSizesAndIgnoresArguments) {
  Tree s;
  s.settings();
  s.box.writeFile(s.drive + "/files/a.txt", "12345");
  std::string before = makeRecord("A.TXT", "C:\\FILES\\A.TXT", 3, "info") +
                       makeRecord("B.TXT", "C:\\FILES\\B.TXT", 3, "gone") + "tail";
  s.box.writeFile(s.filebase, before);

  RunResult run = runProgram(s.box, "", {"--help", "C:\\OTHER.DAT"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  std::string after = readFile(s.filebase);
  std::string expected = before;
  expected[15] = 5;  // the size field, little-endian
  EXPECT_EQ(after, expected);
}

TEST(Walk, KeyWaitingOnRedirectedInputStopsBeforeTheFirstRecord) {
  Tree s;
  s.settings("N\nY\nNON\n\n");
  s.box.writeFile(s.drive + "/files/a.txt", "12345");
  std::string before = makeRecord("A.TXT", "C:\\FILES\\A.TXT", 3) + makeRecord("B.TXT", "C:\\B.TXT", 3);
  s.box.writeFile(s.filebase, before);

  RunResult run = runProgram(s.box, "q");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readFile(s.filebase), before);

  // Empty input never counts as a key.
  run = runProgram(s.box, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(readFile(s.filebase), before);
}

TEST(Walk, EmptyFilebaseAndTrailingPartialRecord) {
  Tree s;
  s.settings();
  s.box.writeFile(s.filebase, "");
  EXPECT_EQ(runProgram(s.box).exitCode, 0);
  EXPECT_EQ(readFile(s.filebase), "");

  s.box.writeFile(s.drive + "/a.txt", "1");
  std::string partial = makeRecord("A.TXT", "C:\\A.TXT", 9).substr(0, 300);
  std::string before = makeRecord("A.TXT", "C:\\A.TXT", 9) + partial;
  s.box.writeFile(s.filebase, before);
  EXPECT_EQ(runProgram(s.box).exitCode, 0);
  std::string after = readFile(s.filebase);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after[15], 1);
  EXPECT_EQ(after.substr(567), partial);
}

TEST(OwnPath, SettingsAreFoundBesideTheProgramAsStarted) {
  Tree s;
  s.settings();
  s.box.writeFile(s.filebase, "");
  // A link in another folder: its own settings file, not the target's.
  std::string other = s.box.root() + "/other";
  fs::create_directories(other);
  fs::create_symlink(s.box.programPath(), other + "/pelko");
  auto runLinked = [&](bool throughPath) {
    pid_t child = fork();
    if (child == 0) {
      setsid();
      if (!freopen("/dev/null", "r", stdin) || !freopen((other + "/out.txt").c_str(), "w", stdout))
        _exit(126);
      if (throughPath) {
        setenv("PATH", other.c_str(), 1);
        execlp("pelko", "pelko", nullptr);
      } else {
        std::string path = other + "/pelko";
        execl(path.c_str(), path.c_str(), nullptr);
      }
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (bool throughPath : {false, true}) {
    EXPECT_EQ(runLinked(throughPath), 1);
    EXPECT_EQ(readFile(other + "/out.txt"),
              "Pelko error - unable to open config file " + other + "/pelko.CFG\n");
  }
  // With its settings file and drive map there, the link runs.
  fs::copy_file(s.box.settingsPath(), other + "/PELKO.CFG");
  fs::create_directory_symlink(s.box.root() + "/dosdevices", other + "/dosdevices");
  EXPECT_EQ(runLinked(false), 0) << readFile(other + "/out.txt");
}
TEST(BadInput, JunkSettingsAndRecordsWithoutNulNeverCrash) {
  Tree s;
  std::mt19937 random(42);
  for (int round = 0; round < 20; ++round) {
    std::string junk(1 + random() % 2000, '\0');
    for (char& c : junk) c = static_cast<char>(random());
    s.box.writeSettings(junk);
    RunResult run = runProgram(s.box);
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
    if (run.exitCode == 1) {
      EXPECT_EQ(run.output.rfind("Pelko error - ", 0), 0u) << run.output;
    }
  }

  // Records filled to the brim: no text field ends.
  s.settings("Y\nN\nZIP\n\n", "C:\\NEW\\\n");
  std::string before = std::string(567, 'A') + std::string(567, '\xDB') + std::string(567, '\x01');
  s.box.writeFile(s.filebase, before);
  RunResult run = runProgram(s.box);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readFile(s.filebase), before);
}

TEST(EndOfWalkReport, OneLineForEachKindOfTroubleTheUncheckedFirst) {
  RunState clean;
  RunState unchecked;
  unchecked.undecidedCount = 3;
  unchecked.firstUndecidedPath = "C:\\LOCKED\\A.ZIP";
  unchecked.firstUndecidedError = EACCES;
  RunState unwritten;
  unwritten.writeFailed = true;
  unwritten.writeFailedIndex = 41;
  unwritten.writeError = ENOSPC;
  RunState both = unchecked;
  both.writeFailed = true;
  both.writeFailedIndex = 41;
  both.writeError = EFBIG;
  const std::string uncheckedLine =
      "Pelko error - 3 record(s) could not be checked, the first C:\\LOCKED\\A.ZIP: Permission denied\n";
  const struct {
    const char* name;
    const RunState& run;
    int code;
    std::string output;
  } cases[] = {
      {"nothing went wrong", clean, 0, ""},
      {"records not checked", unchecked, 2, uncheckedLine},
      {"a record not written", unwritten, 2,
       "Pelko error - unable to write record 41 of C:\\PELKO\\FILES.DAT: No space left on device\n"},
      {"both", both, 2,
       uncheckedLine + "Pelko error - unable to write record 41 of C:\\PELKO\\FILES.DAT: File too large\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    const int code = reportEndOfWalk(c.run, "C:\\PELKO\\FILES.DAT");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
}
