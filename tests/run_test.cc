// The program run as a user runs it: start-up errors, exit codes, the key
// that stops the walk, the settings file found beside the program, and the
// lines the end of a walk reports. Bad input is in bad_input_test.cc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "run/run_driver.h"
#include "tests/support/installation.h"

namespace fs = std::filesystem;

// Start-up errors: each ends the run before any record is read, with exit
// code 1 and one line saying why. A filebase that is no file (a directory, a
// pipe, a device, a socket, a dangling link) and settings folder lines that
// do not end in a backslash are in bad_input_test.cc, run with an alarm.
TEST(StartUp, ErrorsPrintOneLineAndExitOne) {
  const struct {
    const char* what;
    const char* settings;  // the settings file, or null for none
    std::string message;   // behind "Pelko error - "; <root> is the program's folder
  } cases[] = {
      {"no settings file", nullptr, "unable to open config file <root>/pelko.CFG"},
      {"an empty settings file", "", "config file <root>/pelko.CFG is empty"},
  };
  for (const auto& k : cases) {
    Installation s;
    s.box.writeFile(s.filebase, "");
    if (k.settings) s.box.writeSettings(k.settings);
    std::string message = k.message;
    message.replace(message.find("<root>"), 6, s.box.root());
    RunResult run = s.run();
    EXPECT_EQ(run.exitCode, 1) << k.what;
    EXPECT_EQ(run.output, "Pelko error - " + message + "\n") << k.what;
  }
}

// The bytes 80h-FFh of a DOS text show as their glyphs in UTF-8 where the
// locale's character set is UTF-8; elsewhere a terminal may take the bytes
// 80h-9Fh inside UTF-8 for commands, and every byte above 7Fh of the line
// shows as cat -v shows it. Control bytes show as ^X either way.
TEST(StartUp, ErrorLinesAreUtf8OnlyWhereTheLocaleIs) {
  const struct {
    const char* lang;
    const char* lcAll;  // or null for none
    std::string shown;
  } cases[] = {
      {"C.UTF-8", nullptr, "C:\\CAF\u00c9\u00a2\u255b^[[2J.DAT"},
      {"C", nullptr, "C:\\CAFM-CM-^IM-BM-\"M-bM-^UM-^[^[[2J.DAT"},
      {"C.UTF-8", "POSIX", "C:\\CAFM-CM-^IM-BM-\"M-bM-^UM-^[^[[2J.DAT"},
      {"de_DE.UTF-8", nullptr, "C:\\CAF\u00c9\u00a2\u255b^[[2J.DAT"},
  };
  for (const auto& k : cases) {
    setenv("LANG", k.lang, 1);
    unsetenv("LC_CTYPE");
    if (k.lcAll)
      setenv("LC_ALL", k.lcAll, 1);
    else
      unsetenv("LC_ALL");
    Installation s;
    s.box.writeSettings("C:\\CAF\x90\x9b\xbe\x1b[2J.DAT\nN\nN\nNON\n\n");
    RunResult run = s.run();
    EXPECT_EQ(run.exitCode, 1) << k.lang;
    EXPECT_EQ(run.output, "Pelko error - unable to open filebase " + k.shown + "\n") << k.lang;
  }
}

TEST(StartUp, FilebaseThatCannotBeWalkedIsRefused) {
  const struct {
    const char* what;
    const char* filebaseLine;  // line 1 of the settings file
    bool readOnly;             // the filebase C:\PELKO\FILES.DAT is laid out mode 0444
    const char* shown;         // the filebase as the message names it
  } cases[] = {
      {"missing, named in small letters", "c:\\pelko\\absent.dat", false, "C:\\PELKO\\ABSENT.DAT"},
      {"on a drive without an entry", "x:\\pelko\\files.dat", false, "X:\\PELKO\\FILES.DAT"},
      {"read-only on disk, even for root", "C:\\PELKO\\FILES.DAT", true, "C:\\PELKO\\FILES.DAT"},
  };
  for (const auto& k : cases) {
    Installation s;
    const std::string before = makeRecord("A.TXT", "C:\\A.TXT", 1);
    s.box.writeFile(s.filebase, before);
    if (k.readOnly) chmod(s.filebase.c_str(), 0444);
    s.box.writeSettings(std::string(k.filebaseLine) + "\nN\nN\nNON\n\n");
    RunResult run = s.run();
    EXPECT_EQ(run.exitCode, 1) << k.what;
    EXPECT_EQ(run.output, std::string("Pelko error - unable to open filebase ") + k.shown + "\n")
        << k.what;
    EXPECT_EQ(readFile(s.filebase), before) << k.what;
  }
}

TEST(Walk, CorrectsSizesAndIgnoresArguments) {
  Installation s;
  s.settings();
  s.box.writeFile(s.c + "/files/a.txt", "12345");
  std::string before = makeRecord("A.TXT", "C:\\FILES\\A.TXT", 3, "info") +
                       makeRecord("B.TXT", "C:\\FILES\\B.TXT", 3, "gone") + "tail";
  s.box.writeFile(s.filebase, before);

  RunResult run = s.run("", {"--help", "C:\\OTHER.DAT"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  std::string after = readFile(s.filebase);
  EXPECT_EQ(after, withSize(recordAt(before, 0), 5) + before.substr(record::kSize));
}

// A filebase of several megabytes, records to rewrite and to flag all
// through it: every byte ends as the checks write it, the first records and
// the last.
TEST(Walk, RecordsRewrittenAllThroughABigFilebaseEndAsWritten) {
  Installation s;
  s.settings("N\nY\nNON\n\n");
  std::string before, after;
  for (int i = 0; i < 6000; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    const std::string record = makeRecord(name, "C:\\FILES\\" + name, i % 7 == 0 ? 9 : 5, "x");
    if (i % 11 != 10) s.box.writeFile(s.c + "/files/" + name, "12345");
    before += record;
    after += i % 11 == 10 ? flagged(record) : i % 7 == 0 ? withSize(record, 5) : record;
  }
  s.box.writeFile(s.filebase, before);

  RunResult run = s.run();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  const std::string file = readFile(s.filebase);
  ASSERT_EQ(file.size(), after.size());
  int wrong = 0;
  for (std::size_t i = 0; i < file.size() / record::kSize; ++i)
    if (recordAt(file, i) != recordAt(after, i) && ++wrong <= 5) ADD_FAILURE() << "record " << i;
  EXPECT_EQ(wrong, 0);
}

TEST(Walk, KeyWaitingOnRedirectedInputStopsBeforeTheFirstRecord) {
  Installation s;
  s.settings("N\nY\nNON\n\n");
  s.box.writeFile(s.c + "/files/a.txt", "12345");
  std::string before =
      makeRecord("A.TXT", "C:\\FILES\\A.TXT", 3) + makeRecord("B.TXT", "C:\\B.TXT", 3);
  s.box.writeFile(s.filebase, before);

  RunResult run = s.run("q");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readFile(s.filebase), before);

  // Empty input never counts as a key.
  run = s.run("");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(readFile(s.filebase), before);
}

TEST(Walk, EmptyFilebaseAndTrailingPartialRecord) {
  Installation s;
  s.settings();
  s.box.writeFile(s.filebase, "");
  EXPECT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(readFile(s.filebase), "");

  s.box.writeFile(s.c + "/a.txt", "1");
  std::string partial = makeRecord("A.TXT", "C:\\A.TXT", 9).substr(0, 300);
  std::string before = makeRecord("A.TXT", "C:\\A.TXT", 9) + partial;
  s.box.writeFile(s.filebase, before);
  EXPECT_EQ(s.run().exitCode, 0);
  std::string after = readFile(s.filebase);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(sizeOf(recordAt(after, 0)), 1);
  EXPECT_EQ(after.substr(record::kSize), partial);
}

TEST(OwnPath, SettingsAreFoundBesideTheProgramAsStarted) {
  Installation s;
  s.settings();
  s.box.writeFile(s.filebase, "");
  // A link in another folder: its own settings file, not the target's.
  std::string other = s.box.root() + "/other";
  fs::create_directories(other);
  fs::create_symlink(s.box.programPath(), other + "/pelko");
  auto runLinked = [&](bool throughPath) {
    // From the test's folder, by the name through the PATH or by the path.
    Launch launch(s.box);
    launch.folder("").output(other + "/out.txt");
    if (throughPath)
      launch.program("pelko").setting("PATH=" + other);
    else
      launch.program(other + "/pelko");
    return launch.run().exitCode;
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
  RunState outOfMemory;
  outOfMemory.recordIndex = 1234;
  std::snprintf(outOfMemory.stoppedBy, sizeof outOfMemory.stoppedBy, "out of memory");
  RunState replaced;
  replaced.recordIndex = 900;
  replaced.replaced = true;
  replaced.firstUnlike = 812;
  RunState unflushed;
  unflushed.flushError = EIO;
  RunState everything = both;
  everything.recordIndex = 41;
  std::snprintf(everything.stoppedBy, sizeof everything.stoppedBy, "out of memory");
  everything.replaced = true;
  everything.firstUnlike = 7;
  everything.flushError = ENOSPC;
  const std::string uncheckedLine =
      "Pelko error - 3 record(s) could not be checked, the first C:\\LOCKED\\A.ZIP: Permission "
      "denied\n";
  const struct {
    const char* name;
    const RunState& run;
    int code;
    std::string output;
  } cases[] = {
      {"nothing went wrong", clean, 0, ""},
      {"records not checked", unchecked, 2, uncheckedLine},
      {"a record not written", unwritten, 2,
       "Pelko error - unable to write record 41 of C:\\PELKO\\FILES.DAT: No space left on "
       "device\n"},
      {"both", both, 2,
       uncheckedLine +
           "Pelko error - unable to write record 41 of C:\\PELKO\\FILES.DAT: File too large\n"},
      {"out of memory", outOfMemory, 2,
       "Pelko error - out of memory; records from 1234 on were not checked\n"},
      {"the filebase replaced", replaced, 2,
       "Pelko error - filebase C:\\PELKO\\FILES.DAT was replaced during the walk; records from "
       "812 on were not checked\n"},
      {"the flush failed", unflushed, 2,
       "Pelko error - unable to flush the records written to C:\\PELKO\\FILES.DAT: "
       "Input/output error\n"},
      {"everything, in this order", everything, 2,
       uncheckedLine +
           "Pelko error - unable to write record 41 of C:\\PELKO\\FILES.DAT: File too large\n"
           "Pelko error - out of memory; records from 41 on were not checked\n"
           "Pelko error - filebase C:\\PELKO\\FILES.DAT was replaced during the walk; records "
           "from 7 on were not checked\n"
           "Pelko error - unable to flush the records written to C:\\PELKO\\FILES.DAT: No "
           "space left on device\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    const int code = reportEndOfWalk(c.run, "C:\\PELKO\\FILES.DAT");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
}
