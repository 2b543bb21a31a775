// Faults with the program on a real terminal: a signal in the middle of a
// long walk on a pseudo-terminal gives the terminal back (its mode, the
// cursor) and leaves no torn record; texts full of escape sequences and
// control bytes show as glyphs, never reach the terminal as commands; a storm
// of resizes, down to a few cells and beyond 80 x 25, ends in the same
// display an undisturbed run leaves.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "text/console.h"
#include "tests/faults_walk.h"
#include "tests/support/tmux.h"

using namespace faults;

namespace {

// The VT100 line-drawing set, 5Fh to 7Eh, as Unicode (ESC ( 0 selects it,
// ESC ( B gives ASCII back).
const std::u32string kLineDrawingGlyphs =
    U" \u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b\u2518\u2510\u250c"
    U"\u2514\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c\u2524\u2534\u252c\u2502\u2264"
    U"\u2265\u03c0\u2260\u00a3\u00b7";

// The pane's rows as glyphs, what it shows from its line-drawing set
// included (capture-pane -e marks those cells with SO and SI).
std::vector<std::u32string> paneRowsWithLineDrawing(Pane& pane) {
  const std::string text = pane.tmux("capture-pane -p -e -N");
  std::vector<std::u32string> rows(1);
  bool lineDrawing = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      rows.emplace_back();
      ++i;
    } else if (text[i] == 0x0E || text[i] == 0x0F) {
      lineDrawing = text[i++] == 0x0E;
    } else if (text[i] == 0x1B) {
      const std::size_t end = text.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      i = end + 1;
    } else {
      char32_t glyph = nextGlyph(text, i);
      if (lineDrawing && glyph >= 0x5F && glyph < 0x7F) glyph = kLineDrawingGlyphs[glyph - 0x5F];
      rows.back().push_back(glyph);
    }
  }
  return rows;
}

// The program on a pseudo-terminal of its own: the terminal is its
// controlling terminal and its standard input and output; standard error goes
// to box/stderr.txt. The test keeps the terminal's other side open after the
// program ends, so its mode can still be read.
class TerminalRun {
 public:
  // stalled: the terminal's output is filled up before the program starts
  // and nothing is read from it until startReading().
  // environment: "NAME=value" to set, "NAME" to unset, after TERM=xterm and
  // a UTF-8 locale.
  explicit TerminalRun(const Sandbox& box, bool stalled = false,
                       const std::vector<std::string>& environment = {}) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    if (openpty(&master_, &terminal_, nullptr, nullptr, &size) != 0) return;
    termios flowControl{};
    tcgetattr(terminal_, &flowControl);
    flowControl.c_iflag |= IXON;  // as a login terminal has it: Ctrl-S stops the output
    tcsetattr(terminal_, TCSANOW, &flowControl);
    tcgetattr(terminal_, &modeBefore_);
    if (stalled) fillOutput();
    const std::string errors = box.root() + "/stderr.txt";
    child_ = fork();
    if (child_ == 0) {
      close(master_);
      setsid();
      ioctl(terminal_, TIOCSCTTY, 0);
      dup2(terminal_, 0);
      dup2(terminal_, 1);
      int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      close(terminal_);
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT dumps no core into the sandbox
      if (chdir(box.root().c_str()) != 0) _exit(126);
      setenv("TERM", "xterm", 1);
      useUtf8Locale();
      for (const std::string& setting : environment) {
        const std::size_t equals = setting.find('=');
        if (equals == std::string::npos)
          unsetenv(setting.c_str());
        else
          setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1);
      }
      alarm(120);
      execl("./pelko", "./pelko", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!stalled) startReading();
  }

  void startReading() {
    if (!reader_.joinable()) reader_ = std::thread([this] { readOutput(); });
  }

  ~TerminalRun() {
    if (child_ > 0 && !ended_) {
      kill(child_, SIGKILL);
      waitProgram(child_);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    if (terminal_ >= 0) close(terminal_);
  }

  bool started() const { return child_ > 0; }
  pid_t pid() const { return child_; }

  // Types bytes on the keyboard.
  void type(const std::string& keys) const {
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  termios mode() const {
    termios now{};
    tcgetattr(terminal_, &now);
    return now;
  }
  const termios& modeBefore() const { return modeBefore_; }

  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

  // The bytes written to fill the terminal up, ahead of the program's own.
  std::size_t filled() const { return filled_; }

  // True, with the exit code, once the program has ended; never waits.
  bool ended(int& code) {
    int status = 0;
    if (ended_ || waitpid(child_, &status, WNOHANG) != child_) return ended_;
    ended_ = true;
    code = statusCode(status);
    return true;
  }

  // Waits for the end; then gathers what is still on its way.
  int wait() {
    const int code = waitProgram(child_);
    ended_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return code;
  }

 private:
  // Writes to the terminal, on a description of its own that does not block,
  // until it takes no more.
  void fillOutput() {
    const int fd = open(ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string chunk(1024, 'x');
    for (;;) {
      const ssize_t put = write(fd, chunk.data(), chunk.size());
      if (put <= 0) break;
      filled_ += static_cast<std::size_t>(put);
    }
    close(fd);
  }

  void readOutput() {
    char chunk[65536];
    while (!stop_) {
      pollfd in{master_, POLLIN, 0};
      if (poll(&in, 1, 20) <= 0) continue;
      const ssize_t got = read(master_, chunk, sizeof chunk);
      if (got <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  int master_ = -1;
  int terminal_ = -1;
  termios modeBefore_{};
  pid_t child_ = -1;
  bool ended_ = false;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
  std::size_t filled_ = 0;
};

// The last SGR sequence (ESC [ ... m) in the output.
std::string lastColourSequence(const std::string& output) {
  std::string last;
  for (std::size_t at = output.find("\x1b["); at != std::string::npos;
       at = output.find("\x1b[", at + 1)) {
    const std::size_t end = output.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && output[end] == 'm') last = output.substr(at, end + 1 - at);
  }
  return last;
}

struct Ending {
  const char* name;
  int signal;
  const char* typed;  // the key that sends it on the terminal, or null for kill()
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class SignalDuringTheWalk : public testing::TestWithParam<Ending> {};

TEST_P(SignalDuringTheWalk, GivesTheTerminalBackAndLeavesNoTornRecord) {
  const Ending ending = GetParam();
  Sandbox box;
  const LongWalk walk = layOutSlowWalk(box);
  TerminalRun run(box);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.modeBefore().c_lflag & ECHO);
  ASSERT_TRUE(run.modeBefore().c_lflag & ICANON);

  // In the middle of the walk: the keyboard in key mode, the screen drawn
  // with the cursor hidden, records being rewritten.
  const bool walking = waitFor([&] {
    return !(run.mode().c_lflag & (ECHO | ICANON)) && walkReached(walk, 0) &&
           run.output().find("\x1b[?25l") != std::string::npos;
  });
  ASSERT_TRUE(walking) << "the walk never got going on the terminal";
  if (ending.typed)
    run.type(ending.typed);
  else
    kill(run.pid(), ending.signal);

  EXPECT_EQ(run.wait(), 128 + ending.signal) << "not ended by the signal";
  const termios after = run.mode();
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_EQ(after.c_lflag, run.modeBefore().c_lflag);
  EXPECT_EQ(after.c_iflag, run.modeBefore().c_iflag);
  EXPECT_EQ(after.c_oflag, run.modeBefore().c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], run.modeBefore().c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], run.modeBefore().c_cc[VTIME]);

  const std::string output = run.output();
  const std::string shown = "\x1b[?25h";
  ASSERT_GE(output.size(), shown.size());
  EXPECT_EQ(output.substr(output.size() - shown.size()), shown) << "the cursor is left hidden";
  EXPECT_EQ(lastColourSequence(output), "\x1b[0m") << "the colours are left set";

  const std::size_t rewritten = expectNoTornRecord(walk, readFile(walk.filebase));
  EXPECT_LT(rewritten, walk.records) << "the walk was over before the signal";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SignalDuringTheWalk,
    testing::Values(Ending{"CtrlC", SIGINT, "\x03"}, Ending{"Terminate", SIGTERM, nullptr},
                    Ending{"HangUp", SIGHUP, nullptr}, Ending{"CtrlBackslash", SIGQUIT, "\x1c"}),
    [](const testing::TestParamInfo<Ending>& param) { return param.param.name; });

// The process running the box's program, or -1.
pid_t runningProgram(const Sandbox& box) {
  for (int tries = 0; tries < 200; ++tries) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path() / "exe", error).string() == box.programPath())
        return static_cast<pid_t>(std::stol(name));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// A field of a process's /proc stat line, counted as proc(5) counts them (3
// is the state, 4 the parent, 5 the process group, 8 the terminal's
// foreground group); empty when the process is gone.
std::string processField(pid_t pid, int field) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat.substr(close + 1));
  std::string value;
  for (int at = 3; at <= field; ++at)
    if (!(rest >> value)) return "";
  return value;
}

long processNumber(pid_t pid, int field) {
  const std::string value = processField(pid, field);
  return value.empty() || !std::isdigit(static_cast<unsigned char>(value.back()))
             ? -1
             : std::stol(value);
}

// A process's state letter (R, S, T ...), or 0 when it is gone.
char processState(pid_t pid) {
  const std::string state = processField(pid, 3);
  return state.empty() ? 0 : state[0];
}

// An inner row of a box as the frame draws it, with text from column 17.
std::u32string boxRow(const std::u32string& text) {
  std::u32string row = std::u32string(14, U' ') + U"\u2502" + std::u32string(50, U' ') + U"\u2502" +
                       std::u32string(14, U' ');
  for (std::size_t i = 0; i < text.size() && 16 + i < row.size(); ++i) row[16 + i] = text[i];
  return row;
}

class InTerminal : public testing::Test {
 protected:
  void SetUp() override {
    if (!Pane::available()) GTEST_SKIP() << "tmux is not installed";
    useUtf8Locale();
  }
};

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

// In the C locale the terminal gets no UTF-8: tmux draws the boxes from
// its line-drawing set, and the display reads as the UTF-8 one with single
// lines and an ASCII bar.
TEST_F(InTerminal, WithoutUtf8TheBoxesAreDrawnWithTheTerminalsLines) {
  Sandbox box, utf8Box;
  const LongWalk walk = layOutLongWalk(box, 1000, "");
  layOutLongWalk(utf8Box, 1000, "");
  Pane utf8;
  ASSERT_TRUE(utf8.start(utf8Box, 80, 25));
  ASSERT_EQ(utf8.waitForExit(), 0);
  setenv("LANG", "C", 1);
  Pane pane;
  ASSERT_TRUE(pane.start(box, 80, 25));
  ASSERT_EQ(pane.waitForExit(), 0);
  EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records);

  std::vector<std::u32string> want = utf8.rows();
  const std::vector<std::u32string> rows = paneRowsWithLineDrawing(pane);
  ASSERT_GE(want.size(), 20u);
  ASSERT_GE(rows.size(), 20u);
  for (std::u32string& row : want)
    for (char32_t& glyph : row) {
      const std::u32string doubles = U"\u2552\u2550\u2555", singles = U"\u250c\u2500\u2510";
      if (doubles.find(glyph) != std::u32string::npos) glyph = singles[doubles.find(glyph)];
      if (glyph == U'\u2588') glyph = U'#';
    }
  for (int row = 0; row < 20; ++row) EXPECT_EQ(rows[row], want[row]) << "row " << row + 1;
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

TEST_F(InTerminal, TinyTerminalShowsTheTopLeftCorner) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 30);
  Pane tiny, full;
  Sandbox other;
  layOutLongWalk(other, 30);
  ASSERT_TRUE(tiny.start(box, 20, 5));
  ASSERT_TRUE(full.start(other, 80, 25));
  ASSERT_EQ(tiny.waitForExit(), 0);
  ASSERT_EQ(full.waitForExit(), 0);

  const std::vector<std::u32string> small = tiny.rows(), whole = full.rows();
  ASSERT_EQ(small.size(), 5u);
  ASSERT_GE(whole.size(), 5u);
  for (int row = 0; row < 5; ++row)
    EXPECT_EQ(small[row], whole[row].substr(0, 20)) << "row " << row + 1;
  EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records);
}

TEST_F(InTerminal, CtrlZGivesTheTerminalBackAndFgTakesItAgain) {
  if (!Pane::shellAvailable()) GTEST_SKIP() << "bash is not installed";
  Sandbox calmBox, box;
  layOutSlowWalk(calmBox);
  const LongWalk walk = layOutSlowWalk(box);
  Pane calm, shell;
  ASSERT_TRUE(calm.start(calmBox, 80, 25));
  ASSERT_TRUE(shell.startShell(box, 80, 25));
  shell.runJob(box);
  ASSERT_TRUE(waitFor([&] { return walkReached(walk, 0); }));

  const pid_t program = runningProgram(box);
  ASSERT_GT(program, 0);
  shell.type("C-z");
  // Stopped (the shell tells of its script, Pelko stops in its own time):
  // the cursor is shown again and the shell has the terminal.
  const bool stopped = waitFor([&] { return processState(program) == 'T'; }, 20);
  if (!stopped && shell.ended()) GTEST_SKIP() << "the walk ended before Ctrl-Z";
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(waitFor([&] { return shell.tmux("display -p '#{cursor_flag}'") == "1\n"; }, 10));
  const std::size_t doneWhenStopped = expectNoTornRecord(walk, readFile(walk.filebase));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), doneWhenStopped) << "still walking";

  // Continued: the whole display comes back and the walk finishes.
  shell.type("fg Enter");
  ASSERT_EQ(shell.waitForExit(), 0);
  ASSERT_EQ(calm.waitForExit(), 0);
  EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records);
  const std::vector<std::u32string> rows = shell.rows(), calmRows = calm.rows();
  ASSERT_GE(rows.size(), 20u);
  ASSERT_GE(calmRows.size(), 20u);
  for (int row = 0; row < 20; ++row) EXPECT_EQ(rows[row], calmRows[row]) << "row " << row + 1;
}

// A signal that reaches Pelko after the shell has taken the terminal back
// from its job: the script Pelko runs in stopped first, as it does on Ctrl-Z
// when the shell is quicker than Pelko. Pelko must still give the terminal
// back and then stop or end; it must not be stopped for touching a terminal
// it no longer owns, which would leave the cursor hidden and the job hung.
struct LateSignal {
  const char* name;
  int signal;
};

void PrintTo(const LateSignal& late, std::ostream* out) { *out << late.name; }

// Pelko run as a job of an interactive bash in a pane, with one of Param's
// cases; the program found running is killed at the end, so that it is never
// left stopped behind a failed check.
template <typename Param>
class ShellJob : public InTerminal, public testing::WithParamInterface<Param> {
 protected:
  void SetUp() override {
    InTerminal::SetUp();
    if (IsSkipped()) return;
    if (!Pane::shellAvailable()) GTEST_SKIP() << "bash is not installed";
  }
  void TearDown() override {
    if (program_ > 0) kill(program_, SIGKILL);
  }
  pid_t program_ = -1;
};

using SignalAfterTheShellTookTheTerminal = ShellJob<LateSignal>;

TEST_P(SignalAfterTheShellTookTheTerminal, GivesItBackAndStopsOrEnds) {
  const LateSignal late = GetParam();
  Sandbox box;
  const LongWalk walk = layOutSlowWalk(box);
  Pane shell;
  ASSERT_TRUE(shell.startShell(box, 80, 25));
  shell.runJob(box);
  ASSERT_TRUE(waitFor([&] { return walkReached(walk, 0); }));
  program_ = runningProgram(box);
  ASSERT_GT(program_, 0);
  const pid_t script = static_cast<pid_t>(processNumber(program_, 4));
  ASSERT_GT(script, 1);
  const long group = processNumber(program_, 5);

  kill(script, SIGSTOP);
  ASSERT_TRUE(waitFor(
      [&] {
        const long foreground = processNumber(program_, 8);
        return foreground > 0 && foreground != group;
      },
      20))
      << "the shell never took the terminal back";
  // Still walking: running, or asleep for a moment on the disk or on a
  // probe made ahead of it; not stopped, not ended.
  const char walking = processState(program_);
  ASSERT_TRUE(walking == 'R' || walking == 'S' || walking == 'D')
      << "the walk ended too soon (state " << walking << ")";
  kill(program_, late.signal);

  if (late.signal == SIGTSTP) {
    ASSERT_TRUE(waitFor([&] { return processState(program_) == 'T'; }, 20));
    ASSERT_TRUE(waitFor([&] { return shell.tmux("display -p '#{cursor_flag}'") == "1\n"; }, 10))
        << "stopped with the cursor hidden";
    shell.type("fg Enter");
    EXPECT_EQ(shell.waitForExit(), 0);
    EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records);
  } else {
    ASSERT_TRUE(waitFor(
        [&] {
          const char state = processState(program_);
          return state == 0 || state == 'Z';
        },
        20))
        << "not ended by the signal, state " << processState(program_);
    EXPECT_TRUE(waitFor([&] { return shell.tmux("display -p '#{cursor_flag}'") == "1\n"; }, 10))
        << "ended with the cursor hidden";
    shell.type("fg Enter");
    EXPECT_EQ(shell.waitForExit(), 128 + late.signal);
    expectNoTornRecord(walk, readFile(walk.filebase));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAfterTheShellTookTheTerminal,
                         testing::Values(LateSignal{"Stop", SIGTSTP},
                                         LateSignal{"Terminate", SIGTERM},
                                         LateSignal{"HangUp", SIGHUP}),
                         [](const testing::TestParamInfo<LateSignal>& param) {
                           return param.param.name;
                         });

TEST_F(InTerminal, StormOfResizesEndsInTheDisplayOfAnUndisturbedRun) {
  // Two like walks: one left alone in an 80 x 25 pane, one resized again and
  // again while it runs, from a single cell to beyond 80 x 25, then back.
  Sandbox calmBox, stormBox;
  layOutSlowWalk(calmBox);
  const LongWalk walk = layOutSlowWalk(stormBox);
  Pane calm, storm;
  ASSERT_TRUE(calm.start(calmBox, 80, 25));
  ASSERT_TRUE(storm.start(stormBox, 80, 25));
  ASSERT_TRUE(waitFor([&] { return walkReached(walk, 0); }));
  const int sizes[][2] = {{40, 12}, {1, 1},   {120, 40}, {79, 24},
                          {3, 2},   {81, 26}, {60, 20},  {80, 25}};
  for (const auto& size : sizes) {
    storm.resize(size[0], size[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  const bool resizedDuringTheWalk = !storm.ended();
  ASSERT_EQ(storm.waitForExit(), 0);
  ASSERT_EQ(calm.waitForExit(), 0);
  if (!resizedDuringTheWalk) GTEST_SKIP() << "the walk ended before the resizes were done";

  EXPECT_EQ(storm.colouredCapture(), calm.colouredCapture());
  const std::vector<std::u32string> rows = storm.rows();
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[1], U"  Pelko v1.0" + std::u32string(68, U' '));
  EXPECT_EQ(rows[6].substr(16, finalCounter(walk.records).size()), finalCounter(walk.records));
  EXPECT_EQ(storm.tmux("display -p '#{cursor_y} #{cursor_x} #{cursor_flag}'"), "20 0 1\n");
}

// Every signal whose default ends the program, sent from outside in the
// middle of a walk: the terminal's mode is as before the run, the cursor is
// shown, the colours are reset (the script's AFTER and the rest of its row
// show in the terminal's own colours) and the program ended by that signal.
// text without the SGR sequences that only set the terminal's own colours
// (0, 39, 49); any other stays.
std::string withoutDefaultColours(const std::string& text) {
  std::string kept;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "\x1b[") == 0) {
      const std::size_t end = text.find_first_not_of("0123456789;", i + 2);
      if (end != std::string::npos && text[end] == 'm') {
        std::istringstream parameters(text.substr(i + 2, end - i - 2));
        bool onlyDefaults = true;
        for (std::string number; std::getline(parameters, number, ';');)
          onlyDefaults =
              onlyDefaults && (number.empty() || number == "0" || number == "39" || number == "49");
        if (!onlyDefaults) kept += text.substr(i, end + 1 - i);
        i = end + 1;
        continue;
      }
    }
    kept += text[i++];
  }
  return kept;
}

struct FatalSignal {
  const char* name;
  int signal;
};

void PrintTo(const FatalSignal& fatal, std::ostream* out) { *out << fatal.name; }

class FatalSignalDuringTheWalk : public InTerminal,
                                 public testing::WithParamInterface<FatalSignal> {};

TEST_P(FatalSignalDuringTheWalk, GivesTheTerminalBackAndEndsByIt) {
  const FatalSignal fatal = GetParam();
  Sandbox box;
  const LongWalk walk = layOutSlowWalk(box);
  Pane pane;
  ASSERT_TRUE(pane.startNoted(box));
  ASSERT_TRUE(waitFor([&] { return walkReached(walk, 0); }));
  const pid_t program = runningProgram(box);
  ASSERT_GT(program, 0);
  ASSERT_TRUE(waitFor([&] { return pane.tmux("display -p '#{cursor_flag}'") == "0\n"; }, 10))
      << "the walk never hid the cursor";
  kill(program, fatal.signal);

  ASSERT_EQ(pane.waitForExit(), 128 + fatal.signal) << "not ended by the signal";
  const std::string before = readFile(box.root() + "/mode-before");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(readFile(box.root() + "/mode-after"), before)
      << "the terminal's mode is not given back";
  EXPECT_EQ(pane.tmux("display -p '#{cursor_flag}'"), "1\n") << "the cursor is left hidden";
  const std::string capture = pane.tmux("capture-pane -p -e");
  const std::string lastRow = capture.substr(capture.rfind('\n', capture.size() - 2) + 1);
  EXPECT_EQ(withoutDefaultColours(lastRow), "AFTER\n") << "the colours are left set: " << lastRow;
  EXPECT_LT(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records)
      << "the walk was over before the signal";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FatalSignalDuringTheWalk,
    testing::Values(FatalSignal{"User1", SIGUSR1}, FatalSignal{"User2", SIGUSR2},
                    FatalSignal{"Alarm", SIGALRM}, FatalSignal{"BrokenPipe", SIGPIPE},
                    FatalSignal{"CpuTime", SIGXCPU}, FatalSignal{"VirtualAlarm", SIGVTALRM},
                    FatalSignal{"Profile", SIGPROF}, FatalSignal{"Abort", SIGABRT},
                    FatalSignal{"BadSystemCall", SIGSYS}, FatalSignal{"RealTime", SIGRTMIN + 3},
                    FatalSignal{"Segfault", SIGSEGV}, FatalSignal{"BusError", SIGBUS},
                    FatalSignal{"FloatingPoint", SIGFPE},
                    FatalSignal{"IllegalInstruction", SIGILL}),
    [](const testing::TestParamInfo<FatalSignal>& param) { return param.param.name; });

// A walk stopped with Ctrl-Z and then sent an ending signal: by the shell's
// kill of the job (which continues the job after TERM and HUP only), or by a
// plain kill of the process, which nobody continues. The program ends by that
// signal, and the terminal is as it was.
struct StoppedEnding {
  const char* name;
  int signal;
  const char* command;  // typed into the shell, or null for kill() of the process
};

void PrintTo(const StoppedEnding& ending, std::ostream* out) { *out << ending.name; }

using StoppedWalk = ShellJob<StoppedEnding>;

TEST_P(StoppedWalk, EndsByTheSignalSentToIt) {
  const StoppedEnding ending = GetParam();
  Sandbox box;
  const LongWalk walk = layOutSlowWalk(box);
  Pane shell;
  ASSERT_TRUE(shell.startShell(box, 80, 25));
  shell.type("'ulimit -c 0; stty -g > mode-before' Enter");
  shell.runGuardedJob(box);
  ASSERT_TRUE(waitFor([&] { return walkReached(walk, 0); }));
  program_ = runningProgram(box);
  ASSERT_GT(program_, 0);
  shell.type("C-z");
  const bool stopped = waitFor([&] { return processState(program_) == 'T'; }, 20);
  if (!stopped && shell.ended()) GTEST_SKIP() << "the walk ended before Ctrl-Z";
  ASSERT_TRUE(stopped);

  if (ending.command)
    shell.type(std::string("'") + ending.command + "' Enter");
  else
    kill(program_, ending.signal);
  ASSERT_TRUE(waitFor(
      [&] {
        const char state = processState(program_);
        return state == 0 || state == 'Z';
      },
      10))
      << "still there, state " << processState(program_);

  // The job's script may still be stopped: fg lets it write the exit code.
  shell.type("'fg' Enter");
  EXPECT_EQ(shell.waitForExit(), 128 + ending.signal) << "not ended by the signal";
  shell.type("'stty -g > mode-after' Enter");
  ASSERT_TRUE(waitFor([&] { return !readFile(box.root() + "/mode-after").empty(); }, 10));
  EXPECT_EQ(readFile(box.root() + "/mode-after"), readFile(box.root() + "/mode-before"));
  EXPECT_EQ(shell.tmux("display -p '#{cursor_flag}'"), "1\n") << "the cursor is left hidden";
  EXPECT_LT(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records);
}

INSTANTIATE_TEST_SUITE_P(Endings, StoppedWalk,
                         testing::Values(StoppedEnding{"KillJob", SIGTERM, "kill %1"},
                                         StoppedEnding{"HangUpJob", SIGHUP, "kill -HUP %1"},
                                         StoppedEnding{"InterruptJob", SIGINT, "kill -INT %1"},
                                         StoppedEnding{"QuitJob", SIGQUIT, "kill -QUIT %1"},
                                         StoppedEnding{"KillProcess", SIGTERM, nullptr}),
                         [](const testing::TestParamInfo<StoppedEnding>& param) {
                           return param.param.name;
                         });

// Pelko started in the background from an interactive bash (./pelko &),
// with and without stty tostop: it walks without touching the terminal (its
// mode stays the shell's, nothing is drawn, it is never stopped) and, where
// fg brings it to the foreground, takes the terminal then (key mode, the
// whole display) and stops at a key as usual.
struct BackgroundStart {
  const char* name;
  bool tostop;
  bool broughtToTheForeground;
};

void PrintTo(const BackgroundStart& start, std::ostream* out) { *out << start.name; }

using StartedInTheBackground = ShellJob<BackgroundStart>;

// The mode of the pane's terminal, read from outside.
bool paneMode(Pane& pane, termios& mode) {
  std::string tty = pane.tmux("display -p '#{pane_tty}'");
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool read = tcgetattr(fd, &mode) == 0;
  close(fd);
  return read;
}

bool inKeyMode(Pane& pane) {
  termios mode{};
  return paneMode(pane, mode) && !(mode.c_lflag & (ICANON | ECHO));
}

TEST_P(StartedInTheBackground, WalksWithoutTouchingTheTerminalAndFgTakesIt) {
  const BackgroundStart start = GetParam();
  Sandbox box;
  const LongWalk walk =
      start.broughtToTheForeground ? layOutSlowWalk(box) : layOutLongWalk(box, 6000, "", 160);
  Pane shell;
  ASSERT_TRUE(shell.startShell(box, 80, 25));
  // No line editing: the shell's prompt leaves the terminal in its plain
  // mode, so key mode can be told from it.
  shell.type("'set +o emacs +o vi' Enter");
  if (start.tostop) shell.type("'stty tostop' Enter");
  if (start.broughtToTheForeground)
    shell.type("'./pelko &' Enter");
  else
    shell.type("'./pelko & wait $!; echo $? > exit-code' Enter");
  ASSERT_TRUE(waitFor([&] { return walkReached(walk, 0); })) << "the walk never got going";
  program_ = runningProgram(box);
  ASSERT_GT(program_, 0);

  // In the background: walking, never stopped, the terminal left as it is.
  for (int look = 0; look < (start.broughtToTheForeground ? 8 : 20) && !shell.ended(); ++look) {
    const char state = processState(program_);
    if (state == 0 || state == 'Z') break;
    ASSERT_NE(state, 'T') << "stopped in the background";
    ASSERT_FALSE(inKeyMode(shell)) << "key mode taken in the background";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(shell.tmux("capture-pane -p").find("Pelko v1.0"), std::string::npos)
      << "drawn in the background";

  if (!start.broughtToTheForeground) {
    ASSERT_EQ(shell.waitForExit(), 0);
    EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records);
    EXPECT_EQ(shell.tmux("capture-pane -p").find("Pelko v1.0"), std::string::npos)
        << "drawn in the background";
    EXPECT_FALSE(inKeyMode(shell));
    EXPECT_EQ(shell.tmux("display -p '#{cursor_flag}'"), "1\n");
    return;
  }
  if (processState(program_) == 0) GTEST_SKIP() << "the walk ended before fg";
  shell.type("'fg' Enter");
  ASSERT_TRUE(shell.waitForTitle()) << "the display did not come with fg";
  ASSERT_TRUE(waitFor([&] { return inKeyMode(shell); }, 10)) << "no key mode in the foreground";
  shell.type("x");
  ASSERT_TRUE(waitFor(
      [&] {
        const char state = processState(program_);
        return state == 0 || state == 'Z';
      },
      20))
      << "a key did not stop the walk";
  shell.type("'echo $? > exit-code' Enter");
  EXPECT_EQ(shell.waitForExit(), 0);
  EXPECT_LT(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records)
      << "the key did not stop the walk";
  termios mode{};
  ASSERT_TRUE(paneMode(shell, mode));
  EXPECT_EQ(shell.tmux("display -p '#{cursor_flag}'"), "1\n") << "the cursor is left hidden";
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartedInTheBackground,
    testing::Values(BackgroundStart{"Walks", false, false},
                    BackgroundStart{"WalksWithTostop", true, false},
                    BackgroundStart{"BroughtToTheForeground", false, true},
                    BackgroundStart{"BroughtToTheForegroundWithTostop", true, true}),
    [](const testing::TestParamInfo<BackgroundStart>& param) { return param.param.name; });

// Ctrl-S and Ctrl-Q on a terminal with flow control on: keys like any other,
// so the walk stops early and ends normally, and flow control is on again
// afterwards.
struct FlowKey {
  const char* name;
  const char* typed;
};

void PrintTo(const FlowKey& key, std::ostream* out) { *out << key.name; }

class FlowControlKey : public testing::TestWithParam<FlowKey> {};

TEST_P(FlowControlKey, StopsTheWalkLikeAnyKey) {
  Sandbox box;
  const LongWalk walk = layOutSlowWalk(box);
  TerminalRun run(box);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.modeBefore().c_iflag & IXON);
  const bool walking = waitFor([&] {
    return !(run.mode().c_lflag & (ECHO | ICANON)) && walkReached(walk, 0) &&
           run.output().find("\x1b[?25l") != std::string::npos;
  });
  ASSERT_TRUE(walking) << "the walk never got going on the terminal";
  EXPECT_FALSE(run.mode().c_iflag & (IXON | IXOFF)) << "flow control is on in key mode";
  run.type(GetParam().typed);

  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.mode().c_iflag, run.modeBefore().c_iflag);
  EXPECT_EQ(run.mode().c_lflag, run.modeBefore().c_lflag);
  const std::string output = run.output();
  EXPECT_GT(output.rfind("\x1b[?25h"), output.rfind("\x1b[?25l")) << "the cursor is left hidden";
  EXPECT_EQ(lastColourSequence(output), "\x1b[0m") << "the colours are left set";
  EXPECT_LT(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records)
      << "the key did not stop the walk";
}

INSTANTIATE_TEST_SUITE_P(Keys, FlowControlKey,
                         testing::Values(FlowKey{"CtrlS", "\x13"}, FlowKey{"CtrlQ", "\x11"}),
                         [](const testing::TestParamInfo<FlowKey>& param) {
                           return param.param.name;
                         });

// The screen a terminal shows after output made of what the screen output
// sends: clear, cursor position, colours and cursor shape (passed over), the
// choice of character set, and glyphs in UTF-8.
std::vector<std::u32string> screenAfter(const std::string& output) {
  std::vector<std::u32string> rows(kScreenRows, std::u32string(kScreenColumns, U' '));
  int row = 0, column = 0;
  bool lineDrawing = false;
  for (std::size_t i = 0; i < output.size();) {
    const auto byte = static_cast<unsigned char>(output[i]);
    if (byte == 0x1b && i + 2 < output.size() && output[i + 1] == '(') {
      lineDrawing = output[i + 2] == '0';
      i += 3;
      continue;
    }
    if (byte == 0x1b && i + 1 < output.size() && output[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < output.size() && !std::isalpha(static_cast<unsigned char>(output[end]))) ++end;
      if (end >= output.size()) break;
      if (output[end] == 'J')
        for (auto& line : rows) line.assign(kScreenColumns, U' ');
      if (output[end] == 'H') {
        int r = 1, c = 1;
        std::sscanf(output.c_str() + i + 2, "%d;%d", &r, &c);
        row = r - 1;
        column = c - 1;
      }
      i = end + 1;
      continue;
    }
    char32_t glyph = nextGlyph(output, i);
    if (glyph < 0x20) continue;
    if (lineDrawing && glyph >= 0x5F && glyph < 0x7F) glyph = kLineDrawingGlyphs[glyph - 0x5F];
    if (row >= 0 && row < kScreenRows && column >= 0 && column < kScreenColumns)
      rows[row][column] = glyph;
    ++column;
  }
  return rows;
}

// The screen honours the terminal: a TERM that takes no escape sequences
// gets none at all (no display); a locale whose character set is not UTF-8
// gets no byte above 7Fh, its lines from the terminal's line-drawing set;
// a UTF-8 one gets the glyphs as UTF-8. LC_ALL names the character set
// before LC_CTYPE, and that before LANG.
TEST(TerminalKinds, EscapeSequencesAndGlyphsAsTheTerminalTakesThem) {
  enum Drawn { kNothing, kLineDrawing, kUtf8 };
  const struct {
    const char* what;
    std::vector<std::string> environment;  // over TERM=xterm LANG=C.UTF-8
    Drawn drawn;
  } cases[] = {
      {"TERM=dumb", {"TERM=dumb"}, kNothing},
      {"no TERM", {"TERM"}, kNothing},
      {"an empty TERM", {"TERM="}, kNothing},
      {"the C locale", {"LANG=C"}, kLineDrawing},
      {"the POSIX locale", {"LANG=POSIX"}, kLineDrawing},
      {"no locale named", {"LANG"}, kLineDrawing},
      {"a Latin-1 locale", {"LANG=en_US.ISO-8859-1"}, kLineDrawing},
      {"LC_ALL before LANG", {"LC_ALL=C"}, kLineDrawing},
      {"LC_CTYPE before LANG", {"LC_CTYPE=POSIX"}, kLineDrawing},
      {"C.UTF-8", {}, kUtf8},
      {"utf8 spelled small", {"LANG=C.utf8"}, kUtf8},
      {"a UTF-8 locale not installed here", {"LANG=de_DE.UTF-8"}, kUtf8},
      {"LC_ALL UTF-8 before LANG", {"LANG=C", "LC_ALL=C.UTF-8"}, kUtf8},
  };
  for (const auto& k : cases) {
    Sandbox box;
    const LongWalk walk = layOutLongWalk(box, 1000, "");
    TerminalRun run(box, false, k.environment);
    ASSERT_TRUE(run.started()) << k.what;
    EXPECT_EQ(run.wait(), 0) << k.what;
    EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records) << k.what;
    const std::string output = run.output();
    bool high = false;
    for (char byte : output) high = high || static_cast<unsigned char>(byte) >= 0x80;
    if (k.drawn == kNothing) {
      EXPECT_EQ(output, "") << k.what;
      continue;
    }
    const std::vector<std::u32string> rows = screenAfter(output);
    EXPECT_EQ(rows[1], U"  Pelko v1.0" + std::u32string(68, U' ')) << k.what;
    EXPECT_EQ(rows[6].substr(16, finalCounter(walk.records).size()), finalCounter(walk.records))
        << k.what;
    if (k.drawn == kLineDrawing) {
      EXPECT_FALSE(high) << k.what << ": a byte above 7Fh was sent";
      // Double lines drawn single, the bar in ASCII.
      EXPECT_EQ(rows[4].substr(14, 12), U"\u250c\u2500[Progress]") << k.what;
      EXPECT_EQ(rows[5].substr(14, 52), U"\u2502" + std::u32string(50, U'#') + U"\u2502") << k.what;
      EXPECT_EQ(rows[7].substr(14, 2), U"\u2514\u2500") << k.what;
      EXPECT_EQ(output.substr(output.rfind("\x1b("), 3), "\x1b(B")
          << k.what << ": left in the line-drawing set";
    } else {
      EXPECT_EQ(rows[4].substr(14, 12), U"\u2552\u2550[Progress]") << k.what;
      EXPECT_EQ(rows[5].substr(14, 52), U"\u2502" + std::u32string(50, U'\u2588') + U"\u2502")
          << k.what;
      EXPECT_EQ(output.find("\x1b(0"), std::string::npos) << k.what;
    }
  }
}

// A terminal that takes no bytes (its other side full and never read): the
// walk still rewrites every record, and once the terminal is read it shows
// the final display.
// A terminal that never takes the final display, while signals keep
// breaking into the wait for it (a window resized over and over, a folder's
// changes reported): the program still gives up after its few seconds.
TEST(StalledTerminal, SignalsDuringTheFinalWaitDoNotProlongIt) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 20000);
  TerminalRun run(box, /*stalled=*/true);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(waitFor([&] { return walkReached(walk, walk.records - 1); }, 100));
  const auto start = std::chrono::steady_clock::now();
  int code = -1;
  for (int sent = 0; !run.ended(code); ++sent) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
        << "still waiting for the terminal";
    kill(run.pid(), sent % 2 ? SIGWINCH : SIGURG);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(code, 0);
}

TEST(StalledTerminal, TheWalkFinishesUnreadAndTheFinalDisplayComesAfter) {
  Sandbox box;
  const LongWalk walk = layOutLongWalk(box, 100000);
  TerminalRun run(box, /*stalled=*/true);
  ASSERT_TRUE(run.started());
  ASSERT_GT(run.filled(), 0u);
  ASSERT_TRUE(waitFor([&] { return walkReached(walk, walk.records - 1); }, 100))
      << "the walk waits for the terminal";
  EXPECT_EQ(expectNoTornRecord(walk, readFile(walk.filebase)), walk.records);
  EXPECT_EQ(run.output(), "") << "read too early";

  run.startReading();
  ASSERT_EQ(run.wait(), 0);
  const std::string output = run.output();
  ASSERT_GT(output.size(), run.filled());
  const std::vector<std::u32string> rows = screenAfter(output);
  EXPECT_EQ(rows[1], U"  Pelko v1.0" + std::u32string(68, U' '));
  EXPECT_EQ(rows[6].substr(16, 28), U"File 100000/100000 - 100% - ");
  EXPECT_GT(output.rfind("\x1b[?25h"), output.rfind("\x1b[?25l")) << "the cursor is left hidden";
  EXPECT_EQ(lastColourSequence(output), "\x1b[0m") << "the colours are left set";
}

}  // namespace
