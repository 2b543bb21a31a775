// Pelko in a real terminal: a tmux server of a test's own, on a private
// socket, with one pane running Pelko from its folder, and what the pane
// shows read back (its rows as glyphs, its cells with colours, the cursor).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

class Sandbox;

// Makes the environment name a UTF-8 locale (LANG=C.UTF-8, with LC_ALL and
// LC_CTYPE unset), for the programs and terminals a test starts: Pelko then
// draws its glyphs as UTF-8.
void useUtf8Locale();

// The glyph of the UTF-8 sequence at text[at], moving `at` past it.
char32_t nextGlyph(const std::string& text, std::size_t& at);

// A tmux server; killed when the object goes.
class Tmux {
 public:
  Tmux();
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  static bool available();

  // Starts a pane of the given size running a shell command line (quoted
  // for the shell as it stands); false when tmux could not start it.
  bool start(const std::string& commandLine, int columns, int rows);

  // Runs a tmux command against the server; returns what it printed
  // (nothing once the server is gone).
  std::string run(const std::string& arguments);

 private:
  std::string command(const std::string& arguments) const;
  std::string socket_;
};

// One pane running the box's program: started by a script that writes
// Pelko's exit code to box/exit-code when it ends and keeps the pane open
// for the capture, or an interactive shell the test types jobs into.
class Pane {
 public:
  static bool available() { return Tmux::available(); }
  static bool shellAvailable();

  // Runs `./pelko <redirections>`. With hangUpIgnored the run ignores the
  // terminal's hang-up and the script ends behind it instead of waiting.
  bool start(const Sandbox& box, int columns, int rows, const std::string& redirections = "",
             bool hangUpIgnored = false);

  // Runs Pelko from a script that notes the terminal's mode (stty -g) before
  // and after it into mode-before and mode-after, then writes AFTER on row 25
  // and clears the rest of that row, in whatever colours the terminal has
  // been left in. No core is dumped into the box, and under the sanitizers
  // the faults are left to Pelko's own handlers.
  bool startNoted(const Sandbox& box);

  // An interactive bash with job control in the box's folder; runJob() and
  // runGuardedJob() then type a command line into it.
  bool startShell(const Sandbox& box, int columns, int rows);

  // Types a job that runs Pelko from a script, so that the whole job stops
  // and the exit code is Pelko's own.
  void runJob(const Sandbox& box);

  // Types a job whose script outlives any signal sent to the whole job and
  // then writes Pelko's exit code: the script ignores the ending signals,
  // Pelko runs with them at their defaults.
  void runGuardedJob(const Sandbox& box);

  // Types keys as tmux send-keys names them ("C-z", "'fg' Enter").
  void type(const std::string& keys) { tmux("send-keys " + keys); }

  bool ended() const;

  // The exit code, or -1 when the run did not end within two minutes. Also
  // waits (while the server lives) for tmux to show the cursor again, the
  // run's last word to the terminal, so a capture has all of the final
  // display.
  int waitForExit();

  // Waits until the title shows; false when the run ended first or it never
  // showed within four seconds.
  bool waitForTitle();

  void resize(int columns, int rows);

  // The pane's rows as glyphs, without colours.
  std::vector<std::u32string> rows();

  // The pane with its colours (capture-pane -p -e -N), for comparing two
  // panes whole or reading cell by cell.
  std::string colouredCapture() { return tmux("capture-pane -p -e -N"); }

  std::string tmux(const std::string& arguments) { return server_.run(arguments); }

 private:
  Tmux server_;
  std::string codePath_;
};

// Runs commandLine (shell text, run from the box's folder, that starts
// ./pelko) in an 80 x 25 pane of tmux in a UTF-8 locale, noting the
// keyboard's terminal mode before and after it, and waits up to a minute for
// it to end. Checks that its exit code was exitCode and that the terminal
// was given back (the mode as before, the cursor shown); returns what the
// pane shows then, or "" when the run did not end.
std::string runInPane(Tmux& tmux, const Sandbox& box, const std::string& commandLine, int exitCode);

// Tests of the program in tmux panes, each in a UTF-8 locale; skipped where
// tmux is not installed.
class InTerminal : public testing::Test {
 protected:
  void SetUp() override {
    if (!Pane::available()) GTEST_SKIP() << "tmux is not installed";
    useUtf8Locale();
  }
};
