// The screen output: sends the console's changes to the terminal in batches.
//
// The terminal is chosen once: standard output when it is a terminal, else
// /dev/tty, else none, and the screen lives in memory only. Nothing is ever
// written into a redirected standard output. Changes go out at most every
// ~50 ms and at the end, so drawing never holds up the walk. A terminal that
// fails a write (gone, hung up) is given up; the walk goes on undrawn.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/renderer.h"
#include "platform/terminal.h"

namespace {

constexpr long long kBatchMilliseconds = 50;
constexpr char kColourReset[] = "\x1b[0m";

volatile sig_atomic_t terminalResized = 0;  // set on SIGWINCH: redraw it all

void onTerminalResized(int) { terminalResized = 1; }

struct ScreenOutput {
  bool opened = false;
  bool closed = false;
  int fd = -1;               // the terminal drawn on, -1 for memory only
  bool sentOnce = false;     // the first send redraws the whole terminal
  long long lastSend = 0;    // milliseconds on the coarse monotonic clock
  VisibleArea area;
  TerminalView view;
  std::string batch;         // reused for every send
};

ScreenOutput& screenOutput() {
  static ScreenOutput output;
  return output;
}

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

// Writes all of data. Returns false when the terminal refuses it.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put > 0) {
      data += put;
      size -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A terminal shared with a non-blocking descriptor: wait until it
      // takes more, as a blocking write would.
      pollfd out{fd, POLLOUT, 0};
      const int ready = poll(&out, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    return false;
  }
  return true;
}

void stopDrawing(ScreenOutput& output) {
  output.fd = -1;
  setScreenRestoreOutput(-1);
}

// Sends what changed since the last send; the last one also resets the
// terminal's colours.
void sendChanges(ScreenOutput& output, bool last) {
  Console& console = screenConsole();
  if (output.fd < 0) return;
  bool fullRedraw = !output.sentOnce;
  if (takeRedrawRequest()) terminalResized = 1;  // continued after a stop
  if (terminalResized) {
    terminalResized = 0;
    output.area = terminalArea(output.fd);
    fullRedraw = true;
  }
  // Nothing drawn yet: the terminal is left as it is.
  if (!output.sentOnce && !console.changed) return;
  if (!fullRedraw && !console.changed && !last) return;

  output.batch.clear();
  renderScreen(console, fullRedraw, output.area, output.view, output.batch);
  if (last) {
    output.batch += kColourReset;
    output.view.attribute = -1;
  }
  console.changed = false;
  console.bellPending = false;
  output.sentOnce = true;
  output.lastSend = coarseMilliseconds();
  if (!writeAll(output.fd, output.batch.data(), output.batch.size())) stopDrawing(output);
}

}  // namespace

void openScreen() {
  ScreenOutput& output = screenOutput();
  if (output.opened) return;
  output.opened = true;
  std::fflush(stdout);  // start-up lines go before any drawing
  if (isatty(STDOUT_FILENO)) {
    output.fd = STDOUT_FILENO;
  } else {
    output.fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  if (output.fd < 0) return;
  setScreenRestoreOutput(output.fd);
  output.area = terminalArea(output.fd);

  struct sigaction action {};
  action.sa_handler = onTerminalResized;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

void screenTick() {
  // Continued after a stop: the terminal showed other things meanwhile.
  if (takeRedrawRequest()) terminalResized = 1;
  if (!screenConsole().changed && !terminalResized) return;
  ScreenOutput& output = screenOutput();
  if (output.fd < 0) return;
  if (output.sentOnce && coarseMilliseconds() - output.lastSend < kBatchMilliseconds) return;
  sendChanges(output, false);
}

void closeScreen() {
  ScreenOutput& output = screenOutput();
  if (output.closed) return;
  output.closed = true;
  sendChanges(output, true);
}
