/*
 * Runs a program on a pseudo-terminal and works out what its output would show. The constructor
 * opens the pair and launches the program; a reader thread then gathers the output under a mutex
 * until the destructor stops it. The functions at the end need no terminal: they replay captured
 * bytes into a colour sequence or a grid of glyphs.
 */
#include "tests/support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>

#include "tests/support/launcher.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "text/console.h"

namespace {

// The VT100 line-drawing set, 5Fh to 7Eh, as Unicode.
const std::u32string kLineDrawingGlyphs =
    U" \u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b\u2518\u2510\u250c"
    U"\u2514\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c\u2524\u2534\u252c\u2502\u2264"
    U"\u2265\u03c0\u2260\u00a3\u00b7";

}  // namespace

TerminalRun::TerminalRun(const Sandbox& box, bool stalled,
                         const std::vector<std::string>& environment) {
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  // On failure child_ stays -1, so started() is false.
  if (openpty(&master_, &terminal_, nullptr, nullptr, &size) != 0) return;
  termios flowControl{};
  tcgetattr(terminal_, &flowControl);
  flowControl.c_iflag |= IXON;  // as a login terminal has it: Ctrl-S stops the output
  tcsetattr(terminal_, TCSANOW, &flowControl);
  // Read after IXON is set, so this is the mode the program itself finds at its start.
  tcgetattr(terminal_, &modeBefore_);
  if (stalled) fillOutput();
  Launch launch(box);
  launch.onTerminal(terminal_)
      .closing({master_})
      .errors(box.root() + "/stderr.txt")
      .noCoreDump()  // SIGQUIT dumps no core into the sandbox
      .alarm(120)
      .setting("TERM=xterm")
      .setting("LANG=C.UTF-8")
      .setting("LC_ALL")
      .setting("LC_CTYPE");
  // Settings apply in order, so the caller's come last and override the ones above.
  for (const std::string& setting : environment) launch.setting(setting);
  child_ = launch.start();
  if (!stalled) startReading();
}

void TerminalRun::startReading() {
  // Assigning to a thread that is still joinable would end the test process, so a second call does
  // nothing.
  if (!reader_.joinable()) reader_ = std::thread([this] { readOutput(); });
}

TerminalRun::~TerminalRun() {
  // Once reaped, the process number may belong to another process, so it is signalled only before
  // that.
  if (child_ > 0 && !ended_) {
    kill(child_, SIGKILL);
    waitProgram(child_);
  }
  stop_ = true;
  // The reader polls master_, so it has to finish before the descriptor is closed.
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) close(master_);
  if (terminal_ >= 0) close(terminal_);
}

void TerminalRun::type(const std::string& keys) const {
  EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

termios TerminalRun::mode() const {
  termios now{};
  tcgetattr(terminal_, &now);
  return now;
}

std::string TerminalRun::output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

bool TerminalRun::ended(int& code) {
  int status = 0;
  // waitpid hands over the status once, so code is set only by the call that reaps the program.
  if (ended_ || waitpid(child_, &status, WNOHANG) != child_) return ended_;
  ended_ = true;
  code = statusCode(status);
  return true;
}

int TerminalRun::wait() {
  const int code = waitProgram(child_);
  ended_ = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return code;
}

// Writes to the terminal, on a description of its own that does not block,
// until it takes no more.
void TerminalRun::fillOutput() {
  // O_NONBLOCK belongs to the open description; set on terminal_, it would also reach the
  // program's standard handles.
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

void TerminalRun::readOutput() {
  char chunk[65536];
  while (!stop_) {
    pollfd in{master_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ even when the terminal is silent.
    if (poll(&in, 1, 20) <= 0) continue;
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Locked only for the append, so output() never waits for the terminal.
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(chunk, static_cast<std::size_t>(got));
  }
}

char32_t lineDrawingGlyph(char32_t byte) {
  // For example 'q' (71h) is entry 18, the horizontal line.
  return byte >= 0x5F && byte < 0x7F ? kLineDrawingGlyphs[byte - 0x5F] : byte;
}

std::string lastColourSequence(const std::string& output) {
  std::string last;
  for (std::size_t at = output.find("\x1b["); at != std::string::npos;
       at = output.find("\x1b[", at + 1)) {
    const std::size_t end = output.find_first_not_of("0123456789;", at + 2);
    // Other sequences, such as ESC [ 2 J, and one cut off at the end leave last as it was.
    if (end != std::string::npos && output[end] == 'm') last = output.substr(at, end + 1 - at);
  }
  return last;
}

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
        // Missing numbers keep their 1: ESC [ H goes to row 0, column 0, and ESC [ 5;10 H to row
        // 4, column 9.
        std::sscanf(output.c_str() + i + 2, "%d;%d", &r, &c);
        row = r - 1;
        column = c - 1;
      }
      i = end + 1;
      continue;
    }
    char32_t glyph = nextGlyph(output, i);
    // Control characters are dropped without moving the cursor, line feeds included.
    if (glyph < 0x20) continue;
    if (lineDrawing) glyph = lineDrawingGlyph(glyph);
    if (row >= 0 && row < kScreenRows && column >= 0 && column < kScreenColumns)
      rows[row][column] = glyph;
    // Counts on past the right edge without wrapping; glyphs there are dropped until the next
    // cursor position.
    ++column;
  }
  return rows;
}
