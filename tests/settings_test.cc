// The settings file as the program reads it: text-mode lines, the five fixed
// lines with their limits, the directory list and its checks.
#include "run/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/disk.h"
#include "platform/dos_file.h"
#include "tests/support/sandbox.h"

namespace {

std::vector<std::string> readLines(const Sandbox& box, const std::string& bytes,
                                   std::size_t limit) {
  box.writeFile(box.root() + "/text.txt", bytes);
  Disk disk(box.root());
  DosFile file;
  EXPECT_EQ(openShared(file, disk, box.root() + "/text.txt", PathText::kHost, OpenMode::kTextRead),
            OpenError::kNone);
  std::vector<std::string> lines;
  char buffer[64];
  while (readLine(file, buffer, limit)) lines.emplace_back(buffer);
  // The end leaves the destination untouched.
  std::strcpy(buffer, "kept");
  EXPECT_FALSE(readLine(file, buffer, limit));
  EXPECT_STREQ(buffer, "kept");
  closeFile(file);
  return lines;
}

struct Loaded {
  bool ok = false;
  Settings settings;
  std::string output;
};

Loaded load(const Sandbox& box, const std::string& text) {
  box.writeSettings(text);
  Loaded loaded;
  testing::internal::CaptureStdout();
  Disk disk(box.root());
  loaded.ok = loadSettings(disk, box.root() + "/pelko.EXE", loaded.settings);
  loaded.output = testing::internal::GetCapturedStdout();
  return loaded;
}

}  // namespace

TEST(LineReader, TextModeRules) {
  Sandbox box;
  using Lines = std::vector<std::string>;
  struct Case {
    std::string bytes;
    std::size_t limit;
    Lines lines;
  } cases[] = {
      {"one\ntwo\n", 10, {"one\n", "two\n"}},
      {"one\r\ntwo", 10, {"one\n", "two"}},   // CR LF is one line end; last line without one
      {"a\rb\r\r\nc", 10, {"ab\n", "c"}},     // every CR is dropped
      {"abcdefgh\n", 5, {"abcde", "fgh\n"}},  // limit counts the line end
      {"abcd\n", 5, {"abcd\n"}},              // exactly the limit: read whole
      {"abcd\r\n", 5, {"abcd\n"}},            // a CR takes no room
      {"abcde\n", 5, {"abcde", "\n"}},        // one more: the line end spills
      {"abc\n", 5, {"abc\n"}},
      {"top\x1A"
       "hidden\n",
       10,
       {"top"}},  // Ctrl-Z ends the file
      {"\x1A"
       "x\n",
       10,
       {}},
      {"", 10, {}},
      {"\n\n", 10, {"\n", "\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(readLines(box, c.bytes, c.limit), c.lines) << c.bytes;
}

TEST(LoadSettings, ReadsAndNormalisesTheFiveLines) {
  Sandbox box;
  Loaded loaded = load(box, "c:\\pelko\\files.dat\nyes\nNo\nzip\nqr\nC:\\new\\\nD:\\Old\\\n");
  ASSERT_TRUE(loaded.ok) << loaded.output;
  EXPECT_EQ(loaded.output, "");
  EXPECT_EQ(loaded.settings.filebasePath, "C:\\PELKO\\FILES.DAT");
  EXPECT_EQ(loaded.settings.searchMoved, "Y");
  EXPECT_EQ(loaded.settings.flagMissing, "N");
  EXPECT_EQ(loaded.settings.altExtension, "ZIP");
  EXPECT_EQ(loaded.settings.skipDrives, "QR");
  EXPECT_EQ(loaded.settings.searchDirs, (std::vector<std::string>{"C:\\new\\", "D:\\Old\\"}));
}

TEST(LoadSettings, EdgeCasesOfTheFixedLines) {
  Sandbox box;
  struct Case {
    const char* name;
    std::string text;
    std::string filebase, searchMoved, flagMissing, altExtension, skipDrives;
  } cases[] = {
      {"non switches the extension off", "F\nN\nY\nnon\n\n", "F", "N", "Y", "NON", ""},
      {"short extension keeps its line end", "F\nN\nN\nZI\n\n", "F", "N", "N", "ZI\n", ""},
      {"empty extension line", "F\nN\nN\n\n\n", "F", "N", "N", "\n", ""},
      {"CRLF line ends", "F\r\nY\r\nN\r\nARJ\r\nCD\r\n", "F", "Y", "N", "ARJ", "CD"},
      {"ends before line 5", "F\nY\n", "F", "Y", "", "", ""},
      {"line 1 loses a real character without line end", "FILES.DAT", "FILES.DA", "", "", "", ""},
      {"line 5 loses a real character without line end", "F\nY\nY\nZIP\nABC", "F", "Y", "Y", "ZIP",
       "AB"},
      {"upper-cases a to z only", "c:\\f\x82.dat\ny\ny\nz\x84p\nab\n", "C:\\F\x82.DAT", "Y", "Y",
       "Z\x84P", "AB"},
      {"Ctrl-Z ends the file",
       "F\nN\nN\nNON\nX\n\x1A"
       "junk no backslash\n",
       "F", "N", "N", "NON", "X"},
      // Each line at its room exactly, line end included, is read whole.
      {"58-character filebase path and 13 skip letters",
       "C:\\" + std::string(55, 'p') + "\nY\nN\nZIP\nabcdefghijklm\n",
       "C:\\" + std::string(55, 'P'), "Y", "N", "ZIP", "ABCDEFGHIJKLM"},
      {"the same with CR LF line ends",
       "C:\\" + std::string(55, 'p') + "\r\nY\r\nN\r\nZIP\r\nabcdefghijklm\r\n",
       "C:\\" + std::string(55, 'P'), "Y", "N", "ZIP", "ABCDEFGHIJKLM"},
      // A UTF-8 byte order mark at the start takes no room and is not read.
      {"byte order mark before a 58-character filebase path",
       "\xEF\xBB\xBF"
       "C:\\" +
           std::string(55, 'p') + "\r\nY\r\nN\r\nZIP\r\nab\r\n",
       "C:\\" + std::string(55, 'P'), "Y", "N", "ZIP", "AB"},
      {"byte order mark of a file of one short line",
       "\xEF\xBB\xBF"
       "F",
       "", "", "", "", ""},
      {"byte order mark behind the start is text", "F\n\xEF\xBB\xBFY\nN\nZIP\n\n", "F", "\xEF", "N",
       "ZIP", ""},
      {"switch lines of 58 characters",
       "F\n" + std::string(58, 'y') + "\n" + std::string(58, 'n') + "\n" + "zip" +
           std::string(55, 'q') + "\n\n",
       "F", "Y", "N", "ZIP", ""},
  };
  for (const Case& c : cases) {
    Loaded loaded = load(box, c.text);
    ASSERT_TRUE(loaded.ok) << c.name << ": " << loaded.output;
    EXPECT_EQ(loaded.settings.filebasePath, c.filebase) << c.name;
    EXPECT_EQ(loaded.settings.searchMoved, c.searchMoved) << c.name;
    EXPECT_EQ(loaded.settings.flagMissing, c.flagMissing) << c.name;
    EXPECT_EQ(loaded.settings.altExtension, c.altExtension) << c.name;
    EXPECT_EQ(loaded.settings.skipDrives, c.skipDrives) << c.name;
    EXPECT_TRUE(loaded.settings.searchDirs.empty()) << c.name;
  }
}

TEST(LoadSettings, LongLinesSpillIntoTheNextLine) {
  Sandbox box;
  // 60 characters on line 1: 59 are read, the last of them taken for the line
  // end; the rest becomes line 2.
  std::string longPath = std::string(58, 'P') + "XY";
  Loaded loaded = load(box, longPath + "\nY\nY\nZIP\n\n");
  ASSERT_FALSE(loaded.ok);
  // Everything is read one line off: the empty line 5 became a directory line.
  EXPECT_EQ(loaded.output, "Pelko error - string  doesn't end with \\\n");

  // Line 5 holds 13 characters; the rest of a longer one is read as a directory.
  loaded = load(box, "F\nN\nN\nNON\nABCDEFGHIJKLMNO\\\n");
  ASSERT_TRUE(loaded.ok) << loaded.output;
  EXPECT_EQ(loaded.settings.skipDrives, "ABCDEFGHIJKLM");
  EXPECT_EQ(loaded.settings.searchDirs, (std::vector<std::string>{"O\\"}));

  // A 59-character filebase path: its last character is taken for the line
  // end, and the real line end is read as line 2.
  loaded = load(box, "C:\\" + std::string(56, 'P') + "\nY\nY\nZIP\n\n");
  ASSERT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.output, "Pelko error - string  doesn't end with \\\n");
}

TEST(LoadSettings, DirectoryLines) {
  Sandbox box;
  const std::string head = "F\nN\nN\nNON\n\n";
  struct Case {
    std::string dirs;
    bool ok;
    std::vector<std::string> list;
    std::string output;
  } cases[] = {
      {"", true, {}, ""},
      {"C:\\NEW\\X",
       true,
       {"C:\\NEW\\"},
       ""},  // last line without line end loses its last character
      {"C:\\NEW\\", false, {}, "Pelko error - string C:\\NEW doesn't end with \\\n"},
      {"\n", false, {}, "Pelko error - string  doesn't end with \\\n"},
      {"A:\\\nB:\\OOPS\nC:\\\n", false, {}, "Pelko error - string B:\\OOPS doesn't end with \\\n"},
      {"\\\r\n", true, {"\\"}, ""},
      // 37 characters and the line end fit the 39-character read limit.
      {"C:\\" + std::string(33, 'D') + "\\\n", true, {"C:\\" + std::string(33, 'D') + "\\"}, ""},
      // 38 characters and the line end fill it exactly.
      {"C:\\" + std::string(34, 'D') + "\\\n", true, {"C:\\" + std::string(34, 'D') + "\\"}, ""},
      // One more: the backslash is taken for the line end.
      {"C:\\" + std::string(35, 'D') + "\\\n",
       false,
       {},
       "Pelko error - string C:\\" + std::string(35, 'D') + " doesn't end with \\\n"},
  };
  for (const Case& c : cases) {
    Loaded loaded = load(box, head + c.dirs);
    EXPECT_EQ(loaded.ok, c.ok) << c.dirs;
    EXPECT_EQ(loaded.output, c.output) << c.dirs;
    if (c.ok) {
      EXPECT_EQ(loaded.settings.searchDirs, c.list) << c.dirs;
    }
  }
}

TEST(LoadSettings, AtMostTwoHundredDirectories) {
  Sandbox box;
  std::string dirs;
  for (int i = 0; i < 200; ++i) dirs += "C:\\D" + std::to_string(i) + "\\\n";
  Loaded loaded = load(box, "F\nN\nN\nNON\n\n" + dirs);
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.settings.searchDirs.size(), 200u);

  loaded = load(box, "F\nN\nN\nNON\n\n" + dirs + "C:\\ONE.MORE\\\n");
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.output, "Pelko error - more than 200 search directories in config file " +
                               box.root() + "/pelko.CFG\n");
}

TEST(LoadSettings, MissingOrEmptyFile) {
  Sandbox box;
  Settings settings;
  testing::internal::CaptureStdout();
  Disk disk(box.root());
  EXPECT_FALSE(loadSettings(disk, box.root() + "/other.EXE", settings));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Pelko error - unable to open config file " + box.root() + "/other.CFG\n");

  Loaded loaded = load(box, "");
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.output, "Pelko error - config file " + box.root() + "/pelko.CFG is empty\n");
  loaded = load(box,
                "\x1A"
                "F\n");
  EXPECT_FALSE(loaded.ok);
  loaded = load(box, "\xEF\xBB\xBF");
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.output, "Pelko error - config file " + box.root() + "/pelko.CFG is empty\n");
}

TEST(SettingsPath, LastThreeCharactersBecomeCfg) {
  EXPECT_EQ(settingsPathFor("C:\\TOOLS\\PROG.EXE"), "C:\\TOOLS\\PROG.CFG");
  EXPECT_EQ(settingsPathFor("/opt/bbs/pelko.EXE"), "/opt/bbs/pelko.CFG");
  EXPECT_EQ(settingsPathFor("/opt/bbs/pelko.x"), "/opt/bbs/pelkCFG");
  std::string deep = "/" + std::string(300, 'd') + "/pelko.EXE";
  EXPECT_EQ(settingsPathFor(deep), "/" + std::string(300, 'd') + "/pelko.CFG");
}
