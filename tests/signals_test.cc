// Signals during a walk, with the built program on a terminal: one that ends
// it (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, and every other whose default ends a
// program) gives the terminal back (its mode, the cursor, the colours),
// leaves no torn record, and the program ends by that very signal; those
// whose default is to do nothing change nothing in the walk; Ctrl-S and
// Ctrl-Q, with flow control on, are keys like any other.
#include <sstream>

#include "tests/faults_walk.h"
#include "tests/support/processes.h"
#include "tests/support/terminal_run.h"
#include "tests/support/tmux.h"

using namespace faults;

namespace {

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

// Signals whose default is to do nothing (an urgent socket, a resized
// window) sent over and over during a walk change nothing in it.
TEST(SignalsIgnoredByDefault, LeaveTheWalkToEndAsItWould) {
  Sandbox box;
  const LongWalk walk = layOutSlowWalk(box);
  const pid_t child = Launch(box).start();
  int status = 0;
  pid_t ended = 0;
  int sent = 0;
  for (; (ended = waitpid(child, &status, WNOHANG)) == 0; ++sent) {
    kill(child, sent % 2 ? SIGWINCH : SIGURG);
    usleep(200);
  }
  ASSERT_EQ(ended, child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(sent, 100) << "the walk was over too soon to tell";
  EXPECT_EQ(readFile(walk.filebase), recordsAfter(0, walk.records) + walk.tail);
}

// Text without the SGR sequences that only set the terminal's own colours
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

// Every signal whose default ends the program, sent from outside in the
// middle of a walk: the terminal's mode is as before the run, the cursor is
// shown, the colours are reset (the script's AFTER and the rest of its row
// show in the terminal's own colours) and the program ended by that signal.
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

}  // namespace
