// Bad input and odd starts, with the built program run as a user runs it: a
// filebase or settings file that is no file, settings of every directory
// line length around the read limit and of random bytes, records whose texts
// hold no NUL or control bytes, and standard handles closed at the start.
// Each ends in its result, never in a crash or a hang: every run has an
// alarm, so a hang fails as SIGALRM instead of blocking.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "tests/faults_walk.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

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
    RunResult run = Launch(box).alarm(20).run();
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
    RunResult run = Launch(box).alarm(20).run();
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

    RunResult run = Launch(box).alarm(20).run();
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
    RunResult run = Launch(box).alarm(20).run();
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

  RunResult run = Launch(box).alarm(20).run();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "");
  const std::string file = readFile(c + "/FILES.DAT");
  ASSERT_EQ(file.size(), after.size() + 4);
  for (std::size_t i = 0; i < std::size(records); ++i) {
    EXPECT_EQ(file.substr(i * kRecord, kRecord), records[i].after) << records[i].name;
  }
  EXPECT_EQ(file.substr(after.size()), "\x1b[2J");
}

TEST(ClosedStandardHandles, TheWalkRunsAsWithNoInputAndNothingLandsInTheFilebase) {
  // With a standard handle closed, the first file opened would take its
  // number: standard input would read keys from the filebase, and whatever
  // goes to standard output or error would be written into it.
  const std::initializer_list<int> cases[] = {{0}, {1}, {2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    Sandbox box;
    const LongWalk walk = layOutLongWalk(box, 300);
    const int code = Launch(box).alarm(60).closing(closed).run().exitCode;
    std::string label = "closed:";
    for (int handle : closed) label += " " + std::to_string(handle);
    EXPECT_EQ(code, 0) << label;
    EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records) << label;
  }
}
