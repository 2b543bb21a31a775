// The program on a pseudo-terminal of the test's own, and what such a
// terminal shows: the test holds the terminal's other side, types keys into
// it, reads all that the program sends to it (or, to stall it, nothing until
// it says so), and reads its mode even after the program has ended.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Sandbox;

// The box's program on a pseudo-terminal of 80 x 25 with flow control on, as
// a login terminal has it: the terminal is its controlling terminal and its
// standard input and output; standard error goes to box/stderr.txt. It runs
// with TERM=xterm in a UTF-8 locale, dumps no core, and SIGALRM ends it after
// two minutes.
class TerminalRun {
 public:
  // stalled: the terminal's output is filled up before the program starts
  // and nothing is read from it until startReading().
  // environment: "NAME=value" to set, "NAME" to unset, over TERM=xterm and
  // the UTF-8 locale.
  explicit TerminalRun(const Sandbox& box, bool stalled = false,
                       const std::vector<std::string>& environment = {});
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  void startReading();

  bool started() const { return child_ > 0; }
  pid_t pid() const { return child_; }

  // Types bytes on the keyboard.
  void type(const std::string& keys) const;

  termios mode() const;
  const termios& modeBefore() const { return modeBefore_; }

  // All the program has sent to the terminal so far.
  std::string output();

  // The bytes written to fill the terminal up, ahead of the program's own.
  std::size_t filled() const { return filled_; }

  // True, with the exit code, once the program has ended; never waits.
  bool ended(int& code);

  // Waits for the end; then gathers what is still on its way.
  int wait();

 private:
  void fillOutput();
  void readOutput();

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

// The glyph the VT100 line-drawing set shows for a byte from 5Fh to 7Eh
// (ESC ( 0 selects the set, ESC ( B gives ASCII back); other bytes as they are.
char32_t lineDrawingGlyph(char32_t byte);

// The last SGR sequence (ESC [ ... m) in the output.
std::string lastColourSequence(const std::string& output);

// The screen a terminal shows after output made of what the screen output
// sends: clear, cursor position, colours and cursor shape (passed over), the
// choice of character set, and glyphs in UTF-8.
std::vector<std::u32string> screenAfter(const std::string& output);
