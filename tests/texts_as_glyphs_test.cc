// Texts from outside reach the terminal only as glyphs, with the built
// program in a tmux pane: escape sequences and control bytes in a record's
// texts and in every text an error line names never reach the terminal as
// commands, and a text with no NUL in its field shows nothing beyond it.
#include <unistd.h>

#include <filesystem>

#include "tests/faults_walk.h"
#include "tests/support/tmux.h"

using namespace faults;

namespace {

// An inner row of a box as the frame draws it, with text from column 17.
std::u32string boxRow(const std::u32string& text) {
  std::u32string row = std::u32string(14, U' ') + U"\u2502" + std::u32string(50, U' ') + U"\u2502" +
                       std::u32string(14, U' ');
  for (std::size_t i = 0; i < text.size() && 16 + i < row.size(); ++i) row[16 + i] = text[i];
  return row;
}

TEST_F(InTerminal, EscapeSequencesAndControlBytesInTextsShowAsGlyphs) {
  Sandbox box;
  const std::string c = box.mapDrive('C');
  box.writeSettings("C:\\FILES.DAT\nN\nY\nZIP\n\n");
  // Had any of these reached the terminal as bytes, it would clear the
  // screen, move the cursor, retitle the window, switch to red or to the
  // line-drawing set.
  box.writeFile(c + "/FILES.DAT", makeRecord("\x1b[2J\x9b\x01\x7f\xb0\xdb"
                                             "AB",
                                             "C:\\\x1b[H\x0e\x0f\x82\\GONE.TXT", 1,
                                             "\x1b]0;title\x1b[31m\x1b(0lqk\x18"));
  Pane pane;
  ASSERT_TRUE(pane.start(box, 80, 25));
  ASSERT_EQ(pane.waitForExit(), 0);

  const std::vector<std::u32string> rows = pane.rows();
  ASSERT_GE(rows.size(), 25u);
  EXPECT_EQ(rows[1], U"  Pelko v1.0" + std::u32string(68, U' '));
  EXPECT_EQ(rows[6], boxRow(U"File    1/   1 - 100% - \u2190[2J\u00a2\u263a\u2302\u2591\u2588AB  - "
                            U"\u2190]0;title\u2190[31m\u2190(0lqk\u2191"));
  const std::u32string path = U"C:\\\u2190[H\u266b\u263c\u00e9\\GONE.TXT";
  EXPECT_EQ(rows[15], boxRow(path));
  EXPECT_EQ(rows[18], boxRow(path));
  // The rule row keeps its line glyphs: no switch of character set leaked.
  EXPECT_EQ(rows[0].substr(0, 14), std::u32string(13, U'\u2500') + U" ");
}

// Escape sequences in every text from outside that an error line names: the
// filebase path, a search folder, the program's folder (the settings file's
// path), a record's path, the filebase path in a failed write. Each line
// shows them as ^X notation; none retitles the pane, clears the screen or
// turns it magenta. Lines 1 to 5 of the settings file are upper-cased.
TEST_F(InTerminal, EscapeSequencesInErrorLinesShowAsGlyphs) {
  // Magenta is a colour the display never uses.
  const std::string attack = "\x1b]2;PWNED\a\x1b[2J\x1b[45m";
  const std::string shown = "^[]2;PWNED^G^[[2J^[[45";
  // A folder another user may not enter makes the record's lookup undecided.
  const char* const kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const struct {
    const char* what;
    std::string folder;    // the program's folder under the box, "" for its root
    std::string settings;  // the settings file, "" for none
    std::string filebase;  // the filebase's name on drive C:, "" for none
    std::string records;   // its bytes
    const char* limit;     // a prlimit in front of the program, or ""
    int exitCode;
    std::string line;  // as the pane shows it; <root> is the box's folder
    bool walked;       // the display was drawn before the line
  } cases[] = {
      {"filebase path", "", "C:\\" + attack + ".DAT\nN\nN\nNON\n\n", "", "", "", 1,
       "Pelko error - unable to open filebase C:\\" + shown + "M.DAT", false},
      {"search folder", "", "C:\\FILES.DAT\nY\nN\nNON\n\nC:\\" + attack + "\n", "FILES.DAT", "", "",
       1, "Pelko error - string C:\\" + shown + "m doesn't end with \\", false},
      {"settings file path", attack, "", "", "", "", 1,
       "Pelko error - unable to open config file <root>/" + shown + "m/pelko.CFG", false},
      {"record path", "", "C:\\FILES.DAT\nN\nN\nNON\n\n", "FILES.DAT",
       makeRecord("A.ZIP", "C:\\LOCKED\\" + attack + ".ZIP", 1), kAsNobody, 2,
       "Pelko error - 1 record(s) could not be checked, the first C:\\LOCKED\\" + shown +
           "m.ZIP: Permission denied",
       true},
      {"filebase path of a failed write", "", "C:\\" + attack + ".DAT\nN\nN\nNON\n\n",
       "\x1b]2;PWNED\a\x1b[2J\x1b[45M.DAT", makeRecord("A.ZIP", "C:\\A.ZIP", 1),
       "prlimit --fsize=100 ", 2,
       "Pelko error - unable to write record 0 of C:\\" + shown + "M.DAT: File too large", true},
  };
  for (const auto& k : cases) {
    Sandbox box;
    const std::string c = box.mapDrive('C');
    box.writeFile(c + "/A.ZIP", "12345");
    makeFolders(c + "/LOCKED");
    if (!k.settings.empty()) box.writeSettings(k.settings);
    if (!k.filebase.empty()) box.writeFile(c + "/" + k.filebase, k.records);
    std::string folder = box.root();
    if (!k.folder.empty()) {
      folder += "/" + k.folder;
      makeFolders(folder);
      std::filesystem::copy_file(box.programPath(), folder + "/pelko");
      std::filesystem::permissions(folder + "/pelko", std::filesystem::perms::owner_all);
    }
    box.writeFile(box.root() + "/in-pane.sh",
                  "cd \"$1\" || exit 1\necho BEFORE\n" + std::string(k.limit) +
                      "./pelko\necho $? > \"$2/code.tmp\"\nmv \"$2/code.tmp\" \"$2/code\"\n"
                      "exec sleep 600\n");
    box.writeFile(box.root() + "/folder", folder);
    if (k.limit == kAsNobody) {
      namespace fs = std::filesystem;
      if (geteuid() != 0) GTEST_SKIP() << "running Pelko as another user needs root";
      fs::permissions(box.root(), fs::perms(0755));
      for (const auto& entry : fs::recursive_directory_iterator(box.root()))
        if (!entry.is_symlink())
          fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
      fs::permissions(box.programPath(), fs::perms(0755));
      ASSERT_EQ(chown((c + "/FILES.DAT").c_str(), 65534, 65534), 0);
      fs::permissions(c + "/LOCKED", fs::perms(0700));
    }
    Tmux tmux;
    ASSERT_TRUE(tmux.start("\"sh '" + box.root() + "/in-pane.sh' \\\"\\$(cat '" + box.root() +
                               "/folder')\\\" '" + box.root() + "'\"",
                           250, 25))
        << k.what;
    ASSERT_TRUE(waitFor([&] { return !readFile(box.root() + "/code").empty(); }, 60)) << k.what;
    EXPECT_EQ(readFile(box.root() + "/code"), std::to_string(k.exitCode) + "\n") << k.what;

    std::string line = k.line;
    if (line.find("<root>") != std::string::npos) line.replace(line.find("<root>"), 6, box.root());
    const std::string screen = tmux.run("capture-pane -p");
    EXPECT_NE(screen.find("\n" + line + "\n"), std::string::npos) << k.what << ":\n" << screen;
    EXPECT_NE(screen.find(k.walked ? "Pelko v1.0" : "BEFORE"), std::string::npos)
        << k.what << ": the screen was cleared";
    EXPECT_EQ(tmux.run("display -p '#{pane_title}'").find("PWNED"), std::string::npos)
        << k.what << ": the pane was retitled";
    const std::string colours = tmux.run("capture-pane -p -e");
    EXPECT_EQ(colours.find("\x1b[45m"), std::string::npos)
        << k.what << ": the screen turned magenta";
    EXPECT_EQ(colours.find(";45m"), std::string::npos) << k.what << ": the screen turned magenta";
  }
}

TEST_F(InTerminal, TextsWithoutNulShowNoByteBeyondTheirField) {
  Sandbox box;
  const std::string c = box.mapDrive('C');
  box.writeSettings("C:\\FILES.DAT\nN\nY\nZIP\n\n");
  // The name's 13 characters run into size bytes that read "NOPQ"; the path's
  // 49 run into the info text; the info text runs to the record's end and
  // the file ends there.
  std::string record =
      makeRecord("ABCDEFGHIJKLM", "C:\\" + std::string(46, 'P'), 0x51504F4E, std::string(471, 'I'));
  box.writeFile(c + "/FILES.DAT", record);
  Pane pane;
  ASSERT_TRUE(pane.start(box, 80, 25));
  ASSERT_EQ(pane.waitForExit(), 0);

  const std::vector<std::u32string> rows = pane.rows();
  ASSERT_GE(rows.size(), 25u);
  // "File    1/   1 - 100% - ABCDEFGHIJKLM - " and 471 I's: 511 characters
  // from column 17 of row 7, so the last I is on row 13, column 47.
  EXPECT_EQ(rows[6].substr(16),
            U"File    1/   1 - 100% - ABCDEFGHIJKLM - " + std::u32string(24, U'I'));
  for (int row = 7; row < 12; ++row)
    EXPECT_EQ(rows[row], std::u32string(80, U'I')) << "row " << row + 1;
  EXPECT_EQ(rows[12], std::u32string(47, U'I') + std::u32string(18, U' ') + U"\u2502" +
                          std::u32string(14, U' '));
  const std::u32string path = U"C:\\" + std::u32string(46, U'P');
  EXPECT_EQ(rows[15], boxRow(path));
  EXPECT_EQ(rows[18], boxRow(path));
  // The file is gone and the record flagged: only bit 0 of it changed.
  record[0] = static_cast<char>(record[0] | 0x01);
  EXPECT_EQ(readFile(c + "/FILES.DAT"), record);
}

}  // namespace
