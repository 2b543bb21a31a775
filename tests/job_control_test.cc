// Pelko as a job of an interactive bash in a tmux pane: Ctrl-Z gives the
// terminal back and fg takes it again; a signal that reaches it after the
// shell took the terminal back still has it give the terminal back and stop
// or end; a stopped walk ends by the signal sent to it; started in the
// background it walks without touching the terminal until fg brings it to
// the foreground.
#include <fcntl.h>
#include <termios.h>

#include "tests/faults_walk.h"
#include "tests/support/processes.h"
#include "tests/support/tmux.h"

using namespace faults;

namespace {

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

}  // namespace
