#include "platform/screen_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/terminal_write.h"
#include "platform/process_state.h"
#include "platform/screen_console.h"
#include "platform/terminal.h"
#include "platform/text_charset.h"
#include "text/renderer.h"

struct ScreenOutput {
  volatile sig_atomic_t resized = 0;  // set on SIGWINCH, or after a stop: redraw it all
  bool opened = false;
  bool closed = false;
  int fd = -1;             // the terminal drawn on, -1 for memory only
  bool sentOnce = false;   // the first send redraws the whole terminal
  long long lastSend = 0;  // milliseconds on the coarse monotonic clock
  VisibleArea area;
  TerminalView view;
  std::string pending;          // a batch the terminal has not taken all of
  std::size_t pendingFrom = 0;  // bytes of it already sent
};

ScreenOutput screenOutputState;

namespace {

constexpr long long kBatchMilliseconds = 50;
constexpr char kColourReset[] = "\x1b[0m";
constexpr int kFinalWaitMilliseconds = 3000;

ScreenOutput& screenOutput() { return screenOutputState; }

void onTerminalResized(int) { screenOutput().resized = 1; }

long long coarseMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

VisibleArea terminalArea(int fd) {
  VisibleArea area;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    if (size.ws_col < kScreenColumns) area.columns = size.ws_col;
    if (size.ws_row < kScreenRows) area.rows = size.ws_row;
  }
  return area;
}

// Sends as much of the pending bytes as the terminal takes now. Returns false
// when the terminal refuses them for good (gone, hung up).
bool sendPending(ScreenOutput& output) {
  std::size_t written = 0;
  const TerminalWrite sent =
      writeToTerminal(output.fd, output.pending.data() + output.pendingFrom,
                      output.pending.size() - output.pendingFrom, written, 0);
  output.pendingFrom += written;
  if (sent == TerminalWrite::kFailed) return false;
  if (sent == TerminalWrite::kStalled) return true;  // the rest goes later
  output.pending.clear();
  output.pendingFrom = 0;
  return true;
}

bool somethingPending(const ScreenOutput& output) {
  return output.pendingFrom < output.pending.size();
}

void stopDrawing(ScreenOutput& output) {
  if (output.fd >= 0 && output.fd != STDOUT_FILENO) close(output.fd);
  output.fd = -1;
  output.pending.clear();
  output.pendingFrom = 0;
  setScreenRestoreOutput(-1, false);
}

// Sends what changed since the last send; the last one also resets the
// terminal's colours. While the terminal has not taken the bytes of an
// earlier batch, new changes wait in the console's cells: at most one batch
// is ever held.
void sendChanges(ScreenOutput& output, bool last) {
  Console& console = screenConsole();
  if (output.fd < 0) return;
  output.lastSend = coarseMilliseconds();
  // In the background the terminal is the shell's; the screen waits.
  if (!terminalInOurHands()) return;
  if (takeRedrawRequest()) output.resized = 1;  // continued after a stop
  bool fullRedraw = !output.sentOnce;
  if (output.resized) {
    // A redraw follows: what the old batch still had to say is moot. The
    // redraw begins with an escape, which ends any sequence cut short.
    output.pending.clear();
    output.pendingFrom = 0;
  }
  if (!sendPending(output)) return stopDrawing(output);
  if (somethingPending(output)) return;
  if (output.resized) {
    output.resized = 0;
    output.area = terminalArea(output.fd);
    fullRedraw = true;
  }
  // Nothing drawn yet: the terminal is left as it is.
  if (!output.sentOnce && !console.changed) return;
  if (!fullRedraw && !console.changed && !last) return;

  output.pending.clear();
  renderScreen(console, fullRedraw, output.area, output.view, output.pending);
  if (last) {
    output.pending += kColourReset;
    output.view.attribute = -1;
  }
  console.changed = false;
  console.bellPending = false;
  output.sentOnce = true;
  if (!sendPending(output)) stopDrawing(output);
}

long long monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the terminal has taken the pending bytes, giving up after
// kFinalWaitMilliseconds in which it took none. Signals that break into the
// wait (a window resized, a folder's change reported) do not start it anew.
void waitForTerminal(ScreenOutput& output) {
  long long deadline = monotonicMilliseconds() + kFinalWaitMilliseconds;
  while (output.fd >= 0 && somethingPending(output)) {
    const long long left = deadline - monotonicMilliseconds();
    if (left <= 0) return stopDrawing(output);
    pollfd out{output.fd, POLLOUT, 0};
    const int ready = poll(&out, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL))) return stopDrawing(output);
    if (!sendPending(output)) return stopDrawing(output);
    deadline = monotonicMilliseconds() + kFinalWaitMilliseconds;
  }
}

// True when TERM names a terminal that takes escape sequences: set, not
// empty and not "dumb".
bool terminalTakesSequences() {
  const char* term = std::getenv("TERM");
  return term && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

// A description of the terminal of our own, so that its writes can be made
// not to block without changing standard output's, which the shell shares.
int openOwnTerminal(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  int own = open(link.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (own >= 0 && !isatty(own)) {
    close(own);
    own = -1;
  }
  if (own < 0) {
    const char* name = ttyname(fd);
    if (name) own = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }
  return own;
}

}  // namespace

void openScreen() {
  ScreenOutput& output = screenOutput();
  if (output.opened) return;
  output.opened = true;
  std::fflush(stdout);  // start-up lines go before any drawing
  // A terminal that takes no escape sequences gets none: no display.
  if (!terminalTakesSequences()) return;
  // Glyphs as UTF-8 only where the locale's character set is UTF-8.
  output.view.glyphs = textIsUtf8() ? GlyphSet::kUtf8 : GlyphSet::kLineDrawing;
  if (isatty(STDOUT_FILENO)) {
    output.fd = openOwnTerminal(STDOUT_FILENO);
    // Not to be opened anew: standard output as it is, whose writes block.
    if (output.fd < 0) output.fd = STDOUT_FILENO;
  } else {
    output.fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }
  if (output.fd < 0) return;
  setScreenRestoreOutput(output.fd, output.view.glyphs == GlyphSet::kLineDrawing);
  output.area = terminalArea(output.fd);

  struct sigaction action {};
  action.sa_handler = onTerminalResized;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

void screenTick() {
  // Continued after a stop: the terminal showed other things meanwhile.
  ScreenOutput& output = screenOutput();
  if (takeRedrawRequest()) output.resized = 1;
  if (!screenConsole().changed && !output.resized && !somethingPending(output)) return;
  if (output.fd < 0) return;
  if (output.sentOnce && coarseMilliseconds() - output.lastSend < kBatchMilliseconds) return;
  sendChanges(output, false);
}

void closeScreen() {
  ScreenOutput& output = screenOutput();
  if (output.closed) return;
  output.closed = true;
  // Ended in the background: the display stays as it was, only the colours
  // and the cursor are given back.
  if (!terminalInOurHands()) return giveTerminalBack();
  // Everything of the walk's batches first, then the final display.
  sendChanges(output, false);
  waitForTerminal(output);
  sendChanges(output, true);
  waitForTerminal(output);
}
