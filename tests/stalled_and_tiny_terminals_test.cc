// Terminals awkward to draw on, with the built program on them: one that
// takes no bytes (its other side full and never read) holds up neither the
// walk nor, past a few seconds, the program's end; one smaller than 80 x 25
// shows the top left of the display; one resized again and again, down to a
// single cell and beyond 80 x 25, ends in the display of an undisturbed run.
#include <signal.h>

#include <chrono>

#include "tests/faults_walk.h"
#include "tests/support/terminal_run.h"
#include "tests/support/tmux.h"

using namespace faults;

namespace {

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

// A terminal that takes no bytes (its other side full and never read): the
// walk still rewrites every record, and once the terminal is read it shows
// the final display.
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
